// The boot record checks and removals over a whole hostile machine: a small
// hard disk (its master boot record and the DOS boot sector at head 1) and a
// 360 KB diskette, read and written through the emulated BIOS, with a virus
// record of the input's own planted in the records. The checks and the
// stealth test write nothing; a removal writes only the record it reports
// removing, and only when the check found a virus there; the new master boot
// record is the clean code with the old disk signature and table, and the new diskette boot
// sector keeps the old parameter block; every other sector stays as it was.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "fuzz_machine.h"
#include "layout/bootsector.h"
#include "layout/bytes.h"
#include "pc/biosdisk.h"
#include "pc/sectordevice.h"
#include "scanner/engine/bootscan.h"
#include "support/memory_fixtures.h"

namespace {

using namespace qmx;
using layout::kSectorSize;

// Stops the run, saying which property failed.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property failed at line %d of %s\n", line, __FILE__);
  std::abort();
}

constexpr size_t kHardDiskSectors = 2 * 4 * 63;  // two cylinders of four heads
constexpr size_t kDisketteBytes = 368640;

struct Rig {
  std::unique_ptr<pc::Machine> machine;
  pc::MemorySectorDevice* hardDisk = nullptr;
  pc::MemorySectorDevice* diskette = nullptr;
};

Rig MakeRig(std::vector<uint8_t> hardDisk, std::vector<uint8_t> diskette) {
  auto disks = std::make_unique<pc::ImageBiosDisks>(false);
  Rig rig;
  std::string error;
  auto hd = std::make_unique<pc::MemorySectorDevice>(std::move(hardDisk));
  rig.hardDisk = hd.get();
  Require(disks->AttachDevice(0x80, std::move(hd), error, pc::ImageGeometry{2, 4, 63}));
  auto fd = std::make_unique<pc::MemorySectorDevice>(std::move(diskette));
  rig.diskette = fd.get();
  Require(disks->AttachDevice(0x00, std::move(fd), error, pc::ImageGeometry{40, 2, 9}));
  rig.machine = std::make_unique<pc::Machine>(
      std::make_unique<fuzz::QuietConsole>(), std::make_unique<fuzz::NoKeyboard>(),
      std::make_unique<fuzz::Silent>(), std::make_unique<fuzz::StillClock>(), std::move(disks),
      pc::Environment());
  static const std::vector<uint8_t> memory = qmx::test::MemoryWithDiskHandler();
  rig.machine->memory().Load(memory);
  return rig;
}

using Sector = std::array<uint8_t, kSectorSize>;

Sector SectorAt(const std::vector<uint8_t>& bytes, size_t lba) {
  Sector s{};
  std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(lba * kSectorSize), kSectorSize, s.begin());
  return s;
}

// Every sector but `except` (none when past the end) is as it was.
void RequireSameBut(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    size_t except) {
  Require(before.size() == after.size());
  for (size_t lba = 0; lba < before.size() / kSectorSize; ++lba)
    if (lba != except) Require(SectorAt(before, lba) == SectorAt(after, lba));
}

void CheckHardDisk(Rig& rig, scan::BootScanContext& context) {
  const std::vector<uint8_t> before = rig.hardDisk->Bytes();
  const scan::BootCheck mbr = scan::CheckMasterBootRecord(context);
  (void)scan::CheckDosBootSector(context, mbr.noDosPartition);
  (void)scan::DetectMbrStealth(context);
  RequireSameBut(before, rig.hardDisk->Bytes(), SIZE_MAX);
  if (mbr.verdict != scan::BootVerdict::Infected) return;

  const scan::BootRemoval removal = scan::RemoveMbrVirus(context);
  const std::vector<uint8_t>& after = rig.hardDisk->Bytes();
  RequireSameBut(before, after, 0);
  if (!removal.removed) {
    Require(SectorAt(before, 0) == SectorAt(after, 0));
    return;
  }
  // The clean code, then the old disk signature and table, then 55AA.
  const Sector written = SectorAt(after, 0);
  const auto code = common::CleanMbrImage();
  Require(std::equal(written.begin(), written.begin() + 440, code.begin()));
  Require(std::equal(written.begin() + 440, written.begin() + 510, before.begin() + 440));
  Require(layout::HasBootSignature(written));
}

void CheckDiskette(Rig& rig, scan::BootScanContext& context) {
  const std::vector<uint8_t> before = rig.diskette->Bytes();
  const scan::BootCheck check = scan::CheckDisketteBootSector(context, 0);
  RequireSameBut(before, rig.diskette->Bytes(), SIZE_MAX);
  if (check.verdict != scan::BootVerdict::Infected) return;

  const scan::BootRemoval removal = scan::RemoveDisketteBootVirus(context, 0);
  const std::vector<uint8_t>& after = rig.diskette->Bytes();
  RequireSameBut(before, after, 0);
  Require(!(removal.removed && removal.noParameterBlock));
  if (!removal.removed) {
    Require(SectorAt(before, 0) == SectorAt(after, 0));
    return;
  }
  const Sector fresh = SectorAt(after, 0);
  Require(common::IsDosBootSector(fresh));
  Require(std::equal(fresh.begin() + layout::kBpbOffset,
                     fresh.begin() + layout::kBpbOffset + layout::kBpbSize,
                     before.begin() + layout::kBpbOffset));
}

}  // namespace

// Input: the virus record's 16 bytes, where to plant them in the master
// boot record and in the diskette's boot sector (a byte each, in 2-byte
// steps), then the master boot record, the DOS boot sector (LBA 63) and the
// diskette's boot sector, 512 bytes each, zero-filled when short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 18) return 0;
  std::array<uint8_t, 16> pattern{};
  std::copy_n(data, 16, pattern.begin());
  const size_t mbrPlant = std::min<size_t>(data[16] * 2u, kSectorSize - 16);
  const size_t fdPlant = std::min<size_t>(data[17] * 2u, kSectorSize - 16);
  data += 18;
  size -= 18;
  const auto piece = [&](size_t k, std::vector<uint8_t>& into, size_t at) {
    if (size > k * kSectorSize)
      std::copy_n(data + k * kSectorSize, std::min(kSectorSize, size - k * kSectorSize),
                  into.begin() + static_cast<ptrdiff_t>(at));
  };
  std::vector<uint8_t> hardDisk(kHardDiskSectors * kSectorSize, 0);
  std::vector<uint8_t> diskette(kDisketteBytes, 0);
  piece(0, hardDisk, 0);
  piece(1, hardDisk, 63 * kSectorSize);
  piece(2, diskette, 0);
  if (mbrPlant < 440) std::copy(pattern.begin(), pattern.end(), hardDisk.begin() + mbrPlant);
  if (fdPlant > 62) std::copy(pattern.begin(), pattern.end(), diskette.begin() + fdPlant);

  scan::SignatureDatabase db({scan::MakeSignatureRecord("PLANTED", scan::sigkind::Boot, pattern)},
                             {});
  db.Init();
  Rig rig = MakeRig(std::move(hardDisk), std::move(diskette));
  common::DiskHandler handler;
  scan::BootScanContext context{*rig.machine, handler, db};
  CheckHardDisk(rig, context);
  CheckDiskette(rig, context);
  return 0;
}
