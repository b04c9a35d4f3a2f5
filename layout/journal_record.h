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
// A journal begun by this build starts with one header of the same size
// that names the disk image the journal belongs to, so that a journal
// copied or renamed beside another image is not applied to it. A journal
// begun by an older build has no header: its first record is a sector's.
//
//   offset size
//      0     4  magic "QMXI"
//      4     2  format version, 1
//      6     1  what the image is: 0 a file, 1 a block device
//      7     1  0
//      8     8  the host's device number: of the file system holding the
//               file, or of the block device itself
//     16     8  the file's inode number (0 for a block device)
//     24     8  the image's size in bytes when the journal was begun
//     32   516  0
//    548     4  CRC-32 of bytes 0-547 of the header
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

inline constexpr uint16_t kJournalHeaderVersion = 1;

namespace journal_header {
inline constexpr size_t Magic = 0;
inline constexpr size_t Version = 4;
inline constexpr size_t Kind = 6;
inline constexpr size_t Reserved = 7;
inline constexpr size_t Device = 8;
inline constexpr size_t Inode = 16;
inline constexpr size_t Bytes = 24;
inline constexpr size_t Zero = 32;
inline constexpr size_t Crc = 548;
static_assert(Magic + 4 == Version && Version + 2 == Kind && Kind + 1 == Reserved &&
              Reserved + 1 == Device && Device + 8 == Inode && Inode + 8 == Bytes &&
              Bytes + 8 == Zero && Crc + 4 == kJournalRecordSize);
}  // namespace journal_header

}  // namespace qmx::layout
