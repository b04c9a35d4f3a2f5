// The first sector of a disk and of a DOS volume: the master boot record
// with its partition table, and the DOS boot sector with its BIOS parameter
// block. Every offset that the PC's firmware, DOS and other systems rely on
// is fixed here once and checked against the sector's size.
#pragma once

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
static_assert(kPartitionTableOffset + kPartitionEntryCount * kPartitionEntrySize == kBootSignatureOffset);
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
inline constexpr size_t Start = 8;    // 32-bit LBA of the first sector
inline constexpr size_t Sectors = 12;  // 32-bit count
static_assert(StartCylSec + 2 == Type && EndCylSec + 2 == Start && Start + 4 == Sectors);
static_assert(Sectors + 4 == kPartitionEntrySize);
}  // namespace entry

// One 16-byte entry of a partition table.
struct PartitionEntry {
  uint8_t status = 0;         // 80h active, 00h inactive, anything else invalid
  uint8_t startHead = 0;
  uint16_t startCylSec = 0;   // packed cylinder/sector word of the first sector
  uint8_t type = 0;           // 00h: unused entry
  uint8_t endHead = 0;
  uint16_t endCylSec = 0;     // packed cylinder/sector word of the last sector
  uint32_t rba = 0;           // first sector, counted from the start of the disk
  uint32_t total = 0;         // sectors in the partition
  friend bool operator==(const PartitionEntry&, const PartitionEntry&) = default;
};

PartitionEntry ParsePartitionEntry(std::span<const uint8_t, kPartitionEntrySize> bytes);
void StorePartitionEntry(const PartitionEntry& entry, std::span<uint8_t, kPartitionEntrySize> bytes);
// Entry `index` (0-3) of the partition table of a master boot record (or of an
// extended partition record, which has the same layout).
PartitionEntry ReadPartitionEntry(std::span<const uint8_t, kSectorSize> sector, int index);
void WritePartitionEntry(std::span<uint8_t, kSectorSize> sector, int index, const PartitionEntry& entry);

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
static_assert(SectorsPerCluster + 1 == ReservedSectors && FatCount + 1 == RootEntries && Media + 1 == SectorsPerFat);
static_assert(TotalSectorsLarge + 4 == kBpbSize);
// In the sector: bytes per sector at 11, the geometry at 24 and 26, the large count at 32.
static_assert(kBpbOffset + SectorsPerTrack == 24 && kBpbOffset + Heads == 26 && kBpbOffset + TotalSectorsLarge == 32);
}  // namespace bpb

struct BiosParameterBlock {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;  // sectors before the first FAT
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectors = 0;     // 0 when totalSectorsLarge counts them
  uint8_t mediaDescriptor = 0;   // F8h hard disk, F0h-FFh diskettes
  uint16_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  uint32_t totalSectorsLarge = 0;
  // The volume's sectors, from whichever count holds them.
  uint32_t Sectors() const { return totalSectors != 0 ? totalSectors : totalSectorsLarge; }
  friend bool operator==(const BiosParameterBlock&, const BiosParameterBlock&) = default;
};

BiosParameterBlock ParseBiosParameterBlock(std::span<const uint8_t, kBpbSize> bytes);
void StoreBiosParameterBlock(const BiosParameterBlock& bpb, std::span<uint8_t, kBpbSize> bytes);
// The parameter block of a DOS boot sector (its bytes 11-35).
BiosParameterBlock ReadBiosParameterBlock(std::span<const uint8_t, kSectorSize> bootSector);

}  // namespace qmx::layout
