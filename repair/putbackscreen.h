// The searches' offers to put a find back: the questions, the table shown
// before anything is written, and the write through the BIOS (so the disk's
// undo journal keeps what was there). The decisions are repair/putback.h's.
#pragma once

#include <cstdint>
#include <span>

#include "layout/sector.h"
#include "repair/putback.h"
#include "repair/repair.h"

namespace qmx::repair {

// The disk of drive 80h as the put-back decisions see it, read quietly.
[[nodiscard]] PutBackDisk PutBackDiskOf(Repair& repair);

// "Find BR" at a find: the partition added to the table (or the extended
// partition's lost first record rebuilt) after the user agrees twice.
void OfferBootSectorPutBack(Repair& repair, uint64_t lba,
                            std::span<const uint8_t, layout::kSectorSize> bootSector);
// "Find XPBR" at a find: an extended entry for the found chain.
void OfferExtendedPutBack(Repair& repair, uint64_t lba);
// "Look for MBR" at a find: the copy made the MBR, unless it is the MBR already.
void OfferMbrCopy(Repair& repair, std::span<const uint8_t, layout::kSectorSize> copy);

}  // namespace qmx::repair
