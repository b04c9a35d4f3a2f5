// Undo journal of sector writes.
//
// Before a sector of a disk image is overwritten, its old contents are
// appended to a journal file beside the image (IMAGE.qmxundo) and the journal
// is flushed to the medium; only then is the image written. qmx-undo puts any
// journalled sector back.
//
// The journal is a plain sequence of fixed-size records (layout of a record
// in layout/journal_record.h), so that a damaged record costs only itself:
// the records after it are still found.
//
// CRC-32 is the common one (polynomial EDB88320h reflected, start and final
// XOR FFFFFFFFh), as zip and PNG use it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "layout/journal_record.h"
#include "layout/sector.h"
#include "pc/sectordevice.h"

namespace qmx::pc {

using layout::kJournalRecordSize;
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
  std::array<uint8_t, layout::kSectorSize> old{};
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
[[nodiscard]] bool JournalPlaceUsable(const std::string& path, std::string& error);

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
  [[nodiscard]] bool Append(std::span<const JournalEntry> entries, std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A device whose writes are journalled: before sectors are written, their
// old contents go to the undo journal and the journal to the medium; a write
// whose records cannot be kept writes nothing and answers WriteFault. The
// records name the sectors by LBA and by the C/H/S of the drive's geometry.
class JournallingDevice : public SectorDevice {
 public:
  // `now` gives the time of a write in seconds since 1970 (the host's clock
  // unless a test gives another).
  JournallingDevice(std::unique_ptr<SectorDevice> inner, std::string journalPath, uint8_t drive,
                    int heads, int sectorsPerTrack, std::function<int64_t()> now = {});

  uint64_t Sectors() const override { return inner_->Sectors(); }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override {
    return inner_->Read(lba, sectors);
  }
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  uint8_t Verify(uint64_t lba, uint64_t count) override { return inner_->Verify(lba, count); }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

  const std::string& JournalPath() const { return path_; }

 private:
  std::unique_ptr<SectorDevice> inner_;
  std::string path_;
  uint8_t drive_;
  int heads_;
  int sectorsPerTrack_;
  std::function<int64_t()> now_;
  std::unique_ptr<UndoJournal> journal_;  // opened at the first write
};

}  // namespace qmx::pc
