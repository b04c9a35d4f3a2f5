/*
 * Keeps the 1 MB real-mode memory as a lazily filled buffer: a page's bytes count only once its
 * ready_ bit is set, and Prepare sets that bit after filling the page with FFh. Writes and Block
 * call Prepare before touching bytes, while reads of an unready page answer FFh without touching
 * it. Loading an image resets every bit and prepares only the pages the image covers.
 */
#include "pc/memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/hostfile.h"

namespace qmx::pc {

Memory::Memory() : bytes_(new uint8_t[kSize]) {}

Memory::Memory(const Memory& other)
    : bytes_(new uint8_t[kSize]), ready_(other.ready_), present_(other.present_) {
  // Only pages the other memory marked ready are copied; the rest of the new buffer stays
  // untouched because the copied bits already say those pages read FFh.
  for (uint32_t page = 0; page < kPages; ++page) {
    if (ready_[page])
      std::copy_n(other.bytes_.get() + page * kPage, kPage, bytes_.get() + page * kPage);
  }
}

Memory& Memory::operator=(const Memory& other) {
  if (this != &other) *this = Memory(other);
  return *this;
}

void Memory::Prepare(uint32_t linear, size_t length) const {
  if (length == 0) return;
  for (uint32_t page = linear / kPage, last = static_cast<uint32_t>((linear + length - 1) / kPage);
       page <= last; ++page) {
    if (ready_[page]) continue;
    std::fill_n(bytes_.get() + page * kPage, kPage, uint8_t{0xFF});
    ready_[page] = true;
  }
}

bool Memory::Load(const std::string& path, std::string& error) {
  // A dump is a file or a device; a named pipe in its place must not hold
  // the program up.
  const int fd = OpenHostFile(path, O_RDONLY, HostFileKind::RegularOrBlockDevice, error);
  if (fd < 0) return false;
  std::vector<uint8_t> image;
  const int rc = ReadHostDescriptor(fd, kSize, image);
  ::close(fd);
  if (rc != 0) {
    error = path + ": " + std::strerror(rc);
    return false;
  }
  // Reached only after a full read, so a failed load leaves the previous contents and ready bits
  // alone.
  Load(image);
  return true;
}

void Memory::Load(std::span<const uint8_t> image) {
  const size_t n = std::min<size_t>(image.size(), kSize);
  // Pages past the image read FFh without being filled.
  ready_.reset();
  // A 1500-byte image prepares page 0 alone: its first 1500 bytes come from the image and the rest
  // of that page keeps the FFh fill.
  Prepare(0, n);
  std::copy_n(image.begin(), n, bytes_.get());
  present_ = true;
}

std::span<const uint8_t> Memory::Block(uint32_t linear, size_t length) const {
  if (linear >= kSize) return {};
  length = std::min<size_t>(length, kSize - linear);
  Prepare(linear, length);
  return {bytes_.get() + linear, length};
}

uint16_t Memory::BaseMemoryKb() const {
  return present_ ? ReadWord(Linear(0x40, 0x13)) : 640;
}

}  // namespace qmx::pc
