// Putting back what the searches find: a partition whose boot sector "Find
// BR" found, an extended partition whose first record "Find XPBR" found, the
// lost first record of an extended partition. Everything here decides on
// sectors in memory; the screens read the disk, ask and write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/disk.h"
#include "layout/bootsector.h"
#include "layout/sector.h"

namespace qmx::repair {

using SectorImage = std::array<uint8_t, layout::kSectorSize>;

// Reads sector `lba` of the disk into `out`; false when it cannot.
using SectorSource = std::function<bool(uint64_t lba, SectorImage& out)>;

// The disk a put-back is judged against.
struct PutBackDisk {
  common::DiskGeometry geometry;
  uint64_t sectors = 0;  // every sector the disk holds
  SectorSource read;
};

// What can be put back: a new sector for `lba` (the MBR at 0, or the first
// record of an extended partition), or the one-line reason it cannot be.
struct PutBack {
  bool possible = false;
  std::string reason;
  uint64_t lba = 0;
  SectorImage sector{};
};

// The cylinder, head and sector fields of an entry from its start and size
// under the geometry; past cylinder 1023 they hold the largest address.
void SetEntryAddresses(layout::PartitionEntry& entry, uint64_t firstLba,
                       const common::DiskGeometry& geometry);

// True when sector `lba` lies past what C/H/S addresses reach.
[[nodiscard]] bool PastChsReach(uint64_t lba, const common::DiskGeometry& geometry);

// The partition type a boot sector's parameter block asks for, for a
// partition from `start` to `end` (its last sector): 01h FAT12, 04h or 06h
// FAT16, 0Bh or 0Ch FAT32.
[[nodiscard]] uint8_t FatPartitionType(std::span<const uint8_t, layout::kSectorSize> bootSector,
                                       uint64_t start, uint64_t end,
                                       const common::DiskGeometry& geometry);

// A record that looks like one of an extended partition's chain: signature,
// a drive in its first entry, a link or nothing in its second, the rest empty.
[[nodiscard]] bool LooksLikeExtendedRecord(std::span<const uint8_t, layout::kSectorSize> sector);

// "Find BR" found `bootSector` at `findLba`: the MBR with the partition added,
// or, for a find inside an extended partition whose first record is lost,
// that record rebuilt.
[[nodiscard]] PutBack PutBackBootSector(std::span<const uint8_t, layout::kSectorSize> mbr,
                                        uint64_t findLba,
                                        std::span<const uint8_t, layout::kSectorSize> bootSector,
                                        const PutBackDisk& disk);

// "Find XPBR" found an extended record at `findLba`: the MBR with an extended
// entry from the find to the end of the chain's last drive.
[[nodiscard]] PutBack PutBackExtended(std::span<const uint8_t, layout::kSectorSize> mbr,
                                      uint64_t findLba, const PutBackDisk& disk);

// The sector after the last logical drive of the chain starting at
// `firstRecord` (links followed while they stay on the disk and go forward),
// or nothing when the first record holds no drive.
[[nodiscard]] std::optional<uint64_t> ChainEnd(uint64_t firstRecord, const PutBackDisk& disk);

}  // namespace qmx::repair
