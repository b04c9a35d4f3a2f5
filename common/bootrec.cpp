#include "common/bootrec.h"

#include <algorithm>
#include <array>

#include "common/bootcode.h"
#include "common/bytes.h"

namespace qmx::common {

namespace {

std::span<const uint8_t, kPartitionEntrySize> EntryBytes(std::span<const uint8_t, kSectorSize> sector, int index) {
  return std::span<const uint8_t, kPartitionEntrySize>(
      sector.data() + kPartitionTableOffset + static_cast<size_t>(index) * kPartitionEntrySize, kPartitionEntrySize);
}

std::span<uint8_t, kPartitionEntrySize> EntryBytes(std::span<uint8_t, kSectorSize> sector, int index) {
  return std::span<uint8_t, kPartitionEntrySize>(
      sector.data() + kPartitionTableOffset + static_cast<size_t>(index) * kPartitionEntrySize, kPartitionEntrySize);
}

bool IsStatusByte(uint8_t status) { return status == kStatusActive || status == kStatusInactive; }

}  // namespace

PartitionEntry ParsePartitionEntry(std::span<const uint8_t, kPartitionEntrySize> bytes) {
  PartitionEntry e;
  e.status = bytes[0];
  e.startHead = bytes[1];
  e.startCylSec = ReadLe16(bytes, 2);
  e.type = bytes[4];
  e.endHead = bytes[5];
  e.endCylSec = ReadLe16(bytes, 6);
  e.rba = ReadLe32(bytes, 8);
  e.total = ReadLe32(bytes, 12);
  return e;
}

void StorePartitionEntry(const PartitionEntry& entry, std::span<uint8_t, kPartitionEntrySize> bytes) {
  bytes[0] = entry.status;
  bytes[1] = entry.startHead;
  WriteLe16(bytes, 2, entry.startCylSec);
  bytes[4] = entry.type;
  bytes[5] = entry.endHead;
  WriteLe16(bytes, 6, entry.endCylSec);
  WriteLe32(bytes, 8, entry.rba);
  WriteLe32(bytes, 12, entry.total);
}

PartitionEntry ReadPartitionEntry(std::span<const uint8_t, kSectorSize> sector, int index) {
  return ParsePartitionEntry(EntryBytes(sector, index));
}

void WritePartitionEntry(std::span<uint8_t, kSectorSize> sector, int index, const PartitionEntry& entry) {
  StorePartitionEntry(entry, EntryBytes(sector, index));
}

BiosParameterBlock ParseBiosParameterBlock(std::span<const uint8_t, kBpbSize> bytes) {
  // Offsets below are relative to the block, i.e. sector offset minus 11.
  BiosParameterBlock b;
  b.bytesPerSector = ReadLe16(bytes, 0);
  b.sectorsPerCluster = bytes[2];
  b.reservedSectors = ReadLe16(bytes, 3);
  b.fatCount = bytes[5];
  b.rootEntries = ReadLe16(bytes, 6);
  b.totalSectors = ReadLe16(bytes, 8);
  b.mediaDescriptor = bytes[10];
  b.sectorsPerFat = ReadLe16(bytes, 11);
  b.sectorsPerTrack = ReadLe16(bytes, 13);
  b.heads = ReadLe16(bytes, 15);
  b.hiddenSectors = ReadLe32(bytes, 17);
  b.totalSectorsLarge = ReadLe32(bytes, 21);
  return b;
}

void StoreBiosParameterBlock(const BiosParameterBlock& b, std::span<uint8_t, kBpbSize> bytes) {
  WriteLe16(bytes, 0, b.bytesPerSector);
  bytes[2] = b.sectorsPerCluster;
  WriteLe16(bytes, 3, b.reservedSectors);
  bytes[5] = b.fatCount;
  WriteLe16(bytes, 6, b.rootEntries);
  WriteLe16(bytes, 8, b.totalSectors);
  bytes[10] = b.mediaDescriptor;
  WriteLe16(bytes, 11, b.sectorsPerFat);
  WriteLe16(bytes, 13, b.sectorsPerTrack);
  WriteLe16(bytes, 15, b.heads);
  WriteLe32(bytes, 17, b.hiddenSectors);
  WriteLe32(bytes, 21, b.totalSectorsLarge);
}

BiosParameterBlock ReadBiosParameterBlock(std::span<const uint8_t, kSectorSize> bootSector) {
  return ParseBiosParameterBlock(bootSector.subspan<kBpbOffset, kBpbSize>());
}

bool HasBootSignature(std::span<const uint8_t, kSectorSize> sector) {
  return sector[kBootSignatureOffset] == 0x55 && sector[kBootSignatureOffset + 1] == 0xAA;
}

bool IsPlausiblePartitionEntry(const PartitionEntry& e) {
  if (e.type == 0x00) return true;
  return IsStatusByte(e.status) && e.endHead > e.startHead && CylinderOf(e.startCylSec) < CylinderOf(e.endCylSec) &&
         (e.type == 0x01 || e.type == 0x04 || e.type == 0x06);
}

bool IsPlausiblePartitionEntryOnDisk(const PartitionEntry& e, const DiskGeometry& g) {
  if (e.type == 0x00) return true;
  // Secured partitions carry their DOS type plus C0h.
  const int type = e.type > 0xC0 ? e.type - 0xC0 : e.type;
  const int startCylinder = CylinderOf(e.startCylSec);
  const int endCylinder = CylinderOf(e.endCylSec);
  const bool fitsDisk = IsStatusByte(e.status) && e.endHead > e.startHead && e.endHead <= g.maxHead &&
                        e.startHead < g.maxHead && startCylinder < g.cylinders && endCylinder <= g.cylinders &&
                        startCylinder < endCylinder;
  return fitsDisk || type == 0x01 || type == 0x04 || type == 0x05 || type == 0x06;
}

bool IsDosBootSector(std::span<const uint8_t, kSectorSize> sector) {
  const BiosParameterBlock b = ReadBiosParameterBlock(sector);
  return HasBootSignature(sector) && b.fatCount > 0 && b.sectorsPerCluster > 0 && b.reservedSectors >= 1 &&
         (b.bytesPerSector == 512 || b.bytesPerSector == 1024);
}

bool IsHardDiskBootSector(std::span<const uint8_t, kSectorSize> sector) {
  const BiosParameterBlock b = ReadBiosParameterBlock(sector);
  return HasBootSignature(sector) && b.mediaDescriptor == 0xF8 && b.fatCount == 2 && b.sectorsPerCluster >= 4 &&
         b.sectorsPerCluster % 2 == 0 && b.reservedSectors >= 1 && b.bytesPerSector % 2 == 0;
}

bool IsPlausibleEntry(const PartitionEntry& entry, const BootRecordRules& rules) {
  return rules.program == BootRecordRules::Program::Repair ? IsPlausiblePartitionEntryOnDisk(entry, rules.geometry)
                                                           : IsPlausiblePartitionEntry(entry);
}

bool PassesBootSectorTest(std::span<const uint8_t, kSectorSize> sector, const BootRecordRules& rules) {
  return rules.program == BootRecordRules::Program::Repair ? IsHardDiskBootSector(sector) : IsDosBootSector(sector);
}

int IsValidMbr(std::span<const uint8_t, kSectorSize> mbr, const BootRecordRules& rules,
               const ActiveBootSectorCheck& checkActiveBootSector) {
  if (!HasBootSignature(mbr)) return -1;
  // Take the table out first: the check may read the disk into the caller's
  // buffer, and the entries must not change under the walk.
  std::array<PartitionEntry, kPartitionEntryCount> table;
  for (int i = 0; i < kPartitionEntryCount; ++i) table[i] = ReadPartitionEntry(mbr, i);
  for (const PartitionEntry& entry : table) {
    if (entry.status == kStatusActive && IsPlausibleEntry(entry, rules)) {
      return checkActiveBootSector(entry) == 0 ? 0 : -1;
    }
  }
  return -1;
}

void BuildCleanMbr(std::span<const uint8_t, kSectorSize> current, std::span<uint8_t, kSectorSize> out) {
  // Keep what we take from the current record before `out` is overwritten,
  // since the caller may rebuild the record in place.
  std::array<uint8_t, kDiskSignatureSize> diskSignature;
  std::array<uint8_t, kPartitionEntryCount * kPartitionEntrySize> table;
  std::copy_n(current.begin() + kDiskSignatureOffset, diskSignature.size(), diskSignature.begin());
  std::copy_n(current.begin() + kPartitionTableOffset, table.size(), table.begin());

  const auto image = CleanMbrImage();
  std::copy(image.begin(), image.end(), out.begin());
  // Systems name partitions by the disk signature (PARTUUID), so a disk we
  // clean must keep it to stay bootable. Our code never uses these bytes.
  std::copy(diskSignature.begin(), diskSignature.end(), out.begin() + kDiskSignatureOffset);
  std::copy(table.begin(), table.end(), out.begin() + kPartitionTableOffset);
  out[kBootSignatureOffset] = 0x55;
  out[kBootSignatureOffset + 1] = 0xAA;
}

void BuildFloppyBootSector(std::span<const uint8_t, kBpbSize> bpb, std::span<uint8_t, kSectorSize> out) {
  std::array<uint8_t, kBpbSize> block;
  std::copy(bpb.begin(), bpb.end(), block.begin());
  const auto image = FloppyBootImage();
  std::copy(image.begin(), image.end(), out.begin());
  std::copy(block.begin(), block.end(), out.begin() + kBpbOffset);
  out[kBootSignatureOffset] = 0x55;
  out[kBootSignatureOffset + 1] = 0xAA;
}

}  // namespace qmx::common

namespace qmx::common {

int CheckActiveBootSector(pc::Machine& machine, const PartitionEntry& entry) {
  std::array<uint8_t, kSectorSize> sector{};
  if (machine.disks().ReadThroughVector(0x80, CylinderOf(entry.startCylSec), entry.startHead,
                                        SectorOf(entry.startCylSec), 1, sector) != pc::biosstatus::Ok)
    return -1;
  return IsDosBootSector(sector) ? 0 : -1;
}

int GetDisketteBpb(pc::Machine& machine, uint8_t drive, std::span<uint8_t, kBpbSize> bpb) {
  if (machine.environment().dosVersion < 0x0314) {
    std::array<uint8_t, kSectorSize> sector{};
    if (machine.disks().ReadThroughVector(drive, 0, 0, 1, 1, sector) != pc::biosstatus::Ok) return -1;
    std::copy_n(sector.begin() + kBpbOffset, kBpbSize, bpb.begin());
    return 0;
  }
  // Asking for the drive's current directory makes DOS log the medium in.
  if (machine.dos().CurrentDirectory(drive).empty()) return -1;
  std::array<uint8_t, kBpbSize> parameters{};
  if (machine.DosGetDeviceParameters(drive, parameters) != 0) return -1;
  std::copy(parameters.begin(), parameters.end(), bpb.begin());
  return 0;
}

int BuildFloppyBootSector(pc::Machine& machine, uint8_t drive, std::span<uint8_t, kSectorSize> out) {
  const auto image = FloppyBootImage();
  std::copy(image.begin(), image.end(), out.begin());
  std::array<uint8_t, kBpbSize> bpb{};
  if (GetDisketteBpb(machine, drive, bpb) != 0) return -1;
  BuildFloppyBootSector(bpb, out);
  return 0;
}

}  // namespace qmx::common
