// Little-endian access to byte buffers. Disk and file structures are read and
// written through these helpers only, never by casting to packed structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qmx::layout {

constexpr uint16_t ReadLe16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

constexpr uint32_t ReadLe32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

constexpr uint64_t ReadLe64(std::span<const uint8_t> b, size_t at) {
  return ReadLe32(b, at) | (uint64_t(ReadLe32(b, at + 4)) << 32);
}

constexpr void WriteLe16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

constexpr void WriteLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr void WriteLe64(std::span<uint8_t> b, size_t at, uint64_t v) {
  WriteLe32(b, at, static_cast<uint32_t>(v));
  WriteLe32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qmx::layout
