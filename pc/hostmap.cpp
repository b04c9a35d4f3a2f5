/*
 * Gives a file's bytes as one read-only span, either from a private mapping when the file can be
 * mapped or from a vector filled by ReadHostDescriptor. Bytes returns whichever holds them, and
 * Release acts only on a mapping.
 */
#include "pc/hostmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "pc/hostfile.h"

namespace qmx::pc {

HostFileImage::~HostFileImage() {
  if (mapped_) ::munmap(mapped_, size_);
}

bool HostFileImage::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return false;
    mapped_ = static_cast<uint8_t*>(at);
    size_ = size;
    (void)::madvise(mapped_, size_, MADV_SEQUENTIAL);
    return true;
  }
  const int rc = ReadHostDescriptor(fd, SIZE_MAX, read_);
  ::close(fd);
  return rc == 0;
}

std::span<const uint8_t> HostFileImage::Bytes() const {
  if (mapped_) return {mapped_, size_};
  return read_;
}

void HostFileImage::Release(size_t offset, size_t length) const {
  if (!mapped_) return;
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages inside the piece only: a page shared with the next piece stays.
  const size_t from = (offset + page - 1) / page * page, to = (offset + length) / page * page;
  if (to > from) (void)::madvise(mapped_ + from, to - from, MADV_DONTNEED);
}

}  // namespace qmx::pc
