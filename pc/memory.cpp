#include "pc/memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/hostfile.h"

namespace qmx::pc {

Memory::Memory() : bytes_(kSize, 0xFF) {}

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
  Load(image);
  return true;
}

void Memory::Load(std::span<const uint8_t> image) {
  const size_t n = std::min<size_t>(image.size(), kSize);
  std::copy_n(image.begin(), n, bytes_.begin());
  std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(n), bytes_.end(), 0xFF);
  present_ = true;
}

std::span<const uint8_t> Memory::Block(uint32_t linear, size_t length) const {
  if (linear >= kSize) return {};
  return std::span<const uint8_t>(bytes_).subspan(linear, std::min<size_t>(length, kSize - linear));
}

uint16_t Memory::BaseMemoryKb() const { return present_ ? ReadWord(Linear(0x40, 0x13)) : 640; }

}  // namespace qmx::pc
