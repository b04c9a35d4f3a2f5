// The programs' check of their own executable and banner text.
//
// After linking, the build writes a checksum of the executable into a stamp
// inside it (tools/selfstamp). At start-up the program maps its own file,
// finds the stamp and compares: a file changed after the build (patched,
// infected, truncated) fails the check. In an ELF program the sum covers what
// the loader maps (the file bytes of the loadable segments), so stripping
// symbols and debug data, as every distribution's packaging does, changes
// nothing, while a patch of code, data or the banner still fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qmx::common {

constexpr size_t kStampMagicSize = 16;
constexpr size_t kStampSumSize = 8;

// Told, piece by piece in reading order, which bytes of the image a pass has
// finished with (offset, length), so that a mapped file can give their pages
// back instead of holding the whole program in memory at once.
using PieceDone = std::function<void(size_t offset, size_t length)>;
// The size of those pieces: small beside the program, large beside a page.
constexpr size_t kImagePiece = 64 * 1024;

// A 64-bit hash (four-lane multiply-rotate), the stamp's sum bytes counted
// as zero: over the loadable segments of a 64-bit little-endian ELF file (the
// ELF header's section table fields counted as zero), over the whole image
// otherwise.
uint64_t ImageChecksum(std::span<const uint8_t> image, size_t sumOffset,
                       const PieceDone& done = {});
// Offset of the stamp's sum in the image: the magic must occur exactly once.
// -1 when it is missing or repeated.
[[nodiscard]] long FindStampSum(std::span<const uint8_t> image,
                                std::span<const uint8_t, kStampMagicSize> magic,
                                const PieceDone& done = {});
// The magic bytes that mark the stamp, as the program holds them.
std::array<uint8_t, kStampMagicSize> StampMagic();

// 0 when the executable file carries a stamp matching its contents, -1 otherwise.
[[nodiscard]] int CheckExecutableIntegrity(const std::string& path);

constexpr uint32_t Fnv1a32(std::string_view text) {
  uint32_t h = 2166136261u;
  for (char c : text)
    h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// 0 when the text as it is in memory now still hashes to the value the
// compiler computed from the source, -1 otherwise.
[[nodiscard]] int CheckTextIntact(const volatile char* text, size_t length, uint32_t expected);

}  // namespace qmx::common
