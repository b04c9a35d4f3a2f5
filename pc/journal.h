// Undo journal of sector writes.
//
// Before a sector of a disk image is overwritten, its old contents are
// appended to a journal file beside the image (IMAGE.qmxundo) and the journal
// is flushed to the medium; only then is the image written. qmx-undo puts any
// journalled sector back.
//
// The journal is a plain sequence of fixed-size records, so that a damaged
// record costs only itself: the records after it are still found. A record is
// 552 bytes, integers little-endian:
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
// CRC-32 is the common one (polynomial EDB88320h reflected, start and final
// XOR FFFFFFFFh), as zip and PNG use it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qmx::pc {

constexpr size_t kJournalRecordSize = 552;
constexpr char kJournalSuffix[] = ".qmxundo";

uint32_t Crc32(std::span<const uint8_t> bytes);

struct JournalEntry {
  uint8_t drive = 0;
  uint16_t cylinder = 0;
  uint16_t head = 0;
  uint16_t sector = 0;
  uint64_t lba = 0;
  int64_t time = 0;
  uint32_t newCrc = 0;  // CRC-32 of what the write put in the sector
  std::array<uint8_t, 512> old{};
};

std::array<uint8_t, kJournalRecordSize> EncodeJournalRecord(const JournalEntry& entry);

// One record as found in a journal file.
struct JournalRecord {
  uint64_t offset = 0;  // in the journal file
  bool good = false;    // false: damaged or cut short; `entry` must not be used
  std::string problem;  // why it is not good
  JournalEntry entry;
};

// Decodes one record from `bytes` (the bytes from the record's start; fewer
// than a record's size means the record was cut short).
JournalRecord DecodeJournalRecord(std::span<const uint8_t> bytes);
// Every record of a journal's contents, in the order they were written.
std::vector<JournalRecord> ParseJournal(std::span<const uint8_t> bytes);

// The journal of an image: "IMAGE.qmxundo" beside a file; for a block device,
// whose directory is no place for files, "NAME.qmxundo" in the working directory.
std::string DefaultJournalPath(const std::string& image, bool blockDevice);

// Whether `path` can take an undo journal: nothing there yet, or a regular
// file with no other name. Looked at without opening or following it (a link
// planted there, a named pipe, a device or a hard link to another file are
// refused). False with "PATH: reason" otherwise.
bool JournalPlaceUsable(const std::string& path, std::string& error);

// Appends records to one journal file, created on the first append. It is
// opened without following a link and used only when it is a regular file
// with no other name, so no write goes anywhere else.
class UndoJournal {
 public:
  explicit UndoJournal(std::string path) : path_(std::move(path)) {}
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Appends the records and returns once they are on the medium (fsync).
  // False with a message when that could not be done; the caller must then
  // leave the sectors alone.
  bool Append(std::span<const JournalEntry> entries, std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace qmx::pc
