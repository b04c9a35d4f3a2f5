// Undo journal of sector writes.
//
// Before a sector of a disk image is overwritten, its old contents are
// appended to a journal file beside the image (IMAGE.qmxundo) and the journal
// is flushed to the medium; only then is the image written. qmx-undo puts any
// journalled sector back.
//
// The journal is a plain sequence of fixed-size records (layout of a record
// in layout/journal_record.h), so that a damaged record costs only itself:
// the records after it are still found. Its first record is a header naming
// the image it belongs to.
//
// A journal holds old sectors of the user's disk and is trusted to put them
// back, so it is used, for writing and for restoring, only when it is the
// user's own: a regular file with no other name, owned by the effective
// user, writable by nobody else.
//
// CRC-32 is the common one (polynomial EDB88320h reflected, start and final
// XOR FFFFFFFFh), as zip and PNG use it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// The disk image a journal belongs to: which file (device and inode number)
// or block device, and its size when the journal was begun.
struct ImageIdentity {
  bool blockDevice = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t bytes = 0;
  bool operator==(const ImageIdentity&) const = default;
};
// The identity of the image open at `fd`, or of the one at `path` (a final
// link followed); false when the host cannot tell it.
[[nodiscard]] bool ImageIdentityOf(int fd, ImageIdentity& image);
[[nodiscard]] bool ImageIdentityOfPath(const std::string& path, ImageIdentity& image);
// "file 8:1 inode 1234, 737280 bytes", for messages.
std::string ImageIdentityText(const ImageIdentity& image);

std::array<uint8_t, kJournalRecordSize> EncodeJournalHeader(const ImageIdentity& image);
// The image a journal's header names; nullopt when `bytes` do not start
// with a good header.
std::optional<ImageIdentity> DecodeJournalHeader(std::span<const uint8_t> bytes);

// Why the journal file open at `fd` is not the user's own to use (another
// kind of file, other names, another owner, writable by others), "" when
// it is.
std::string UntrustedJournalReason(int fd);

// Opens the journal at `path` with `flags` when it is the user's own: looked
// at before it is opened (a link, a pipe or a device is never opened) and
// again once open. -1 with "PATH: reason" otherwise.
[[nodiscard]] int OpenOwnJournal(const std::string& path, int flags, std::string& error);

// What the start of a journal file says about the image it belongs to.
enum class JournalStart {
  Empty,       // not one whole record yet
  Bound,       // a header naming the image
  Unbound,     // begun by an older build: no header, a sector record first
  OtherImage,  // a header naming another image
  Damaged,     // a first record that is neither
};
// Reads the start of the journal open at `fd` and compares it with `image`;
// `named` gets the image the header names.
JournalStart ReadJournalStart(int fd, const ImageIdentity& image, ImageIdentity& named);

// Decodes one record from `bytes` (the bytes from the record's start; fewer
// than a record's size means the record was cut short).
JournalRecord DecodeJournalRecord(std::span<const uint8_t> bytes);
// Every sector record of a journal's contents, in the order they were
// written (a leading header is none).
std::vector<JournalRecord> ParseJournal(std::span<const uint8_t> bytes);

// The journal of an image: "IMAGE.qmxundo" beside a file; for a block device,
// whose directory is no place for files, "NAME.qmxundo" in the working directory.
std::string DefaultJournalPath(const std::string& image, bool blockDevice);

// Where an image's undo journal goes, and the image.
struct JournalPlace {
  std::string path;  // "" for no journal
  ImageIdentity image;
};

// Whether `place.path` can take the image's undo journal: nothing there
// yet, or the user's own journal of that image. Looked at without following
// a link or waiting on a named pipe (a link planted there, a pipe, a device,
// a hard link to another file, another user's file or one others may write,
// a journal of another image are refused). False with "PATH: reason" otherwise.
[[nodiscard]] bool JournalPlaceUsable(const JournalPlace& place, std::string& error);

// Appends records to one journal file, created on the first append (mode
// 0600, never over a file that appeared there meanwhile). An existing file is
// opened without following a link and used only when it is the user's own
// journal of the same image, so no write goes anywhere else.
class UndoJournal {
 public:
  explicit UndoJournal(JournalPlace place) : path_(std::move(place.path)), image_(place.image) {}
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Appends the records and returns once they are on the medium (fsync).
  // False with a message when that could not be done; the caller must then
  // leave the sectors alone.
  [[nodiscard]] bool Append(std::span<const JournalEntry> entries, std::string& error);
  const std::string& path() const { return path_; }

 private:
  [[nodiscard]] bool Begin(std::string& error);
  [[nodiscard]] bool Continue(std::string& error);

  std::string path_;
  ImageIdentity image_;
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
  JournallingDevice(std::unique_ptr<SectorDevice> inner, JournalPlace journal, uint8_t drive,
                    int heads, int sectorsPerTrack, std::function<int64_t()> now = {});

  uint64_t Sectors() const override { return inner_->Sectors(); }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override {
    return inner_->Read(lba, sectors);
  }
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  uint8_t Verify(uint64_t lba, uint64_t count) override { return inner_->Verify(lba, count); }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

  const std::string& JournalPath() const { return place_.path; }

 private:
  std::unique_ptr<SectorDevice> inner_;
  JournalPlace place_;
  uint8_t drive_;
  int heads_;
  int sectorsPerTrack_;
  std::function<int64_t()> now_;
  std::unique_ptr<UndoJournal> journal_;  // opened at the first write
};

}  // namespace qmx::pc
