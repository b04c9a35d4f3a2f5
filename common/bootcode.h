// The two boot sectors the programs write to disks, assembled from
// common/bootcode/*.asm at build time.
#pragma once

#include <cstdint>
#include <span>

#include "layout/sector.h"

namespace qmx::common {

// The clean master boot record: boot code in bytes 0-445, an empty partition
// table and the 55h AAh signature. BuildCleanMbr fills in a disk's table.
std::span<const uint8_t, layout::kSectorSize> CleanMbrImage();

// The non-system diskette boot sector, with the parameter block of a 360 KB
// diskette at offset 11 that BuildFloppyBootSector replaces.
std::span<const uint8_t, layout::kSectorSize> FloppyBootImage();

}  // namespace qmx::common
