// The emulated DOS's view of its disks: device parameters and absolute reads.
#include <algorithm>

#include "common/bytes.h"
#include "pc/machine.h"

namespace qmx::pc {
namespace {

// Parameter blocks of the standard diskette formats, by cylinders, heads and
// sectors per track: bytes per sector, sectors per cluster, reserved sectors,
// FATs, root entries, total sectors, media byte, sectors per FAT.
struct DisketteFormat {
  int cylinders, heads, sectors;
  uint8_t sectorsPerCluster;
  uint16_t rootEntries, totalSectors;
  uint8_t media;
  uint16_t sectorsPerFat;
};
constexpr DisketteFormat kFormats[] = {
    {40, 1, 8, 1, 64, 320, 0xFE, 1},     {40, 1, 9, 1, 64, 360, 0xFC, 2},
    {40, 2, 8, 2, 112, 640, 0xFF, 1},    {40, 2, 9, 2, 112, 720, 0xFD, 2},
    {80, 2, 9, 2, 112, 1440, 0xF9, 3},   {80, 2, 15, 1, 224, 2400, 0xF9, 7},
    {80, 2, 18, 1, 224, 2880, 0xF0, 9},  {80, 2, 36, 2, 240, 5760, 0xF0, 9},
};

// A boot sector's block is taken as DOS takes it when it describes a FAT
// volume at all; a virus that overwrote it leaves DOS to go by the format.
bool UsableBpb(std::span<const uint8_t> sector) {
  const uint16_t bytesPerSector = common::ReadLe16(sector, 11);
  const uint8_t perCluster = sector[13];
  return bytesPerSector == 512 && perCluster != 0 && (perCluster & (perCluster - 1)) == 0 &&
         common::ReadLe16(sector, 14) >= 1 && sector[16] >= 1 && sector[16] <= 2 && sector[21] >= 0xF0;
}

}  // namespace

int Machine::DosGetDeviceParameters(int drive, std::array<uint8_t, 25>& bpb) {
  const DriveMount* mount = dos_.MountOf(drive);
  if (!mount || mount->biosDisk < 0) return -1;
  const auto bios = static_cast<uint8_t>(mount->biosDisk);
  std::array<uint8_t, 512> sector{};
  if (disks_->Read(bios, 0, 0, 1, 1, sector) != biosstatus::Ok) return -1;
  if (UsableBpb(sector)) {
    std::copy(sector.begin() + 11, sector.begin() + 36, bpb.begin());
    return 0;
  }
  DriveParameters p;
  if (bios >= 0x80 || disks_->GetParameters(bios, p) != biosstatus::Ok) return -1;
  for (const DisketteFormat& f : kFormats) {
    if (f.cylinders != p.maxCylinder + 1 || f.heads != p.maxHead + 1 || f.sectors != p.sectorsPerTrack) continue;
    bpb.fill(0);
    common::WriteLe16(bpb, 0, 512);
    bpb[2] = f.sectorsPerCluster;
    common::WriteLe16(bpb, 3, 1);
    bpb[5] = 2;
    common::WriteLe16(bpb, 6, f.rootEntries);
    common::WriteLe16(bpb, 8, f.totalSectors);
    bpb[10] = f.media;
    common::WriteLe16(bpb, 11, f.sectorsPerFat);
    common::WriteLe16(bpb, 13, static_cast<uint16_t>(f.sectors));
    common::WriteLe16(bpb, 15, static_cast<uint16_t>(f.heads));
    return 0;
  }
  return -1;
}

int Machine::DosAbsoluteRead(int drive, int count, uint32_t first, std::span<uint8_t> buffer) {
  const DriveMount* mount = dos_.MountOf(drive);
  if (!mount || mount->biosDisk < 0 || count <= 0 || buffer.size() < static_cast<size_t>(count) * 512) return -1;
  const auto bios = static_cast<uint8_t>(mount->biosDisk);
  DriveParameters p;
  if (disks_->GetParameters(bios, p) != biosstatus::Ok || p.sectorsPerTrack == 0) return -1;
  uint64_t base = 0;
  if (bios >= 0x80) {
    // The hard disk's DOS drive is its first DOS partition.
    std::array<uint8_t, 512> mbr{};
    if (disks_->Read(bios, 0, 0, 1, 1, mbr) != biosstatus::Ok) return -1;
    bool found = false;
    for (int i = 0; i < 4 && !found; ++i) {
      const uint8_t type = mbr[446 + 16 * i + 4];
      if (type == 0x01 || type == 0x04 || type == 0x06) {
        base = common::ReadLe32(mbr, 446 + 16 * i + 8);
        found = true;
      }
    }
    if (!found) return -1;
  }
  const uint32_t heads = p.maxHead + 1u, spt = p.sectorsPerTrack;
  for (int i = 0; i < count; ++i) {
    const uint64_t lba = base + first + static_cast<uint64_t>(i);
    const auto cylinder = static_cast<int>(lba / (heads * spt));
    const auto head = static_cast<int>((lba / spt) % heads);
    const auto sector = static_cast<int>(lba % spt + 1);
    if (disks_->Read(bios, cylinder, head, sector, 1, buffer.subspan(static_cast<size_t>(i) * 512, 512)) !=
        biosstatus::Ok)
      return -1;
  }
  return 0;
}

}  // namespace qmx::pc
