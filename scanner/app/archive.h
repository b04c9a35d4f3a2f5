// ZIP and LZH/LHA archives, the containers DOS software came in, and the 7z,
// CAB, RAR archives and ISO 9660 CD images its collections come in now, read
// for the walk: members one after the other, each member's bytes unpacked
// into memory (never onto a disk) within limits that stop archive bombs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "scanner/app/zipdirectory.h"

namespace qmx::scan {

// What one archive on disk may cost. The sizes count unpacked bytes.
struct ArchiveLimits {
  uint64_t memberBytes = 64ull << 20;  // one member
  uint64_t totalBytes =
      512ull << 20;          // everything unpacked from one archive on disk, nested ones included
  uint64_t members = 65536;  // members of one archive on disk, nested ones included
  // Unpacked bytes per byte of the archive on disk, tested once more than
  // `ratioFloor` bytes are unpacked (deflate alone stays under about 1030).
  uint64_t ratio = 200;
  uint64_t ratioFloor = 8ull << 20;
  // Archives and disk images one inside the other, the one on disk counted
  // (a CD image of ZIPs of diskette images of ZIPs is four already).
  int depth = 16;
};

// What an archive on disk has cost so far; the archives nested in it share it.
struct ArchiveBudget {
  ArchiveLimits limits;
  uint64_t packedBytes = 0;  // the archive on disk's size
  // Takes the archive on disk's size. A CD image holds as much as it
  // unpacks to, and its ZIPs a few times that: the total limit grows to four
  // times the size on disk (the ratio limit still stops a bomb).
  void SetPackedBytes(uint64_t bytes) {
    packedBytes = bytes;
    limits.totalBytes = std::max(limits.totalBytes, bytes * 4);
  }
  uint64_t unpackedBytes = 0;  // every member read so far, at every depth
  uint64_t members = 0;
};

enum class ArchiveProblem {
  None,
  Unreadable,     // not an archive that can be read, or damaged before its first member
  Damaged,        // the archive cannot be read past this point
  MemberDamaged,  // this member cannot be unpacked (damaged, or a method not supported)
  Encrypted,      // this member is encrypted
  MemberTooLarge,
  TotalTooLarge,
  RatioTooHigh,
  TooManyMembers,
  ListsTooManyMembers,  // a ZIP whose directory lists more members than are left: none read
  TooDeep,              // an archive nested deeper than the limit
};

// True when the problem ends the reading of the whole archive.
bool EndsArchive(ArchiveProblem problem);
// The line that says the problem; `detail` is the archive library's own
// account of a damage.
std::string ArchiveProblemText(ArchiveProblem problem, const ArchiveLimits& limits,
                               std::string_view detail);

// A member as its archive lists it.
struct ArchiveMember {
  std::string name;   // the path inside the archive, as stored
  uint16_t date = 0;  // packed DOS date of its time stamp
  bool file = false;  // a regular file (directories and links are not)
  bool encrypted = false;
  bool sizeKnown = false;
  uint64_t size = 0;  // unpacked size as the archive states it
};

// True for the names of the archives the walk opens (.ZIP, .LZH, .LHA, .7Z,
// .CAB, .RAR, .ISO, .IMZ, in any case): the extension after the last '.' of the name.
bool IsArchiveName(std::string_view name);

class ArchiveReader {
 public:
  explicit ArchiveReader(ArchiveBudget& budget);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // An archive in an open file, which stays open while the reader is used.
  // None, or Unreadable.
  [[nodiscard]] ArchiveProblem OpenFile(pc::DosFile& file);
  // An archive held in memory (a member of another archive), which stays
  // there while the reader is used.
  [[nodiscard]] ArchiveProblem OpenMemory(std::span<const uint8_t> bytes);

  // What Next came to.
  enum class Step {
    Member,  // `member` holds the next member
    End,     // the archive has no more members
    Failed,  // the archive cannot be read further (problem() says why:
             // Unreadable, Damaged, TooManyMembers)
  };
  [[nodiscard]] Step Next(ArchiveMember& member);
  // Unpacks the member Next gave. None, or the problem; the bytes unpacked
  // before a damage are kept (they may still show a virus).
  [[nodiscard]] ArchiveProblem Read(std::vector<uint8_t>& bytes);

  ArchiveProblem problem() const { return problem_; }
  const std::string& detail() const { return detail_; }

 private:
  struct Impl;
  ArchiveProblem Fail(ArchiveProblem problem);
  bool DirectoryOverBudget(const std::optional<ZipDirectory>& directory) const;
  ArchiveBudget& budget_;
  std::unique_ptr<Impl> impl_;
  ArchiveProblem problem_ = ArchiveProblem::None;
  std::string detail_;
  bool seenMember_ = false;
  bool memberDeclaredTooLarge_ = false;
};

}  // namespace qmx::scan
