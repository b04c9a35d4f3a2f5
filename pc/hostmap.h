// A whole host file in memory, read-only, for a pass over all of its bytes
// (the programs' check of their own executable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qmx::pc {

// A non-empty regular file is mapped, so that a file of several megabytes is
// not copied and its pages can be given back as a pass goes; anything else
// (a pipe, a device, an empty file) is read whole into memory.
class HostFileImage {
 public:
  HostFileImage() = default;
  ~HostFileImage();
  HostFileImage(const HostFileImage&) = delete;
  HostFileImage& operator=(const HostFileImage&) = delete;

  // False when the file cannot be opened, a regular file cannot be mapped
  // or anything else cannot be read to its end.
  [[nodiscard]] bool Open(const std::string& path);

  std::span<const uint8_t> Bytes() const;
  bool Mapped() const { return mapped_ != nullptr; }
  // Drops the whole pages inside [offset, offset + length) from the process;
  // the page cache keeps them, and a later read maps them in again. Nothing
  // happens to a file that was read rather than mapped.
  void Release(size_t offset, size_t length) const;

 private:
  uint8_t* mapped_ = nullptr;
  size_t size_ = 0;
  std::vector<uint8_t> read_;
};

}  // namespace qmx::pc
