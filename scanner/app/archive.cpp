#include "scanner/app/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/doshelp.h"
#include "common/format.h"
#include "scanner/app/zipdirectory.h"

namespace qmx::scan {
namespace {

constexpr size_t kBlock = 64 * 1024;

// The archive on disk, read through its DOS file: libarchive asks for blocks
// and seeks (a ZIP is read from its central directory at the end).
struct FileSource {
  pc::DosFile* file = nullptr;
  int64_t position = 0;
  int64_t length = 0;
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlock);
};

la_ssize_t ReadBlock(struct archive* a, void* data, const void** buffer) {
  auto* source = static_cast<FileSource*>(data);
  size_t got = 0;
  if (source->file->Read(source->block, got) != 0) {
    archive_set_error(a, EIO, "read error");
    return -1;
  }
  source->position += static_cast<int64_t>(got);
  *buffer = source->block.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<FileSource*>(data);
  int64_t target = offset;
  if (whence == SEEK_CUR) target = source->position + offset;
  if (whence == SEEK_END) target = source->length + offset;
  if (target < 0 || target > UINT32_MAX) return ARCHIVE_FATAL;
  if (source->file->Seek(target, pc::SeekFrom::Start) != 0) return ARCHIVE_FATAL;
  source->position = target;
  return target;
}

la_int64_t SkipAhead(struct archive* a, void* data, la_int64_t request) {
  auto* source = static_cast<FileSource*>(data);
  const int64_t step =
      std::clamp<int64_t>(request, 0, std::max<int64_t>(0, source->length - source->position));
  if (step == 0) return 0;
  return SeekTo(a, data, source->position + step, SEEK_SET) < 0 ? ARCHIVE_FATAL : step;
}

// libarchive's account of what went wrong, as one short phrase.
std::string Detail(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string detail = text && *text ? text : "unknown error";
  while (!detail.empty() && (detail.back() == '.' || detail.back() == '\n' || detail.back() == ' '))
    detail.pop_back();
  return detail;
}

uint64_t Megabytes(uint64_t bytes) {
  return bytes >> 20;
}

}  // namespace

// libarchive cannot go on after a damage it calls fatal (a broken deflate
// stream); the archive is then opened again and read from the member after
// the damaged one, a bounded number of times.
constexpr int kReopens = 16;

struct ArchiveReader::Impl {
  struct archive* a = nullptr;
  FileSource source;
  bool fromFile = false;
  std::span<const uint8_t> memory;
  uint64_t index = 0;  // members listed so far (the current one's number + 1)
  bool reopen = false;
  int reopens = 0;

  ~Impl() { Free(); }
  void Free() {
    if (a) archive_read_free(a);
    a = nullptr;
  }
  // A fresh libarchive reader on the same bytes. False when it cannot be opened.
  [[nodiscard]] bool Start() {
    Free();
    a = archive_read_new();
    if (!a) return false;
    // Only the formats DOS software and its collections came in: nothing
    // else is guessed at, and no filter (gzip, xz, ...) is wrapped around them.
    archive_read_support_format_zip(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_empty(a);
    if (!fromFile) {
      // libarchive reads an empty buffer as no data at all.
      static constexpr uint8_t kNothing = 0;
      const void* data = memory.empty() ? &kNothing : memory.data();
      return archive_read_open_memory(a, data, memory.size()) == ARCHIVE_OK;
    }
    source.position = 0;
    if (source.file->Seek(0, pc::SeekFrom::Start) != 0) return false;
    archive_read_set_read_callback(a, ReadBlock);
    archive_read_set_seek_callback(a, SeekTo);
    archive_read_set_skip_callback(a, SkipAhead);
    archive_read_set_callback_data(a, &source);
    return archive_read_open1(a) == ARCHIVE_OK;
  }
};

bool IsArchiveName(std::string_view name) {
  // IMZ: a ZIP holding one diskette image, as WinImage writes it.
  return common::ExtensionIsOneOf(name, {"ZIP", "LZH", "LHA", "7Z", "CAB", "RAR", "ISO", "IMZ"});
}

bool EndsArchive(ArchiveProblem problem) {
  switch (problem) {
    case ArchiveProblem::Unreadable:
    case ArchiveProblem::Damaged:
    case ArchiveProblem::TotalTooLarge:
    case ArchiveProblem::RatioTooHigh:
    case ArchiveProblem::TooManyMembers:
    case ArchiveProblem::ListsTooManyMembers:
      return true;
    default:
      return false;
  }
}

std::string ArchiveProblemText(ArchiveProblem problem, const ArchiveLimits& limits,
                               std::string_view detail) {
  using common::Format;
  const std::string why(detail.empty() ? "unknown error" : detail);
  switch (problem) {
    case ArchiveProblem::None:
      return {};
    case ArchiveProblem::Unreadable:
      return "Not a readable archive: " + why + ".";
    case ArchiveProblem::Damaged:
      return "Archive damaged (" + why + "): the rest is not scanned.";
    case ArchiveProblem::MemberDamaged:
      return "Cannot be unpacked (" + why + "): not scanned whole.";
    case ArchiveProblem::Encrypted:
      return "Encrypted: cannot be scanned.";
    case ArchiveProblem::MemberTooLarge:
      return Format("Unpacks to more than %llu MB: not scanned.",
                    static_cast<unsigned long long>(Megabytes(limits.memberBytes)));
    case ArchiveProblem::TotalTooLarge:
      return Format("Archive unpacks to more than %llu MB: the rest is not scanned.",
                    static_cast<unsigned long long>(Megabytes(limits.totalBytes)));
    case ArchiveProblem::RatioTooHigh:
      return Format("Archive unpacks to more than %llu times its size: the rest is not scanned.",
                    static_cast<unsigned long long>(limits.ratio));
    case ArchiveProblem::TooManyMembers:
      return Format("Archive holds more than %llu files: the rest is not scanned.",
                    static_cast<unsigned long long>(limits.members));
    case ArchiveProblem::ListsTooManyMembers:
      // Refused from its end records before any member was read.
      return Format("Archive holds more than %llu files: not scanned.",
                    static_cast<unsigned long long>(limits.members));
    case ArchiveProblem::TooDeep:
      return Format("Archives nested more than %d deep: not opened.", limits.depth);
  }
  return {};
}

ArchiveReader::ArchiveReader(ArchiveBudget& budget)
    : budget_(budget), impl_(std::make_unique<Impl>()) {}

ArchiveReader::~ArchiveReader() = default;

ArchiveProblem ArchiveReader::Fail(ArchiveProblem problem) {
  problem_ = problem;
  if (impl_->a && detail_.empty()) detail_ = Detail(impl_->a);
  return problem;
}

ArchiveProblem ArchiveReader::OpenFile(pc::DosFile& file) {
  FileSource& source = impl_->source;
  source.file = &file;
  impl_->fromFile = true;
  uint32_t length = 0;
  if (file.Length(length) != 0) {
    detail_ = "read error";
    return Fail(ArchiveProblem::Unreadable);
  }
  source.length = length;
  if (budget_.packedBytes == 0) budget_.SetPackedBytes(length);
  const auto directory =
      FindZipDirectory(length, [&file](uint64_t offset, std::span<uint8_t> into) {
        size_t got = 0;
        return file.ReadAt(offset, into, got) == 0 && got == into.size();
      });
  if (DirectoryOverBudget(directory)) return Fail(ArchiveProblem::ListsTooManyMembers);
  if (!impl_->Start()) return Fail(ArchiveProblem::Unreadable);
  return ArchiveProblem::None;
}

// A ZIP whose directory lists more members than the budget has left is
// refused whole before libarchive loads that directory: its first members
// are not worth the memory.
bool ArchiveReader::DirectoryOverBudget(const std::optional<ZipDirectory>& directory) const {
  if (!directory) return false;
  const uint64_t allowed =
      budget_.limits.members - std::min(budget_.members, budget_.limits.members);
  return ZipDirectoryTooLarge(*directory, allowed);
}

ArchiveProblem ArchiveReader::OpenMemory(std::span<const uint8_t> bytes) {
  impl_->memory = bytes;
  if (budget_.packedBytes == 0) budget_.SetPackedBytes(bytes.size());
  const auto directory =
      FindZipDirectory(bytes.size(), [bytes](uint64_t offset, std::span<uint8_t> into) {
        if (offset > bytes.size() || bytes.size() - offset < into.size()) return false;
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), into.size(), into.begin());
        return true;
      });
  if (DirectoryOverBudget(directory)) return Fail(ArchiveProblem::ListsTooManyMembers);
  if (!impl_->Start()) return Fail(ArchiveProblem::Unreadable);
  return ArchiveProblem::None;
}

ArchiveReader::Step ArchiveReader::Next(ArchiveMember& member) {
  if (problem_ != ArchiveProblem::None && EndsArchive(problem_)) return Step::Failed;
  problem_ = ArchiveProblem::None;
  detail_.clear();
  struct archive_entry* entry = nullptr;
  if (impl_->reopen) {
    // Past the damaged member: a fresh reader skips the members already seen.
    impl_->reopen = false;
    bool ok = impl_->Start();
    for (uint64_t i = 0; ok && i < impl_->index; ++i)
      ok = archive_read_next_header(impl_->a, &entry) >= ARCHIVE_WARN;
    if (!ok) {
      Fail(ArchiveProblem::Damaged);
      return Step::Failed;
    }
  }
  struct archive* a = impl_->a;
  int rc = archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return Step::End;
  if (rc < ARCHIVE_WARN || !entry) {
    Fail(seenMember_ ? ArchiveProblem::Damaged : ArchiveProblem::Unreadable);
    return Step::Failed;
  }
  seenMember_ = true;
  ++impl_->index;
  if (++budget_.members > budget_.limits.members) {
    Fail(ArchiveProblem::TooManyMembers);
    return Step::Failed;
  }
  member = ArchiveMember();
  const char* name = archive_entry_pathname(entry);
  if (!name) name = archive_entry_pathname_utf8(entry);
  member.name = name ? name : "";
  member.file = archive_entry_filetype(entry) == AE_IFREG;
  member.encrypted = archive_entry_is_data_encrypted(entry) != 0;
  member.sizeKnown = archive_entry_size_is_set(entry) != 0;
  member.size = member.sizeKnown
                    ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)))
                    : 0;
  if (archive_entry_mtime_is_set(entry)) member.date = pc::PackDosDate(archive_entry_mtime(entry));
  memberDeclaredTooLarge_ = member.sizeKnown && member.size > budget_.limits.memberBytes;
  return Step::Member;
}

ArchiveProblem ArchiveReader::Read(std::vector<uint8_t>& bytes) {
  bytes.clear();
  problem_ = ArchiveProblem::None;
  detail_.clear();
  const ArchiveLimits& limits = budget_.limits;
  // A member that says it is too large is passed over without unpacking a byte.
  if (memberDeclaredTooLarge_) return Fail(ArchiveProblem::MemberTooLarge);
  struct archive* a = impl_->a;
  for (;;) {
    // Blocks as libarchive has them: a damage found at the end of a member
    // (a wrong checksum) comes with the member's last bytes, which are kept.
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return ArchiveProblem::None;
    if (rc >= ARCHIVE_WARN && size > 0) {
      // Bytes the block skips (a hole) read as zeros; a block that goes back is damage.
      if (offset < 0 || static_cast<uint64_t>(offset) < bytes.size())
        return Fail(ArchiveProblem::MemberDamaged);
      const uint64_t end = static_cast<uint64_t>(offset) + size;
      const uint64_t added = end - bytes.size();
      // The limits are tested before the bytes are kept, so no more than one
      // of libarchive's blocks beyond a limit is ever unpacked.
      if (end > limits.memberBytes) return Fail(ArchiveProblem::MemberTooLarge);
      budget_.unpackedBytes += added;
      if (budget_.unpackedBytes > limits.totalBytes) return Fail(ArchiveProblem::TotalTooLarge);
      if (budget_.unpackedBytes > limits.ratioFloor &&
          budget_.unpackedBytes / limits.ratio > budget_.packedBytes)
        return Fail(ArchiveProblem::RatioTooHigh);
      bytes.resize(static_cast<size_t>(offset), 0);
      const auto* data = static_cast<const uint8_t*>(block);
      bytes.insert(bytes.end(), data, data + size);
    }
    if (rc == ARCHIVE_OK) continue;
    if (rc == ARCHIVE_FATAL && ++impl_->reopens > kReopens) return Fail(ArchiveProblem::Damaged);
    impl_->reopen = rc == ARCHIVE_FATAL;
    return Fail(ArchiveProblem::MemberDamaged);
  }
}

}  // namespace qmx::scan
