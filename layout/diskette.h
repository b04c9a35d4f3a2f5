// The standard diskette formats, 160K to 2.88M: their shape and the
// parameter block DOS gives a diskette of each when it formats one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/bootsector.h"
#include "layout/sector.h"

namespace qmx::layout {

struct DisketteFormat {
  uint32_t bytes;
  int cylinders;
  int heads;
  int sectorsPerTrack;
  // The parameter block's values (512-byte sectors, one reserved sector,
  // two FATs, no hidden sectors).
  uint8_t sectorsPerCluster;
  uint16_t rootEntries;
  uint8_t media;
  uint16_t sectorsPerFat;

  constexpr uint32_t Sectors() const { return bytes / kSectorSize; }
};

inline constexpr DisketteFormat kDisketteFormats[] = {
    {163840, 40, 1, 8, 1, 64, 0xFE, 1},     // 160K
    {184320, 40, 1, 9, 1, 64, 0xFC, 2},     // 180K
    {327680, 40, 2, 8, 2, 112, 0xFF, 1},    // 320K
    {368640, 40, 2, 9, 2, 112, 0xFD, 2},    // 360K
    {737280, 80, 2, 9, 2, 112, 0xF9, 3},    // 720K
    {1228800, 80, 2, 15, 1, 224, 0xF9, 7},  // 1.2M
    {1474560, 80, 2, 18, 1, 224, 0xF0, 9},  // 1.44M
    {2949120, 80, 2, 36, 2, 240, 0xF0, 9},  // 2.88M
};

constexpr bool FormatsAreWholeCylinders() {
  for (const DisketteFormat& f : kDisketteFormats)
    if (uint64_t(f.cylinders) * uint64_t(f.heads) * uint64_t(f.sectorsPerTrack) * kSectorSize !=
        f.bytes)
      return false;
  return true;
}
static_assert(FormatsAreWholeCylinders());

// The format of exactly `bytes`, or null.
const DisketteFormat* DisketteFormatOfSize(uint64_t bytes);
// The smallest format that holds `bytes`, or null when none does.
const DisketteFormat* SmallestDisketteFormatHolding(uint64_t bytes);
// The format of a shape, or null.
const DisketteFormat* DisketteFormatOfShape(int cylinders, int heads, int sectorsPerTrack);
// The parameter block of a freshly formatted diskette of the format.
BiosParameterBlock DisketteParameterBlock(const DisketteFormat& format);

// The BIOS drive type (INT 13h function 08h, BL) of a drive that takes
// diskettes of this shape: 1 360K, 2 1.2M, 3 720K, 4 1.44M, 6 2.88M.
constexpr uint8_t DisketteDriveType(int cylinders, int sectorsPerTrack) {
  if (sectorsPerTrack <= 9) return cylinders <= 42 ? 1 : 3;
  if (sectorsPerTrack <= 15) return 2;
  if (sectorsPerTrack <= 21) return 4;
  return 6;
}

}  // namespace qmx::layout
