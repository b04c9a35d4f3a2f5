// The record of the undo journal (pc/journal.h): the old contents of one
// overwritten sector with where it was and when. qmx-undo reads journals
// written by any earlier build, so these offsets never move.
//
//   offset size
//      0     4  magic "QMXU"
//      4     2  format version, 1
//      6     1  BIOS drive number
//      7     1  0
//      8     2  cylinder
//     10     2  head
//     12     2  sector (from 1)
//     14     2  0
//     16     8  LBA: the sector's number from the start of the image
//     24     8  time of the write, seconds since 1970-01-01 UTC
//     32     4  CRC-32 of the 512 bytes the write put there
//     36   512  the sector's contents before the write
//    548     4  CRC-32 of bytes 0-547 of the record
//
// Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/sector.h"

namespace qmx::layout {

inline constexpr size_t kJournalRecordSize = 552;
inline constexpr uint16_t kJournalVersion = 1;

namespace journal {
inline constexpr size_t Magic = 0;
inline constexpr size_t Version = 4;
inline constexpr size_t Drive = 6;
inline constexpr size_t Reserved = 7;
inline constexpr size_t Cylinder = 8;
inline constexpr size_t Head = 10;
inline constexpr size_t Sector = 12;
inline constexpr size_t Reserved2 = 14;
inline constexpr size_t Lba = 16;
inline constexpr size_t Time = 24;
inline constexpr size_t NewCrc = 32;
inline constexpr size_t Old = 36;
inline constexpr size_t Crc = 548;
static_assert(Magic + 4 == Version && Version + 2 == Drive && Drive + 1 == Reserved &&
              Reserved + 1 == Cylinder);
static_assert(Cylinder + 2 == Head && Head + 2 == Sector && Sector + 2 == Reserved2 &&
              Reserved2 + 2 == Lba);
static_assert(Lba + 8 == Time && Time + 8 == NewCrc && NewCrc + 4 == Old);
static_assert(Old + kSectorSize == Crc && Crc + 4 == kJournalRecordSize);
}  // namespace journal

}  // namespace qmx::layout
