// The first sector of a disk and of a DOS volume: the master boot record
// with its partition table, and the DOS boot sector with its BIOS parameter
// block. Every offset that the PC's firmware, DOS and other systems rely on
// is fixed here once and checked against the sector's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/sector.h"

namespace qmx::layout {

// ---- Master boot record -----------------------------------------------------

// The 32-bit disk signature and the word after it (systems name partitions
// by the signature, so a rebuilt record keeps them).
inline constexpr size_t kDiskSignatureOffset = 440;
inline constexpr size_t kDiskSignatureSize = 6;
inline constexpr size_t kPartitionTableOffset = 446;
inline constexpr size_t kPartitionEntrySize = 16;
inline constexpr int kPartitionEntryCount = 4;
// Bytes 55h AAh: the BIOS boots a sector only with them.
inline constexpr size_t kBootSignatureOffset = 510;

static_assert(kDiskSignatureOffset + kDiskSignatureSize == kPartitionTableOffset);
static_assert(kPartitionTableOffset + kPartitionEntryCount * kPartitionEntrySize ==
              kBootSignatureOffset);
static_assert(kBootSignatureOffset + 2 == kSectorSize);

inline constexpr uint8_t kStatusActive = 0x80;
inline constexpr uint8_t kStatusInactive = 0x00;

// Fields of a partition entry, from the entry's start.
namespace entry {
inline constexpr size_t Status = 0;
inline constexpr size_t StartHead = 1;
inline constexpr size_t StartCylSec = 2;  // packed word (layout/sector.h)
inline constexpr size_t Type = 4;
inline constexpr size_t EndHead = 5;
inline constexpr size_t EndCylSec = 6;
inline constexpr size_t Start = 8;     // 32-bit LBA of the first sector
inline constexpr size_t Sectors = 12;  // 32-bit count
static_assert(StartCylSec + 2 == Type && EndCylSec + 2 == Start && Start + 4 == Sectors);
static_assert(Sectors + 4 == kPartitionEntrySize);
}  // namespace entry

// One 16-byte entry of a partition table.
struct PartitionEntry {
  uint8_t status = 0;  // 80h active, 00h inactive, anything else invalid
  uint8_t startHead = 0;
  uint16_t startCylSec = 0;  // packed cylinder/sector word of the first sector
  uint8_t type = 0;          // 00h: unused entry
  uint8_t endHead = 0;
  uint16_t endCylSec = 0;  // packed cylinder/sector word of the last sector
  uint32_t rba = 0;        // first sector, counted from the start of the disk
  uint32_t total = 0;      // sectors in the partition
  friend bool operator==(const PartitionEntry&, const PartitionEntry&) = default;
};

PartitionEntry ParsePartitionEntry(std::span<const uint8_t, kPartitionEntrySize> bytes);
void StorePartitionEntry(const PartitionEntry& entry,
                         std::span<uint8_t, kPartitionEntrySize> bytes);
// Entry `index` (0-3) of the partition table of a master boot record (or of an
// extended partition record, which has the same layout).
PartitionEntry ReadPartitionEntry(std::span<const uint8_t, kSectorSize> sector, int index);
void WritePartitionEntry(std::span<uint8_t, kSectorSize> sector, int index,
                         const PartitionEntry& entry);

bool HasBootSignature(std::span<const uint8_t, kSectorSize> sector);

// ---- DOS boot sector --------------------------------------------------------

// A boot sector starts with a jump over its parameter block (EBh short, E9h near).
inline bool StartsWithJump(std::span<const uint8_t> sector) {
  return !sector.empty() && (sector[0] == 0xEB || sector[0] == 0xE9);
}

// The BIOS parameter block: 25 bytes at offset 11, as DOS 3.31 left it and
// as IOCTL 440Dh hands it out.
inline constexpr size_t kBpbOffset = 11;
inline constexpr size_t kBpbSize = 25;

// Fields of the block, from the block's start (sector offset minus 11).
namespace bpb {
inline constexpr size_t BytesPerSector = 0;
inline constexpr size_t SectorsPerCluster = 2;
inline constexpr size_t ReservedSectors = 3;
inline constexpr size_t FatCount = 5;
inline constexpr size_t RootEntries = 6;
inline constexpr size_t TotalSectors = 8;
inline constexpr size_t Media = 10;
inline constexpr size_t SectorsPerFat = 11;
inline constexpr size_t SectorsPerTrack = 13;
inline constexpr size_t Heads = 15;
inline constexpr size_t HiddenSectors = 17;
inline constexpr size_t TotalSectorsLarge = 21;
static_assert(SectorsPerCluster + 1 == ReservedSectors && FatCount + 1 == RootEntries &&
              Media + 1 == SectorsPerFat);
static_assert(TotalSectorsLarge + 4 == kBpbSize);
// In the sector: bytes per sector at 11, the geometry at 24 and 26, the large count at 32.
static_assert(kBpbOffset + SectorsPerTrack == 24 && kBpbOffset + Heads == 26 &&
              kBpbOffset + TotalSectorsLarge == 32);
}  // namespace bpb

struct BiosParameterBlock {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;  // sectors before the first FAT
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectors = 0;    // 0 when totalSectorsLarge counts them
  uint8_t mediaDescriptor = 0;  // F8h hard disk, F0h-FFh diskettes
  uint16_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  uint32_t totalSectorsLarge = 0;
  // The volume's sectors, from whichever count holds them.
  uint32_t Sectors() const { return totalSectors != 0 ? totalSectors : totalSectorsLarge; }
  friend bool operator==(const BiosParameterBlock&, const BiosParameterBlock&) = default;
};

// A FAT volume's logical sector: 512 bytes as DOS writes it, or 1024, 2048
// or 4096 (mkfs.fat -S, some MO and CD-sized media), each then N of the
// disk's 512-byte sectors.
inline constexpr bool IsFatSectorSize(uint32_t bytes) {
  return bytes == kSectorSize || bytes == 2 * kSectorSize || bytes == 4 * kSectorSize ||
         bytes == 8 * kSectorSize;
}

BiosParameterBlock ParseBiosParameterBlock(std::span<const uint8_t, kBpbSize> bytes);
void StoreBiosParameterBlock(const BiosParameterBlock& bpb, std::span<uint8_t, kBpbSize> bytes);
// The parameter block of a DOS boot sector (its bytes 11-35).
BiosParameterBlock ReadBiosParameterBlock(std::span<const uint8_t, kSectorSize> bootSector);

// ---- Names a boot sector carries -------------------------------------------

// The name of the system that formatted the volume, in front of the BPB.
inline constexpr size_t kOemNameOffset = 3;
inline constexpr size_t kOemNameSize = 8;
static_assert(kOemNameOffset + kOemNameSize == kBpbOffset);

// A FAT12 or FAT16 boot sector's fields after the parameter block: with the
// boot signature 29h (kExtendedBootSignature, below) the volume id, label
// and type are there.
namespace fat16 {
inline constexpr size_t DriveNumber = 36;
inline constexpr size_t Reserved = 37;
inline constexpr size_t BootSignature = 38;
inline constexpr size_t VolumeId = 39;  // 32-bit
inline constexpr size_t Label = 43;
inline constexpr size_t FileSystemType = 54;  // "FAT12   " or "FAT16   ", for people only
static_assert(DriveNumber == kBpbOffset + kBpbSize);
static_assert(DriveNumber + 1 == Reserved && Reserved + 1 == BootSignature &&
              BootSignature + 1 == VolumeId && VolumeId + 4 == Label);
static_assert(Label + 11 == FileSystemType && FileSystemType + 8 == 62);
}  // namespace fat16

// ---- FAT32 boot sector ------------------------------------------------------

// A FAT32 volume's boot sector goes on after the parameter block with the
// fields FAT32 added. Its 16-bit FAT size and root entry count are 0, which
// is how a reader tells the two kinds apart.
inline constexpr size_t kFat32ExtensionSize = 54;
inline constexpr size_t kVolumeLabelSize = 11;
inline constexpr size_t kFileSystemTypeSize = 8;
// The boot signature 29h says the volume id, label and type that follow are there.
inline constexpr uint8_t kExtendedBootSignature = 0x29;

// Fields of the extension, from the sector's start.
namespace fat32 {
inline constexpr size_t SectorsPerFat = 36;  // 32-bit, of one FAT
inline constexpr size_t Flags = 40;          // which FAT is used when they are not mirrored
inline constexpr size_t Version = 42;
inline constexpr size_t RootCluster = 44;   // 32-bit
inline constexpr size_t FsInfoSector = 48;  // in the reserved sectors (layout/fsinfo.h)
inline constexpr size_t BackupBootSector = 50;
inline constexpr size_t Reserved = 52;  // 12 bytes
inline constexpr size_t DriveNumber = 64;
inline constexpr size_t Reserved2 = 65;
inline constexpr size_t BootSignature = 66;
inline constexpr size_t VolumeId = 67;  // 32-bit
inline constexpr size_t Label = 71;
inline constexpr size_t FileSystemType = 82;  // "FAT32   ", for people only
static_assert(SectorsPerFat == kBpbOffset + kBpbSize);
static_assert(SectorsPerFat + 4 == Flags && Flags + 2 == Version && Version + 2 == RootCluster);
static_assert(RootCluster + 4 == FsInfoSector && FsInfoSector + 2 == BackupBootSector &&
              BackupBootSector + 2 == Reserved);
static_assert(Reserved + 12 == DriveNumber && DriveNumber + 1 == Reserved2 &&
              Reserved2 + 1 == BootSignature);
static_assert(BootSignature + 1 == VolumeId && VolumeId + 4 == Label &&
              Label + kVolumeLabelSize == FileSystemType);
static_assert(FileSystemType + kFileSystemTypeSize == SectorsPerFat + kFat32ExtensionSize);
}  // namespace fat32

struct Fat32Extension {
  uint32_t sectorsPerFat = 0;
  uint16_t flags = 0;
  uint16_t version = 0;
  uint32_t rootCluster = 0;   // the root directory's first cluster
  uint16_t fsInfoSector = 0;  // from the volume's start, among the reserved sectors
  uint16_t backupBootSector = 0;
  uint8_t driveNumber = 0;    // the BIOS drive, 80h for the first hard disk
  uint8_t bootSignature = 0;  // 29h when the three fields after it are there
  uint32_t volumeId = 0;
  std::array<uint8_t, kVolumeLabelSize> label{};
  std::array<uint8_t, kFileSystemTypeSize> fileSystemType{};
  friend bool operator==(const Fat32Extension&, const Fat32Extension&) = default;
};

// The FAT32 fields of a boot sector, read whether or not the volume is
// FAT32; the parameter block says which it is. Writing leaves the reserved
// bytes as they are.
Fat32Extension ReadFat32Extension(std::span<const uint8_t, kSectorSize> bootSector);
void WriteFat32Extension(std::span<uint8_t, kSectorSize> bootSector,
                         const Fat32Extension& extension);

}  // namespace qmx::layout
