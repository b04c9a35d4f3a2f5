// The master boot record actions of the partition record menu and the boot
// record display, with the screens they share with the searches: the MBR and
// sector dumps, the partition table and the BIOS parameter block.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/bootrec.h"
#include "layout/sector.h"
#include "repair/repair.h"

namespace qmx::repair {

// The 64 bytes of the partition table (offsets 446-509) and the 75 bytes
// from offset 437 to the end (the table, the signature and the 9 bytes in
// front of the table), which a disk with secured partitions keeps.
inline constexpr size_t kTableBlockOffset = layout::kPartitionTableOffset;
inline constexpr size_t kTableBlockSize = 64;
inline constexpr size_t kTransferBlockOffset = 437;
inline constexpr size_t kTransferBlockSize = 75;

// Full-screen screens; each waits for a key and closes its window.
// The sector in hex and characters with the partition table in yellow (in colour).
void ShowMbrDump(Repair& repair, std::span<const uint8_t, layout::kSectorSize> mbr,
                 std::string_view title);
void ShowSectorDump(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);
// The four entries of a 64-byte partition table.
void ShowPartitionTable(Repair& repair, std::span<const uint8_t, kTableBlockSize> table);
// The parameter block of a boot sector.
void ShowBpb(Repair& repair, std::span<const uint8_t, layout::kSectorSize> bootSector);

// True when the first sector of the entry's partition, read through
// TransferSectors, passes the hard disk boot sector test (false when unreadable).
[[nodiscard]] bool ActiveBootSectorPasses(Repair& repair, const layout::PartitionEntry& entry);
// True when the record is valid under the repair rules over this disk.
bool IsValidMbr(Repair& repair, std::span<const uint8_t, layout::kSectorSize> mbr);

// The new master boot record of "Construct new MBR": the clean code with
// the current table block, or with its transfer block on a disk with
// secured partitions (specialPartitionFlag 55h).
void BuildNewMbr(const Repair& repair, std::span<const uint8_t, layout::kSectorSize> current,
                 std::span<uint8_t, layout::kSectorSize> out);

// The file image of "Make MBR": the current table block, or the transfer
// block on a disk with secured partitions, put into the file's image.
void MergeCurrentTable(const Repair& repair, std::span<const uint8_t, layout::kSectorSize> current,
                       std::span<uint8_t, layout::kSectorSize> file);

// The menu actions.
void ShowCurrentMbr(Repair& repair);
void BackupCurrentMbr(Repair& repair);
void ReplaceCurrentMbr(Repair& repair);
void ConstructNewMbr(Repair& repair);
void MakeMbr(Repair& repair);
void DisplayCurrentBr(Repair& repair);

}  // namespace qmx::repair
