#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/selfcheck.h"
#include "pc/hostfile.h"

namespace qmx::common {
namespace {

struct Stamp {
  uint8_t magic[kStampMagicSize];
  uint8_t sum[kStampSumSize];
};

// Written by the build after linking. Read through a volatile object so the
// compiler keeps exactly one copy of the magic in the program.
__attribute__((used)) const volatile Stamp gStamp = {
    {'Q', 'M', 'X', 0x1A, 's', 'e', 'l', 'f', '-', 'c', 'h', 'e', 'c', 'k', 0xC3, 0x5A},
    {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

std::array<uint8_t, kStampMagicSize> StampMagic() {
  std::array<uint8_t, kStampMagicSize> magic{};
  for (size_t i = 0; i < kStampMagicSize; ++i) magic[i] = gStamp.magic[i];
  return magic;
}

namespace {

int CheckImage(std::span<const uint8_t> image, const PieceDone& done) {
  const auto magic = StampMagic();
  const long at = FindStampSum(image, magic, done);
  if (at < 0) return -1;
  uint64_t stored = 0;
  for (size_t i = 0; i < kStampSumSize; ++i) stored |= static_cast<uint64_t>(image[at + i]) << (8 * i);
  return stored != 0 && stored == ImageChecksum(image, static_cast<size_t>(at), done) ? 0 : -1;
}

// A read-only mapping of a whole file. Each piece a pass is done with is
// dropped from the process (the page cache keeps it), so the check of a
// program of several megabytes holds one piece (kImagePiece) at a time.
class MappedFile {
 public:
  MappedFile(int fd, size_t size) : size_(size) {
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(at);
    (void)::madvise(base_, size_, MADV_SEQUENTIAL);
  }
  ~MappedFile() {
    if (base_) ::munmap(base_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Ok() const { return base_ != nullptr; }
  std::span<const uint8_t> Bytes() const { return {base_, size_}; }
  void Release(size_t offset, size_t length) const {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages inside the piece only: a page shared with the next piece stays.
    const size_t from = (offset + page - 1) / page * page, to = (offset + length) / page * page;
    if (to > from) (void)::madvise(base_ + from, to - from, MADV_DONTNEED);
  }

 private:
  uint8_t* base_ = nullptr;
  size_t size_;
};

}  // namespace

int CheckExecutableIntegrity(const std::string& path) {
  // Unreadable is not intact; the caller has its own message for that.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const MappedFile file(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    if (!file.Ok()) return -1;
    return CheckImage(file.Bytes(), [&file](size_t offset, size_t length) { file.Release(offset, length); });
  }
  // Not a plain file (or an empty one): read as it comes.
  std::vector<uint8_t> image;
  const int rc = pc::ReadHostDescriptor(fd, SIZE_MAX, image);
  ::close(fd);
  return rc == 0 ? CheckImage(image, {}) : -1;
}

int CheckTextIntact(const volatile char* text, size_t length, uint32_t expected) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return h == expected ? 0 : -1;
}

}  // namespace qmx::common
