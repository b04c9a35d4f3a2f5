/*
 * Decides whether a master boot record and the boot sector it points to look sound, and builds
 * fresh boot records from the assembled images. IsValidMbr walks the partition table, lets
 * IsPlausibleEntry choose the geometry-aware or geometry-free entry test by the rules' program,
 * and hands the first active plausible entry to a caller-supplied check. ActiveBootSectorPasses is
 * one such check: it reads that entry's start sector through the first hard disk's BIOS vector.
 * The builders copy an image, then lay the kept disk signature, table or parameter block over it,
 * taking their inputs out first so input and output may share a buffer. The machine-bound
 * BuildFloppyBootSector gets a diskette's parameter block either from its boot sector or from DOS,
 * depending on the DOS version.
 */
#include "common/bootrec.h"

#include <algorithm>
#include <array>

#include "common/bootcode.h"

namespace qmx::common {

namespace {

bool IsStatusByte(uint8_t status) {
  return status == layout::kStatusActive || status == layout::kStatusInactive;
}

}  // namespace

bool IsPlausiblePartitionEntry(const layout::PartitionEntry& e) {
  // An unused slot (type 00h) passes. A used one needs a valid status byte, heads and cylinders
  // that grow from start to end, and type 01h, 04h or 06h.
  if (e.type == 0x00) return true;
  return IsStatusByte(e.status) && e.endHead > e.startHead &&
         layout::CylinderOf(e.startCylSec) < layout::CylinderOf(e.endCylSec) &&
         (e.type == 0x01 || e.type == 0x04 || e.type == 0x06);
}

bool IsPlausiblePartitionEntryOnDisk(const layout::PartitionEntry& e, const DiskGeometry& g) {
  if (e.type == 0x00) return true;
  // Secured partitions carry their DOS type plus C0h.
  const int type = e.type > 0xC0 ? e.type - 0xC0 : e.type;
  const int startCylinder = layout::CylinderOf(e.startCylSec);
  const int endCylinder = layout::CylinderOf(e.endCylSec);
  const bool fitsDisk = IsStatusByte(e.status) && e.endHead > e.startHead &&
                        e.endHead <= g.maxHead && e.startHead < g.maxHead &&
                        startCylinder < g.cylinders && endCylinder <= g.cylinders &&
                        startCylinder < endCylinder;
  // A recognised DOS type passes even when its heads or cylinders fall outside the geometry; any
  // other type must fit the disk.
  return fitsDisk || type == 0x01 || type == 0x04 || type == 0x05 || type == 0x06;
}

bool IsDosBootSector(std::span<const uint8_t, layout::kSectorSize> sector) {
  const layout::BiosParameterBlock b = layout::ReadBiosParameterBlock(sector);
  return layout::HasBootSignature(sector) && b.fatCount > 0 && b.sectorsPerCluster > 0 &&
         b.reservedSectors >= 1 &&
         (b.bytesPerSector == layout::kSectorSize || b.bytesPerSector == 2 * layout::kSectorSize);
}

bool IsHardDiskBootSector(std::span<const uint8_t, layout::kSectorSize> sector) {
  if (!layout::HasBootSignature(sector)) return false;
  const layout::BiosParameterBlock b = layout::ReadBiosParameterBlock(sector);
  // Hard-disk boot sectors meet stricter rules: media F8h, exactly two FATs, and an even cluster
  // size of at least four sectors.
  return b.mediaDescriptor == 0xF8 && b.fatCount == 2 && b.sectorsPerCluster >= 4 &&
         b.sectorsPerCluster % 2 == 0 && b.reservedSectors >= 1 && b.bytesPerSector % 2 == 0;
}

bool IsPlausibleEntry(const layout::PartitionEntry& entry, const BootRecordRules& rules) {
  return rules.program == BootRecordRules::Program::Repair
             ? IsPlausiblePartitionEntryOnDisk(entry, rules.geometry)
             : IsPlausiblePartitionEntry(entry);
}

bool PassesBootSectorTest(std::span<const uint8_t, layout::kSectorSize> sector,
                          const BootRecordRules& rules) {
  return rules.program == BootRecordRules::Program::Repair ? IsHardDiskBootSector(sector)
                                                           : IsDosBootSector(sector);
}

bool IsValidMbr(std::span<const uint8_t, layout::kSectorSize> mbr, const BootRecordRules& rules,
                const ActiveBootSectorCheck& activeBootSectorPasses) {
  if (!layout::HasBootSignature(mbr)) return false;
  // Take the table out first: the check may read the disk into the caller's
  // buffer, and the entries must not change under the walk.
  std::array<layout::PartitionEntry, layout::kPartitionEntryCount> table;
  for (int i = 0; i < layout::kPartitionEntryCount; ++i)
    table[i] = layout::ReadPartitionEntry(mbr, i);
  // Only the first active entry that passes decides the result. An active entry that fails is
  // skipped, and a table with no passing active entry gives false.
  for (const layout::PartitionEntry& entry : table) {
    if (entry.status == layout::kStatusActive && IsPlausibleEntry(entry, rules)) {
      return activeBootSectorPasses(entry);
    }
  }
  return false;
}

void BuildCleanMbr(std::span<const uint8_t, layout::kSectorSize> current,
                   std::span<uint8_t, layout::kSectorSize> out) {
  // Keep what we take from the current record before `out` is overwritten,
  // since the caller may rebuild the record in place.
  std::array<uint8_t, layout::kDiskSignatureSize> diskSignature;
  std::array<uint8_t, layout::kPartitionEntryCount * layout::kPartitionEntrySize> table;
  std::copy_n(current.begin() + layout::kDiskSignatureOffset, diskSignature.size(),
              diskSignature.begin());
  std::copy_n(current.begin() + layout::kPartitionTableOffset, table.size(), table.begin());

  const auto image = CleanMbrImage();
  std::copy(image.begin(), image.end(), out.begin());
  // Systems name partitions by the disk signature (PARTUUID), so a disk we
  // clean must keep it to stay bootable. Our code never uses these bytes.
  std::copy(diskSignature.begin(), diskSignature.end(), out.begin() + layout::kDiskSignatureOffset);
  std::copy(table.begin(), table.end(), out.begin() + layout::kPartitionTableOffset);
  out[layout::kBootSignatureOffset] = 0x55;
  out[layout::kBootSignatureOffset + 1] = 0xAA;
}

void BuildFloppyBootSector(std::span<const uint8_t, layout::kBpbSize> bpb,
                           std::span<uint8_t, layout::kSectorSize> out) {
  // Kept aside because bpb may point into out, which the image copy below overwrites.
  std::array<uint8_t, layout::kBpbSize> block;
  std::copy(bpb.begin(), bpb.end(), block.begin());
  const auto image = FloppyBootImage();
  std::copy(image.begin(), image.end(), out.begin());
  std::copy(block.begin(), block.end(), out.begin() + layout::kBpbOffset);
  out[layout::kBootSignatureOffset] = 0x55;
  out[layout::kBootSignatureOffset + 1] = 0xAA;
}

}  // namespace qmx::common

namespace qmx::common {

bool ActiveBootSectorPasses(pc::Machine& machine, const layout::PartitionEntry& entry) {
  std::array<uint8_t, layout::kSectorSize> sector{};
  // Drive 80h is the first hard disk. The entry's start cylinder, head and sector address a
  // one-sector read, and a read error counts as a failed check.
  if (machine.disks().ReadThroughVector(0x80, layout::CylinderOf(entry.startCylSec),
                                        entry.startHead, layout::SectorOf(entry.startCylSec), 1,
                                        sector) != pc::biosstatus::Ok)
    return false;
  return IsDosBootSector(sector);
}

int GetDisketteBpb(pc::Machine& machine, uint8_t drive, std::span<uint8_t, layout::kBpbSize> bpb) {
  // Below 0x0314, the parameter block is taken straight from the diskette's boot sector at
  // cylinder 0, head 0, sector 1.
  if (machine.environment().dosVersion < 0x0314) {
    std::array<uint8_t, layout::kSectorSize> sector{};
    if (machine.disks().ReadThroughVector(drive, 0, 0, 1, 1, sector) != pc::biosstatus::Ok)
      return -1;
    std::copy_n(sector.begin() + layout::kBpbOffset, layout::kBpbSize, bpb.begin());
    return 0;
  }
  // Asking for the drive's current directory makes DOS log the medium in.
  if (machine.dos().CurrentDirectory(drive).empty()) return -1;
  std::array<uint8_t, layout::kBpbSize> parameters{};
  if (machine.DosGetDeviceParameters(drive, parameters) != 0) return -1;
  std::copy(parameters.begin(), parameters.end(), bpb.begin());
  return 0;
}

int BuildFloppyBootSector(pc::Machine& machine, uint8_t drive,
                          std::span<uint8_t, layout::kSectorSize> out) {
  // Filled first, so that if the parameter block cannot be read, out still holds the whole stock
  // image with its own parameter block.
  const auto image = FloppyBootImage();
  std::copy(image.begin(), image.end(), out.begin());
  std::array<uint8_t, layout::kBpbSize> bpb{};
  if (GetDisketteBpb(machine, drive, bpb) != 0) return -1;
  BuildFloppyBootSector(bpb, out);
  return 0;
}

}  // namespace qmx::common
