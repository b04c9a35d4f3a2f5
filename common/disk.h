// Physical sector addresses and disk shapes of BIOS disks, and the packed
// cylinder/sector word in which INT 13h takes (in CX) and partition entries
// store a cylinder and sector.
#pragma once

#include <cstdint>

namespace qmx::common {

// One physical sector of a BIOS disk.
struct SectorAddress {
  uint8_t drive = 0;      // 00h, 01h diskettes; 80h first hard disk
  uint16_t head = 0;      // from 0
  uint16_t cylinder = 0;  // from 0, at most 1023
  uint16_t sector = 1;    // from 1, at most 63
  friend bool operator==(const SectorAddress&, const SectorAddress&) = default;
};

// The shape of a hard disk as INT 13h function 08h reports it.
struct DiskGeometry {
  int16_t maxHead = 0;          // highest head number; heads = maxHead + 1
  int16_t cylinders = 0;        // highest cylinder number plus one
  int16_t sectorsPerTrack = 0;  // highest sector number (sectors count from 1)
  friend bool operator==(const DiskGeometry&, const DiskGeometry&) = default;
};

// Packed word: bits 0-5 sector, bits 6-7 cylinder bits 8-9, bits 8-15
// cylinder bits 0-7.
uint16_t CylinderOf(uint16_t cylSec);  // 0-1023
uint16_t SectorOf(uint16_t cylSec);    // 0-63
// Bits that do not fit (cylinder above 1023, sector above 63) are dropped.
uint16_t PackCylinderSector(uint16_t cylinder, uint16_t sector);

}  // namespace qmx::common
