// The sector tools of drive 80h: the location entry they share, stepping to
// the previous or next sector, the hex-and-text dump, the display and the
// editor, and the sector utilities (copy to and from a file, move, zero
// out) with the disk parameters.
#pragma once

#include <cstdint>
#include <span>

#include "layout/sector.h"
#include "repair/repair.h"

namespace qmx::repair {

// What the location entry came to.
enum class LocationEntry {
  Given,      // `location` and `lastLocation` hold it
  Invalid,    // a value out of range, or the window could not open
  Abandoned,  // a field was left with ESC or an extended key
};
// "[ LOCATION ]": head, cylinder and sector, each defaulting to `lastLocation`.
[[nodiscard]] LocationEntry EnterLocation(Repair& repair, Location& location);

// One sector back (`previous` 1, PgUp) or on (0, PgDn): sectors first, then
// heads, then cylinders. 0 with `location` and `lastLocation` moved; -1 with
// an error beep at the first or the last sector (nothing moved).
[[nodiscard]] int StepLocation(Repair& repair, Location& location, int previous);

// The 512 bytes in rows 1-21 of the current window: 25 bytes a row, their hex
// digits in columns 1-50 and their characters ("." for any but 32-126) in
// columns 53-77; row 21 holds the last 12.
void DumpSector(Tui& tui, std::span<const uint8_t, layout::kSectorSize> sector);

// CRC-16/ARC (reflected polynomial A001h, start 0, no final inversion).
uint16_t Crc16(std::span<const uint8_t> bytes);

// The actions of the utilities menu.
void DisplaySector(Repair& repair);
void EditSector(Repair& repair);
void CopySectorToFile(Repair& repair);
void WriteFileToSector(Repair& repair);
void MoveSector(Repair& repair);
void ZeroOutSector(Repair& repair);
void ShowDiskParameters(Repair& repair);

}  // namespace qmx::repair
