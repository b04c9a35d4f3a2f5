// The undo restore step on any journal and any image: whatever the journal
// holds, the image keeps its size, and no sector of it changes unless the
// image's own journal recorded it: every sector afterwards holds either what
// it held before or the old contents that a good record of that journal
// gives for it. A journal others may write, one naming another image, one
// whose first record is damaged, or an older one without a header under
// --force records nothing that may be put back.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/biosdisk.h"
#include "pc/journal.h"
#include "pc/undo.h"

namespace {

using namespace qmx::pc;

void Require(bool condition) {
  if (!condition) std::abort();
}

int FileWith(const char* name, const std::vector<uint8_t>& bytes, mode_t mode) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  Require(fd >= 0 && ::fchmod(fd, mode) == 0);
  Require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  return fd;
}

std::vector<uint8_t> Contents(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<size_t>(end));
  Require(::pread(fd, bytes.data(), bytes.size(), 0) == end);
  return bytes;
}

// The records of `journal` that may be put back into `image`: none unless
// it is the image's own.
std::vector<JournalRecord> RecordsFor(const std::vector<uint8_t>& journal,
                                      const ImageIdentity& image, bool othersMayWrite, bool force) {
  if (othersMayWrite) return {};
  if (journal.size() >= kJournalRecordSize) {
    if (const auto named = DecodeJournalHeader(journal)) {
      if (!(*named == image)) return {};
    } else if (!DecodeJournalRecord(journal).good || force) {
      return {};
    }
  }
  return ParseJournal(journal);
}

}  // namespace

// Input: a flags byte (bit 0 --force, bits 1-3: which record, 0 for "all";
// bit 4: the journal starts with the header naming this image; bit 5: the
// journal may be written by others), the journal's length in two bytes, the
// journal, then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool force = data[0] & 1;
  const int which = (data[0] >> 1) & 7;
  const bool ownHeader = data[0] & 0x10;
  const bool othersMayWrite = data[0] & 0x20;
  const size_t journalSize = std::min<size_t>(size - 3, data[1] | size_t(data[2]) << 8);
  const std::vector<uint8_t> imageBytes(data + 3 + journalSize, data + size);

  const int image = FileWith("image", imageBytes, 0600);
  ImageIdentity identity;
  Require(ImageIdentityOf(image, identity));
  std::vector<uint8_t> journalBytes;
  if (ownHeader) {
    const auto header = EncodeJournalHeader(identity);
    journalBytes.assign(header.begin(), header.end());
  }
  journalBytes.insert(journalBytes.end(), data + 3, data + 3 + journalSize);
  const int journal = FileWith("journal", journalBytes, othersMayWrite ? 0666 : 0600);

  static std::FILE* sink = std::fopen("/dev/null", "w");
  const int rc = RestoreJournal(journal, image, which == 0 ? "all" : std::to_string(which), force,
                                "journal", "image", sink, sink);
  Require(rc == 0 || rc == 1 || rc == 2);

  const std::vector<uint8_t> after = Contents(image);
  Require(after.size() == imageBytes.size());
  const std::vector<JournalRecord> records =
      RecordsFor(journalBytes, identity, othersMayWrite, force);
  for (size_t at = 0; at + kSectorSize <= imageBytes.size(); at += kSectorSize) {
    if (std::equal(after.begin() + at, after.begin() + at + kSectorSize, imageBytes.begin() + at))
      continue;
    bool fromRecord = false;
    for (const JournalRecord& r : records) {
      fromRecord =
          fromRecord || (r.good && r.entry.lba == at / kSectorSize &&
                         std::equal(r.entry.old.begin(), r.entry.old.end(), after.begin() + at));
    }
    Require(fromRecord);
  }
  // A partial last sector is never touched.
  const size_t whole = imageBytes.size() / kSectorSize * kSectorSize;
  Require(std::equal(after.begin() + whole, after.end(), imageBytes.begin() + whole));
  ::close(journal);
  ::close(image);
  return 0;
}
