// A fresh boot sector for a diskette: the non-system boot code with the
// diskette's own parameter block, which removes a boot sector virus. The
// fresh sector loads no system, so a bootable diskette gets a warning.
#pragma once

#include <cstdint>
#include <span>

#include "repair/repair.h"

namespace qmx::repair {

// The diskette drive to work on: A: without asking on a machine with one
// drive, else typed by the user. 0 with `drive` set (0 A:, 1 B:), -1 abandoned.
[[nodiscard]] int AskDisketteDrive(Repair& repair, int16_t& drive);
// The question, the new sector built and written. 0 written or declined, -1 failed.
[[nodiscard]] int RefreshFloppyBootSector(Repair& repair, int drive);
// True when the first root directory sector of the diskette names a system
// file starting at cluster 2 (deleted, "." and never-used entries are passed
// over); false when not, and when that sector cannot be read (there is then
// nothing to warn about). `bpb` is the diskette's parameter block.
bool IsSystemDiskette(Repair& repair, int drive, std::span<const uint8_t, 25> bpb);

// The menu action "Ravelize floppy BR".
void RavelizeFloppyBr(Repair& repair);

}  // namespace qmx::repair
