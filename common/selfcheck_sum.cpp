// Checksum and stamp search; shared with the build tool that writes the stamp.
#include <algorithm>
#include <vector>

#include "common/selfcheck.h"

namespace qmx::common {
namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t Read(std::span<const uint8_t> image, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(image[at + i]) << (8 * i);
  return value;
}

// The parts of a 64-bit little-endian ELF file that the loader maps: the
// file bytes of every PT_LOAD segment, in program header order. Empty when
// the image is no such file or its headers point outside it.
struct Range {
  size_t offset, size;
};
std::vector<Range> LoadedRanges(std::span<const uint8_t> image) {
  constexpr uint8_t kElf[] = {0x7F, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */};
  if (image.size() < 64 || !std::equal(std::begin(kElf), std::end(kElf), image.begin())) return {};
  const uint64_t phoff = Read(image, 0x20, 8);
  const uint64_t phentsize = Read(image, 0x36, 2);
  const uint64_t phnum = Read(image, 0x38, 2);
  if (phentsize < 56 || phoff > image.size() || phnum > (image.size() - phoff) / phentsize) return {};
  std::vector<Range> ranges;
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t at = static_cast<size_t>(phoff + i * phentsize);
    constexpr uint32_t kPtLoad = 1;
    if (Read(image, at, 4) != kPtLoad) continue;
    const uint64_t offset = Read(image, at + 8, 8), size = Read(image, at + 32, 8);
    if (offset > image.size() || size > image.size() - offset) return {};
    ranges.push_back({static_cast<size_t>(offset), static_cast<size_t>(size)});
  }
  return ranges;
}

// Bytes of the ELF header that describe the section headers: strip removes
// sections and moves their table, and the loader never reads them.
bool IsSectionHeaderField(size_t offset) {
  return (offset >= 0x28 && offset < 0x30) || (offset >= 0x3A && offset < 0x40);
}

}  // namespace

uint64_t ImageChecksum(std::span<const uint8_t> image, size_t sumOffset) {
  std::vector<Range> ranges = LoadedRanges(image);
  const bool elf = !ranges.empty();
  if (!elf) ranges.push_back({0, image.size()});
  uint64_t h = kFnvOffset;
  for (const Range& range : ranges) {
    for (size_t i = range.offset; i < range.offset + range.size; ++i) {
      const bool skipped =
          (i >= sumOffset && i < sumOffset + kStampSumSize) || (elf && i < 64 && IsSectionHeaderField(i));
      h = (h ^ (skipped ? 0 : image[i])) * kFnvPrime;
    }
  }
  return h;
}

long FindStampSum(std::span<const uint8_t> image, std::span<const uint8_t, kStampMagicSize> magic) {
  long found = -1;
  auto from = image.begin();
  for (;;) {
    const auto at = std::search(from, image.end(), magic.begin(), magic.end());
    if (at == image.end()) break;
    if (found >= 0) return -1;
    const size_t offset = static_cast<size_t>(at - image.begin()) + kStampMagicSize;
    if (offset + kStampSumSize > image.size()) return -1;
    found = static_cast<long>(offset);
    from = at + 1;
  }
  return found;
}

}  // namespace qmx::common
