// The sector and its address on a BIOS disk: cylinder, head and sector as
// INT 13h takes them, the linear block address (LBA) counted from the start
// of the disk, and the packed cylinder/sector word in which INT 13h takes
// (in CX) and partition entries store a cylinder and sector.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmx::layout {

inline constexpr size_t kSectorSize = 512;

// What the registers of INT 13h can carry: 10 bits of cylinder, 8 of head,
// 6 of sector (counted from 1).
inline constexpr int kMaxCylinders = 1024;
inline constexpr int kMaxHeads = 256;
inline constexpr int kMaxSectorsPerTrack = 63;

struct Chs {
  int cylinder = 0;
  int head = 0;
  int sector = 1;  // from 1
  friend constexpr bool operator==(const Chs&, const Chs&) = default;
};

// Sectors are numbered along a track, then through the heads of a cylinder,
// then cylinder by cylinder.
constexpr uint64_t LbaOf(const Chs& at, int heads, int sectorsPerTrack) {
  return (uint64_t(at.cylinder) * uint64_t(heads) + uint64_t(at.head)) * uint64_t(sectorsPerTrack) +
         uint64_t(at.sector - 1);
}

constexpr Chs ChsOf(uint64_t lba, int heads, int sectorsPerTrack) {
  const uint64_t perCylinder = uint64_t(heads) * uint64_t(sectorsPerTrack);
  return {static_cast<int>(lba / perCylinder),
          static_cast<int>(lba / uint64_t(sectorsPerTrack) % uint64_t(heads)),
          static_cast<int>(lba % uint64_t(sectorsPerTrack) + 1)};
}

// Packed word: bits 0-5 sector, bits 6-7 cylinder bits 8-9, bits 8-15
// cylinder bits 0-7.
constexpr uint16_t CylinderOf(uint16_t cylSec) {
  return static_cast<uint16_t>((cylSec >> 8) | ((cylSec & 0x00C0) << 2));
}
constexpr uint16_t SectorOf(uint16_t cylSec) {
  return cylSec & 0x003F;
}
// Bits that do not fit (cylinder above 1023, sector above 63) are dropped.
constexpr uint16_t PackCylinderSector(uint16_t cylinder, uint16_t sector) {
  const unsigned low = (sector & 0x3Fu) | ((cylinder >> 2) & 0xC0u);
  const unsigned high = cylinder & 0xFFu;
  return static_cast<uint16_t>(low | (high << 8));
}

static_assert(LbaOf({0, 1, 1}, 255, 63) == 63);
static_assert(ChsOf(16065, 255, 63) == Chs{1, 0, 1});
static_assert(ChsOf(LbaOf({1023, 254, 63}, 255, 63), 255, 63) == Chs{1023, 254, 63});
static_assert(PackCylinderSector(1023, 63) == 0xFFFF && CylinderOf(0xFFFF) == 1023 &&
              SectorOf(0xFFFF) == 63);
static_assert(PackCylinderSector(0x2A5, 9) == 0xA589);

}  // namespace qmx::layout
