// neramond over a hostile small hard disk: its list (geometry, partition
// table, boot records) with the three searches, Look for MBR, Find BR and
// Find XPBR, and the put-back decisions for what Find BR and Find XPBR find.
// The list never writes to the image; and a put-back never gives a sector
// past the disk's end, nor a new entry that reaches past the disk's end or
// overlaps another entry of the table it goes into.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bootrec.h"
#include "layout/bootsector.h"
#include "pc/geometry.h"
#include "pc/machineconfig.h"
#include "repair/list.h"
#include "repair/putback.h"
#include "repair/search.h"

namespace {

using namespace qmx;
using layout::kSectorSize;
using layout::PartitionEntry;

// Stops the run, saying which property failed.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property failed at line %d of %s\n", line, __FILE__);
  std::abort();
}

std::vector<uint8_t> Contents(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<size_t>(end));
  Require(::pread(fd, bytes.data(), bytes.size(), 0) == end);
  return bytes;
}

// The list with every search, in both formats: the image stays as it was.
void CheckListWritesNothing(const std::vector<uint8_t>& image) {
  const int fd = ::memfd_create("disk", MFD_CLOEXEC);
  Require(fd >= 0);
  Require(::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()));
  static std::FILE* sink = std::fopen("/dev/null", "w");
  for (const char* format : {"--format=text", "--format=json"}) {
    pc::MachineConfig config;
    pc::DiskImageConfig disk;
    disk.drive = 0x80;
    disk.images = {"/proc/self/fd/" + std::to_string(fd)};
    config.disks.push_back(disk);
    const int rc = repair::RunList(
        config,
        {"NERAMOND", "--list", format, "--search", "mbr", "--search", "br", "--search=xpbr"}, sink,
        sink);
    Require(rc == 0 || rc == 255);
  }
  Require(Contents(fd) == image);
  ::close(fd);
}

uint64_t EndOf(const PartitionEntry& e, uint64_t base) {
  return base + e.rba + e.total;
}

// The entries of `after` that `before` did not hold lie on the disk and
// overlap no other entry of `after`. Entries are counted from `base`.
void CheckNewEntries(const repair::SectorImage& before, const repair::SectorImage& after,
                     uint64_t base, uint64_t diskSectors) {
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const PartitionEntry e = layout::ReadPartitionEntry(after, i);
    if (e.type == 0 || e == layout::ReadPartitionEntry(before, i)) continue;
    Require(e.total > 0 && base + e.rba > 0 && EndOf(e, base) <= diskSectors);
    for (int j = 0; j < layout::kPartitionEntryCount; ++j) {
      const PartitionEntry o = layout::ReadPartitionEntry(after, j);
      if (j == i || o.type == 0 || o.total == 0) continue;
      Require(EndOf(e, base) <= base + o.rba || EndOf(o, base) <= base + e.rba);
    }
  }
}

void CheckPutBack(const repair::PutBack& p, const repair::SectorImage& mbr,
                  const repair::PutBackDisk& disk) {
  if (!p.possible) {
    Require(!p.reason.empty());
    return;
  }
  Require(p.lba < disk.sectors && layout::HasBootSignature(p.sector));
  // A rebuilt first record of an extended partition starts from an empty table.
  CheckNewEntries(p.lba == 0 ? mbr : repair::SectorImage{}, p.sector, p.lba, disk.sectors);
}

}  // namespace

// Input: the disk's size (64 sectors and twice the first byte more), then
// sectors to put on it, each as its LBA (two bytes) and its 512 bytes,
// zero-filled when short; every other sector is zeros.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> image((64 + 2 * data[0]) * kSectorSize, 0);
  for (size_t at = 1; at + 2 < size; at += 2 + kSectorSize) {
    const size_t lba =
        std::min<size_t>(data[at] | data[at + 1] << 8, image.size() / kSectorSize - 1);
    std::copy_n(data + at + 2, std::min(kSectorSize, size - at - 2),
                image.begin() + static_cast<ptrdiff_t>(lba * kSectorSize));
  }
  CheckListWritesNothing(image);

  pc::ImageGeometry geometry;
  std::string error;
  if (!pc::GuessGeometry(false, image.size(), image, geometry, error)) return 0;
  repair::PutBackDisk disk;
  disk.geometry = {static_cast<int16_t>(geometry.heads - 1),
                   static_cast<int16_t>(std::min(geometry.cylinders, 1024)),
                   static_cast<int16_t>(geometry.sectorsPerTrack)};
  disk.sectors = image.size() / kSectorSize;
  disk.read = [&](uint64_t lba, repair::SectorImage& out) {
    if (lba >= disk.sectors) return false;
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(lba * kSectorSize), kSectorSize,
                out.begin());
    return true;
  };
  repair::SectorImage mbr{};
  Require(disk.read(0, mbr));
  const auto passes = [&](const PartitionEntry& e) {
    repair::SectorImage first{};
    return disk.read(e.rba, first) &&
           common::PassesBootSectorTest(first, common::BootRecordRules::ForRepair(disk.geometry));
  };
  for (uint64_t lba = 1; lba < disk.sectors; ++lba) {
    repair::SectorImage sector{};
    Require(disk.read(lba, sector));
    using repair::Candidate;
    using repair::SearchKind;
    if (repair::JudgeSector(SearchKind::Br, sector, disk.geometry, passes) ==
        Candidate::FoundContinue)
      CheckPutBack(repair::PutBackBootSector(mbr, lba, sector, disk), mbr, disk);
    if (repair::JudgeSector(SearchKind::Xpbr, sector, disk.geometry, passes) ==
        Candidate::FoundContinue)
      CheckPutBack(repair::PutBackExtended(mbr, lba, disk), mbr, disk);
  }
  return 0;
}
