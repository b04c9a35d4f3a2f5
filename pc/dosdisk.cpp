// The emulated DOS's view of its disks: device parameters and absolute reads.
#include <algorithm>

#include "layout/bootsector.h"
#include "layout/diskette.h"
#include "pc/fatvolume.h"
#include "pc/machine.h"

namespace qmx::pc {
namespace {

// A boot sector's block is taken as DOS takes it when it describes a FAT
// volume at all; a virus that overwrote it leaves DOS to go by the format.
bool UsableBpb(const layout::BiosParameterBlock& b) {
  const uint8_t perCluster = b.sectorsPerCluster;
  return b.bytesPerSector == layout::kSectorSize && perCluster != 0 &&
         (perCluster & (perCluster - 1)) == 0 && b.reservedSectors >= 1 && b.fatCount >= 1 &&
         b.fatCount <= 2 && b.mediaDescriptor >= 0xF0;
}

// Where the DOS volume of a BIOS disk starts, with the disk's shape: a
// diskette is one volume; the DOS drive of a hard disk is its first DOS
// partition. False when the disk answers neither.
bool FindVolume(BiosDisks& disks, const DriveMount& mount, DriveParameters& p, uint64_t& base) {
  const auto bios = static_cast<uint8_t>(mount.biosDisk);
  if (disks.GetParameters(bios, p) != biosstatus::Ok || p.sectorsPerTrack == 0) return false;
  base = 0;
  if (bios < 0x80) return true;
  // A drive lettered for one of the disk's DOS partitions is that partition.
  if (mount.volume) {
    base = mount.volume->Start();
    return true;
  }
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (disks.Read(bios, 0, 0, 1, 1, mbr) != biosstatus::Ok) return false;
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const layout::PartitionEntry entry = layout::ReadPartitionEntry(mbr, i);
    if (entry.type == 0x01 || entry.type == 0x04 || entry.type == 0x06) {
      base = entry.rba;
      return true;
    }
  }
  return false;
}

uint8_t ReadLba(BiosDisks& disks, uint8_t bios, const DriveParameters& p, uint64_t lba,
                std::span<uint8_t> sector) {
  const layout::Chs at = layout::ChsOf(lba, p.maxHead + 1, p.sectorsPerTrack);
  return disks.Read(bios, at.cylinder, at.head, at.sector, 1, sector);
}

}  // namespace

int Machine::DosGetDeviceParameters(int drive, std::array<uint8_t, layout::kBpbSize>& bpb) {
  const DriveMount* mount = dos_.MountOf(drive);
  if (!mount || mount->biosDisk < 0) return -1;
  const auto bios = static_cast<uint8_t>(mount->biosDisk);
  // The block comes from the volume's own boot sector: for a hard disk the
  // first sector of its DOS partition, not the master boot record.
  DriveParameters p;
  uint64_t base = 0;
  if (!FindVolume(*disks_, *mount, p, base)) return -1;
  std::array<uint8_t, layout::kSectorSize> sector{};
  if (ReadLba(*disks_, bios, p, base, sector) != biosstatus::Ok) return -1;
  if (UsableBpb(layout::ReadBiosParameterBlock(sector))) {
    std::copy_n(sector.begin() + layout::kBpbOffset, layout::kBpbSize, bpb.begin());
    return 0;
  }
  if (bios >= 0x80) return -1;
  const layout::DisketteFormat* format =
      layout::DisketteFormatOfShape(p.maxCylinder + 1, p.maxHead + 1, p.sectorsPerTrack);
  if (!format) return -1;
  layout::StoreBiosParameterBlock(layout::DisketteParameterBlock(*format), bpb);
  return 0;
}

int Machine::DosAbsoluteRead(int drive, int count, uint32_t first, std::span<uint8_t> buffer) {
  const DriveMount* mount = dos_.MountOf(drive);
  if (!mount || mount->biosDisk < 0 || count <= 0 ||
      buffer.size() < static_cast<size_t>(count) * layout::kSectorSize)
    return -1;
  const auto bios = static_cast<uint8_t>(mount->biosDisk);
  DriveParameters p;
  uint64_t base = 0;
  if (!FindVolume(*disks_, *mount, p, base)) return -1;
  for (int i = 0; i < count; ++i) {
    if (ReadLba(*disks_, bios, p, base + first + static_cast<uint64_t>(i),
                buffer.subspan(static_cast<size_t>(i) * layout::kSectorSize,
                               layout::kSectorSize)) != biosstatus::Ok)
      return -1;
  }
  return 0;
}

}  // namespace qmx::pc
