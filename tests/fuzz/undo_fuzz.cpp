// The undo restore step on any journal and any image: whatever the records
// say, the image keeps its size, and every sector of it afterwards holds
// either what it held before or the old contents that a good record of the
// journal gives for it.
#include <sys/mman.h>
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

void Require(bool condition) {
  if (!condition) std::abort();
}

int FileWith(const char* name, const uint8_t* data, size_t size) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  Require(fd >= 0);
  Require(::write(fd, data, size) == static_cast<ssize_t>(size));
  return fd;
}

std::vector<uint8_t> Contents(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<size_t>(end));
  Require(::pread(fd, bytes.data(), bytes.size(), 0) == end);
  return bytes;
}

}  // namespace

// Input: a flags byte (bit 0 --force, bits 1-3: which record, 0 for "all"),
// the journal's length in two bytes, the journal, then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qmx::pc;
  if (size < 3) return 0;
  const bool force = data[0] & 1;
  const int which = (data[0] >> 1) & 7;
  const size_t journalSize = std::min<size_t>(size - 3, data[1] | size_t(data[2]) << 8);
  const uint8_t* journalBytes = data + 3;
  const uint8_t* imageBytes = journalBytes + journalSize;
  const size_t imageSize = size - 3 - journalSize;

  const int journal = FileWith("journal", journalBytes, journalSize);
  const int image = FileWith("image", imageBytes, imageSize);
  static std::FILE* sink = std::fopen("/dev/null", "w");
  const int rc = RestoreJournal(journal, image, which == 0 ? "all" : std::to_string(which), force,
                                "journal", "image", sink, sink);
  Require(rc == 0 || rc == 1 || rc == 2);

  const std::vector<uint8_t> after = Contents(image);
  Require(after.size() == imageSize);
  const std::vector<JournalRecord> records =
      ParseJournal(std::span<const uint8_t>(journalBytes, journalSize));
  for (size_t at = 0; at + kSectorSize <= imageSize; at += kSectorSize) {
    if (std::equal(after.begin() + at, after.begin() + at + kSectorSize, imageBytes + at)) continue;
    bool fromRecord = false;
    for (const JournalRecord& r : records) {
      fromRecord =
          fromRecord || (r.good && r.entry.lba == at / kSectorSize &&
                         std::equal(r.entry.old.begin(), r.entry.old.end(), after.begin() + at));
    }
    Require(fromRecord);
  }
  // A partial last sector is never touched.
  const size_t whole = imageSize / kSectorSize * kSectorSize;
  Require(std::equal(after.begin() + whole, after.end(), imageBytes + whole));
  ::close(journal);
  ::close(image);
  return 0;
}
