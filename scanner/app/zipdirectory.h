// The size of a ZIP's central directory, read from its end records before the
// archive library sees it: libarchive's seekable ZIP reader loads the whole
// directory first, so a ZIP of a million empty members costs hundreds of MB
// before the member limit is ever met.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace qmx::scan {

// What the end records of a ZIP say of its central directory.
struct ZipDirectory {
  uint64_t entries = 0;  // members listed
  uint64_t bytes = 0;    // the directory's size
};

// Fills `into` from `offset` of the archive; false on a read error or past its end.
using ReadArchiveAt = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

// The directory the end record (and the ZIP64 end record, when there is one)
// of an archive of `length` bytes describes. Every end record in the last
// 64 KB that an archive reader could take counts, and the largest figures
// win, so a second record cannot hide a huge directory. Nothing when no end
// record fits (not a ZIP).
std::optional<ZipDirectory> FindZipDirectory(uint64_t length, const ReadArchiveAt& read);

// Directory bytes allowed per member the budget still allows: a generous
// allowance for the name and extra fields of one listed member.
inline constexpr uint64_t kZipDirectoryBytesPerMember = 512;

// True when the directory lists more members than `allowed`, or is larger
// than that many members can fill.
bool ZipDirectoryTooLarge(const ZipDirectory& directory, uint64_t allowed);

}  // namespace qmx::scan
