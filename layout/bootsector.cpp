/*
 * Reads and writes the fixed-offset records of a disk's first sector and of a DOS boot sector: the
 * four 16-byte partition entries, the 25-byte BIOS parameter block and the FAT32 fields after it.
 * Each record has a Parse/Store pair that works on a span of exactly its size. The Read/Write
 * functions over a whole sector only cut out that span and call the pair. Every multi-byte field
 * goes through the little-endian helpers, so results do not depend on the host's byte order.
 */
#include "layout/bootsector.h"

#include <algorithm>

#include "layout/bytes.h"

namespace qmx::layout {
namespace {

// Entry `index` starts at 446 + 16 * index: index 0 at 446, index 3 at 494, which ends just before
// the boot signature at 510. The index is used as given, so it must be 0-3 to stay inside the
// table.
std::span<const uint8_t, kPartitionEntrySize> EntryBytes(
    std::span<const uint8_t, kSectorSize> sector, int index) {
  return std::span<const uint8_t, kPartitionEntrySize>(
      sector.data() + kPartitionTableOffset + static_cast<size_t>(index) * kPartitionEntrySize,
      kPartitionEntrySize);
}

// This is the writable twin of the overload above, with the same offsets, so WritePartitionEntry
// touches only the 16 bytes of its own entry.
std::span<uint8_t, kPartitionEntrySize> EntryBytes(std::span<uint8_t, kSectorSize> sector,
                                                   int index) {
  return std::span<uint8_t, kPartitionEntrySize>(
      sector.data() + kPartitionTableOffset + static_cast<size_t>(index) * kPartitionEntrySize,
      kPartitionEntrySize);
}

}  // namespace

// Each of the 16 bytes belongs to a field, so StorePartitionEntry of the result gives the same
// bytes back. For example, start bytes 00 08 00 00 read as rba 0x800 = 2048.
PartitionEntry ParsePartitionEntry(std::span<const uint8_t, kPartitionEntrySize> bytes) {
  PartitionEntry e;
  e.status = bytes[entry::Status];
  e.startHead = bytes[entry::StartHead];
  e.startCylSec = ReadLe16(bytes, entry::StartCylSec);
  e.type = bytes[entry::Type];
  e.endHead = bytes[entry::EndHead];
  e.endCylSec = ReadLe16(bytes, entry::EndCylSec);
  e.rba = ReadLe32(bytes, entry::Start);
  e.total = ReadLe32(bytes, entry::Sectors);
  return e;
}

void StorePartitionEntry(const PartitionEntry& e, std::span<uint8_t, kPartitionEntrySize> bytes) {
  bytes[entry::Status] = e.status;
  bytes[entry::StartHead] = e.startHead;
  WriteLe16(bytes, entry::StartCylSec, e.startCylSec);
  bytes[entry::Type] = e.type;
  bytes[entry::EndHead] = e.endHead;
  WriteLe16(bytes, entry::EndCylSec, e.endCylSec);
  WriteLe32(bytes, entry::Start, e.rba);
  WriteLe32(bytes, entry::Sectors, e.total);
}

PartitionEntry ReadPartitionEntry(std::span<const uint8_t, kSectorSize> sector, int index) {
  return ParsePartitionEntry(EntryBytes(sector, index));
}

void WritePartitionEntry(std::span<uint8_t, kSectorSize> sector, int index,
                         const PartitionEntry& e) {
  StorePartitionEntry(e, EntryBytes(sector, index));
}

// Only bytes 510 and 511 are checked, 55h then AAh; the rest of the sector may hold anything.
bool HasBootSignature(std::span<const uint8_t, kSectorSize> sector) {
  return sector[kBootSignatureOffset] == 0x55 && sector[kBootSignatureOffset + 1] == 0xAA;
}

// Offsets count from the block, so the sector's byte 11 is index 0 here. The fields fill all 25
// bytes, so StoreBiosParameterBlock writes back exactly what was parsed.
BiosParameterBlock ParseBiosParameterBlock(std::span<const uint8_t, kBpbSize> bytes) {
  BiosParameterBlock b;
  b.bytesPerSector = ReadLe16(bytes, bpb::BytesPerSector);
  b.sectorsPerCluster = bytes[bpb::SectorsPerCluster];
  b.reservedSectors = ReadLe16(bytes, bpb::ReservedSectors);
  b.fatCount = bytes[bpb::FatCount];
  b.rootEntries = ReadLe16(bytes, bpb::RootEntries);
  b.totalSectors = ReadLe16(bytes, bpb::TotalSectors);
  b.mediaDescriptor = bytes[bpb::Media];
  b.sectorsPerFat = ReadLe16(bytes, bpb::SectorsPerFat);
  b.sectorsPerTrack = ReadLe16(bytes, bpb::SectorsPerTrack);
  b.heads = ReadLe16(bytes, bpb::Heads);
  b.hiddenSectors = ReadLe32(bytes, bpb::HiddenSectors);
  b.totalSectorsLarge = ReadLe32(bytes, bpb::TotalSectorsLarge);
  return b;
}

void StoreBiosParameterBlock(const BiosParameterBlock& b, std::span<uint8_t, kBpbSize> bytes) {
  WriteLe16(bytes, bpb::BytesPerSector, b.bytesPerSector);
  bytes[bpb::SectorsPerCluster] = b.sectorsPerCluster;
  WriteLe16(bytes, bpb::ReservedSectors, b.reservedSectors);
  bytes[bpb::FatCount] = b.fatCount;
  WriteLe16(bytes, bpb::RootEntries, b.rootEntries);
  WriteLe16(bytes, bpb::TotalSectors, b.totalSectors);
  bytes[bpb::Media] = b.mediaDescriptor;
  WriteLe16(bytes, bpb::SectorsPerFat, b.sectorsPerFat);
  WriteLe16(bytes, bpb::SectorsPerTrack, b.sectorsPerTrack);
  WriteLe16(bytes, bpb::Heads, b.heads);
  WriteLe32(bytes, bpb::HiddenSectors, b.hiddenSectors);
  WriteLe32(bytes, bpb::TotalSectorsLarge, b.totalSectorsLarge);
}

BiosParameterBlock ReadBiosParameterBlock(std::span<const uint8_t, kSectorSize> bootSector) {
  // The fixed-extent subspan is bytes 11-35 of the sector, and its bounds are checked at compile
  // time.
  return ParseBiosParameterBlock(bootSector.subspan<kBpbOffset, kBpbSize>());
}

// Unlike the BPB's offsets, these count from the sector's start, and the reserved bytes 52-63 and
// 65 are skipped. Label and type are copied raw, 11 and 8 bytes, with no trimming of padding.
Fat32Extension ReadFat32Extension(std::span<const uint8_t, kSectorSize> s) {
  Fat32Extension x;
  x.sectorsPerFat = ReadLe32(s, fat32::SectorsPerFat);
  x.flags = ReadLe16(s, fat32::Flags);
  x.version = ReadLe16(s, fat32::Version);
  x.rootCluster = ReadLe32(s, fat32::RootCluster);
  x.fsInfoSector = ReadLe16(s, fat32::FsInfoSector);
  x.backupBootSector = ReadLe16(s, fat32::BackupBootSector);
  x.driveNumber = s[fat32::DriveNumber];
  x.bootSignature = s[fat32::BootSignature];
  x.volumeId = ReadLe32(s, fat32::VolumeId);
  std::copy_n(s.begin() + fat32::Label, kVolumeLabelSize, x.label.begin());
  std::copy_n(s.begin() + fat32::FileSystemType, kFileSystemTypeSize, x.fileSystemType.begin());
  return x;
}

// Writes the same fields at the same offsets that ReadFat32Extension reads. An extension that is
// read and written back unchanged therefore leaves every byte of the sector as it was.
void WriteFat32Extension(std::span<uint8_t, kSectorSize> s, const Fat32Extension& x) {
  WriteLe32(s, fat32::SectorsPerFat, x.sectorsPerFat);
  WriteLe16(s, fat32::Flags, x.flags);
  WriteLe16(s, fat32::Version, x.version);
  WriteLe32(s, fat32::RootCluster, x.rootCluster);
  WriteLe16(s, fat32::FsInfoSector, x.fsInfoSector);
  WriteLe16(s, fat32::BackupBootSector, x.backupBootSector);
  s[fat32::DriveNumber] = x.driveNumber;
  s[fat32::BootSignature] = x.bootSignature;
  WriteLe32(s, fat32::VolumeId, x.volumeId);
  std::copy(x.label.begin(), x.label.end(), s.begin() + fat32::Label);
  std::copy(x.fileSystemType.begin(), x.fileSystemType.end(), s.begin() + fat32::FileSystemType);
}

}  // namespace qmx::layout
