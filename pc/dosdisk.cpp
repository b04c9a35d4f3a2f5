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

// Where the DOS volume of a BIOS disk starts, with the disk's shape: a
// diskette is one volume; the DOS drive of a hard disk is its first DOS
// partition. False when the disk answers neither.
bool FindVolume(BiosDisks& disks, uint8_t bios, DriveParameters& p, uint64_t& base) {
  if (disks.GetParameters(bios, p) != biosstatus::Ok || p.sectorsPerTrack == 0) return false;
  base = 0;
  if (bios < 0x80) return true;
  std::array<uint8_t, 512> mbr{};
  if (disks.Read(bios, 0, 0, 1, 1, mbr) != biosstatus::Ok) return false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t type = mbr[446 + 16 * i + 4];
    if (type == 0x01 || type == 0x04 || type == 0x06) {
      base = common::ReadLe32(mbr, 446 + 16 * i + 8);
      return true;
    }
  }
  return false;
}

uint8_t ReadLba(BiosDisks& disks, uint8_t bios, const DriveParameters& p, uint64_t lba, std::span<uint8_t> sector) {
  const uint32_t heads = p.maxHead + 1u, spt = p.sectorsPerTrack;
  const auto cylinder = static_cast<int>(lba / (heads * spt));
  const auto head = static_cast<int>((lba / spt) % heads);
  const auto number = static_cast<int>(lba % spt + 1);
  return disks.Read(bios, cylinder, head, number, 1, sector);
}

}  // namespace

int Machine::DosGetDeviceParameters(int drive, std::array<uint8_t, 25>& bpb) {
  const DriveMount* mount = dos_.MountOf(drive);
  if (!mount || mount->biosDisk < 0) return -1;
  const auto bios = static_cast<uint8_t>(mount->biosDisk);
  // The block comes from the volume's own boot sector: for a hard disk the
  // first sector of its DOS partition, not the master boot record.
  DriveParameters p;
  uint64_t base = 0;
  if (!FindVolume(*disks_, bios, p, base)) return -1;
  std::array<uint8_t, 512> sector{};
  if (ReadLba(*disks_, bios, p, base, sector) != biosstatus::Ok) return -1;
  if (UsableBpb(sector)) {
    std::copy(sector.begin() + 11, sector.begin() + 36, bpb.begin());
    return 0;
  }
  if (bios >= 0x80) return -1;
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
  uint64_t base = 0;
  if (!FindVolume(*disks_, bios, p, base)) return -1;
  for (int i = 0; i < count; ++i) {
    if (ReadLba(*disks_, bios, p, base + first + static_cast<uint64_t>(i),
                buffer.subspan(static_cast<size_t>(i) * 512, 512)) != biosstatus::Ok)
      return -1;
  }
  return 0;
}

}  // namespace qmx::pc
