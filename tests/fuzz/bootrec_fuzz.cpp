// Boot record parsers and validity tests on arbitrary sectors. The first 512
// bytes of the input are the sector (zero-filled when shorter); the next
// bytes, if any, give the repair utility's disk geometry. Besides crashes and
// sanitizer findings, the properties below must hold for every sector.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bootcode.h"
#include "common/bootrec.h"

using namespace qmx::common;
using namespace qmx::layout;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 512> sector{};
  std::memcpy(sector.data(), data, std::min(size, sector.size()));
  DiskGeometry geometry{1023, 1024, 63};
  if (size >= 518) {
    geometry.maxHead = static_cast<int16_t>(data[512] | data[513] << 8);
    geometry.cylinders = static_cast<int16_t>(data[514] | data[515] << 8);
    geometry.sectorsPerTrack = static_cast<int16_t>(data[516] | data[517] << 8);
  }

  // Parsing and storing give back the same bytes.
  for (int i = 0; i < kPartitionEntryCount; ++i) {
    std::array<uint8_t, 512> copy{};
    WritePartitionEntry(copy, i, ReadPartitionEntry(sector, i));
    Require(std::equal(copy.begin() + 446 + 16 * i, copy.begin() + 446 + 16 * (i + 1),
                       sector.begin() + 446 + 16 * i));
    Require(CylinderOf(ReadPartitionEntry(sector, i).startCylSec) <= 1023);
  }
  const BiosParameterBlock bpb = ReadBiosParameterBlock(sector);
  std::array<uint8_t, kBpbSize> bpbBytes{};
  StoreBiosParameterBlock(bpb, bpbBytes);
  Require(std::equal(bpbBytes.begin(), bpbBytes.end(), sector.begin() + kBpbOffset));

  const bool dos = IsDosBootSector(sector);
  const bool hardDisk = IsHardDiskBootSector(sector);
  Require(!dos || HasBootSignature(sector));
  Require(!hardDisk || HasBootSignature(sector));

  for (const BootRecordRules& rules :
       {BootRecordRules::ForScanner(), BootRecordRules::ForRepair(geometry)}) {
    // The check is asked at most once, and only about an active entry the
    // rules find plausible; the sector itself plays the partition's boot sector.
    int calls = 0;
    const auto check = [&](const PartitionEntry& e) {
      ++calls;
      Require(e.status == kStatusActive && IsPlausibleEntry(e, rules));
      return PassesBootSectorTest(sector, rules);
    };
    const bool valid = IsValidMbr(sector, rules, check);
    Require(calls <= 1);
    Require(!valid || calls == 1);

    // Our code with the same table decides the same way once the signature is there.
    std::array<uint8_t, 512> rebuilt{};
    BuildCleanMbr(sector, rebuilt);
    Require(HasBootSignature(rebuilt));
    Require(std::equal(rebuilt.begin() + 440, rebuilt.begin() + 510, sector.begin() + 440));
    Require(std::equal(rebuilt.begin(), rebuilt.begin() + 440, CleanMbrImage().begin()));
    std::array<uint8_t, 512> signedSector = sector;
    signedSector[510] = 0x55;
    signedSector[511] = 0xAA;
    const auto sameCheck = [&](const PartitionEntry&) {
      return PassesBootSectorTest(sector, rules);
    };
    Require(IsValidMbr(rebuilt, rules, sameCheck) == IsValidMbr(signedSector, rules, sameCheck));
  }

  // A diskette boot sector built from this block passes the scanner's test
  // exactly when the block does.
  std::array<uint8_t, 512> floppy{};
  BuildFloppyBootSector(std::span<const uint8_t, kBpbSize>(sector.data() + kBpbOffset, kBpbSize),
                        floppy);
  Require(ReadBiosParameterBlock(floppy) == bpb);
  std::array<uint8_t, 512> signedSector = sector;
  signedSector[510] = 0x55;
  signedSector[511] = 0xAA;
  Require(IsDosBootSector(floppy) == IsDosBootSector(signedSector));
  Require(IsHardDiskBootSector(floppy) == IsHardDiskBootSector(signedSector));
  return 0;
}
