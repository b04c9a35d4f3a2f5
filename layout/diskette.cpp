/*
 * Looks up the table of standard diskette formats by exact byte size, by the smallest size that
 * fits, or by cylinder, head and sector shape, and builds the parameter block DOS writes for a
 * format. Each lookup returns a pointer into the table, or null when no entry matches.
 */
#include "layout/diskette.h"

namespace qmx::layout {

const DisketteFormat* DisketteFormatOfSize(uint64_t bytes) {
  for (const DisketteFormat& f : kDisketteFormats)
    if (f.bytes == bytes) return &f;
  return nullptr;
}

const DisketteFormat* SmallestDisketteFormatHolding(uint64_t bytes) {
  // The table is ordered by ascending size, so the first entry that is large enough is the
  // smallest. For example, 400000 bytes skips 368640 and picks 737280 (720K).
  for (const DisketteFormat& f : kDisketteFormats)
    if (f.bytes >= bytes) return &f;
  return nullptr;
}

const DisketteFormat* DisketteFormatOfShape(int cylinders, int heads, int sectorsPerTrack) {
  for (const DisketteFormat& f : kDisketteFormats)
    if (f.cylinders == cylinders && f.heads == heads && f.sectorsPerTrack == sectorsPerTrack)
      return &f;
  return nullptr;
}

BiosParameterBlock DisketteParameterBlock(const DisketteFormat& f) {
  BiosParameterBlock b;
  b.bytesPerSector = kSectorSize;
  b.sectorsPerCluster = f.sectorsPerCluster;
  b.reservedSectors = 1;
  b.fatCount = 2;
  b.rootEntries = f.rootEntries;
  // The largest format has 2949120 / 512 = 5760 sectors, which fits 16 bits.
  b.totalSectors = static_cast<uint16_t>(f.Sectors());
  b.mediaDescriptor = f.media;
  b.sectorsPerFat = f.sectorsPerFat;
  b.sectorsPerTrack = static_cast<uint16_t>(f.sectorsPerTrack);
  b.heads = static_cast<uint16_t>(f.heads);
  return b;
}

}  // namespace qmx::layout
