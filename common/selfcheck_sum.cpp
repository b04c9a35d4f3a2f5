// Checksum and stamp search; shared with the build tool that writes the stamp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "common/selfcheck.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qmx::common {
namespace {

uint64_t Read(std::span<const uint8_t> image, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint64_t>(image[at + i]) << (8 * i);
  return value;
}

uint64_t Word(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// A 64-bit hash that takes its input in any split: four independent lanes of
// multiply-rotate over 32-byte stripes keep the CPU's multipliers busy, so a
// program of several megabytes is summed in well under a millisecond.
class StreamHash {
 public:
  void Update(const uint8_t* p, size_t n) {
    length_ += n;
    if (held_ > 0) {
      const size_t take = std::min(n, kStripe - held_);
      std::memcpy(buffer_.data() + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < kStripe) return;
      Stripe(buffer_.data());
      held_ = 0;
    }
    for (; n >= kStripe; p += kStripe, n -= kStripe)
      Stripe(p);
    std::memcpy(buffer_.data(), p, n);
    held_ = n;
  }
  void Zeros(size_t n) {
    static constexpr uint8_t kZero[kStripe] = {};
    for (; n > 0; n -= std::min(n, kStripe))
      Update(kZero, std::min(n, kStripe));
  }
  uint64_t Final() const {
    uint64_t h = std::rotl(lane_[0], 1) + std::rotl(lane_[1], 7) + std::rotl(lane_[2], 12) +
                 std::rotl(lane_[3], 18);
    for (uint64_t lane : lane_)
      h = (h ^ Round(0, lane)) * kP1 + kP4;
    h += length_;
    size_t i = 0;
    for (; i + 8 <= held_; i += 8)
      h = std::rotl(h ^ Round(0, Word(buffer_.data() + i)), 27) * kP1 + kP4;
    for (; i < held_; ++i)
      h = std::rotl(h ^ (buffer_[i] * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
  }

 private:
  static constexpr size_t kStripe = 32;
  static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full,
                            kP3 = 0x165667B19E3779F9ull, kP4 = 0x85EBCA77C2B2AE63ull,
                            kP5 = 0x27D4EB2F165667C5ull;

  static uint64_t Round(uint64_t lane, uint64_t word) {
    return std::rotl(lane + word * kP2, 31) * kP1;
  }
  void Stripe(const uint8_t* p) {
    for (size_t i = 0; i < 4; ++i)
      lane_[i] = Round(lane_[i], Word(p + 8 * i));
  }

  std::array<uint64_t, 4> lane_ = {kP1 + kP2, kP2, 0, 0 - kP1};
  std::array<uint8_t, kStripe> buffer_{};
  size_t held_ = 0;
  uint64_t length_ = 0;
};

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
  if (phentsize < 56 || phoff > image.size() || phnum > (image.size() - phoff) / phentsize)
    return {};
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

// The ranges sorted by offset, overlapping or touching ones joined, so that
// no byte is searched twice (segments may share a page of the file).
std::vector<Range> MergedInOrder(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.offset < b.offset; });
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && r.offset <= merged.back().offset + merged.back().size) {
      Range& last = merged.back();
      last.size = std::max(last.offset + last.size, r.offset + r.size) - last.offset;
    } else if (r.size > 0) {
      merged.push_back(r);
    }
  }
  return merged;
}

// The first place in [p, p + n) where the magic starts, or null. Candidates
// are positions whose first and last byte both match, tested sixteen at a
// time; only those are compared whole.
const uint8_t* FindMagic(const uint8_t* p, size_t n, const uint8_t* magic) {
  constexpr size_t kSize = kStampMagicSize;
  if (n < kSize) return nullptr;
  const size_t lastStart = n - kSize;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(static_cast<char>(magic[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(magic[kSize - 1]));
  for (; i + 16 <= lastStart + 1; i += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + kSize - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
    for (; mask != 0; mask &= mask - 1) {
      const uint8_t* at = p + i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(at, magic, kSize) == 0) return at;
    }
  }
#endif
  for (; i <= lastStart; ++i) {
    if (p[i] == magic[0] && std::memcmp(p + i, magic, kSize) == 0) return p + i;
  }
  return nullptr;
}

void Tell(const PieceDone& done, size_t offset, size_t length) {
  if (done) done(offset, length);
}

}  // namespace

uint64_t ImageChecksum(std::span<const uint8_t> image, size_t sumOffset, const PieceDone& done) {
  std::vector<Range> ranges = LoadedRanges(image);
  const bool elf = !ranges.empty();
  if (!elf) ranges.push_back({0, image.size()});
  // Bytes counted as zero, in file order: the ELF header's fields that
  // describe the section headers (strip removes sections and moves their
  // table, and the loader never reads them), and the stamp's own sum.
  std::vector<Range> zeroed;
  if (elf) zeroed = {{0x28, 8}, {0x3A, 6}};
  zeroed.push_back({sumOffset, kStampSumSize});
  std::sort(zeroed.begin(), zeroed.end(),
            [](const Range& a, const Range& b) { return a.offset < b.offset; });

  StreamHash hash;
  for (const Range& range : ranges) {
    for (size_t piece = range.offset, end = range.offset + range.size; piece < end;) {
      const size_t pieceEnd = std::min(end, piece + kImagePiece);
      for (size_t i = piece; i < pieceEnd;) {
        // The next zeroed range that reaches past i, if it starts in this piece.
        size_t next = pieceEnd, nextEnd = pieceEnd;
        for (const Range& z : zeroed) {
          if (z.offset + z.size > i && z.offset < pieceEnd) {
            next = std::max(z.offset, i);
            nextEnd = std::min(z.offset + z.size, pieceEnd);
            break;
          }
        }
        hash.Update(image.data() + i, next - i);
        hash.Zeros(nextEnd - next);
        i = nextEnd;
      }
      Tell(done, piece, pieceEnd - piece);
      piece = pieceEnd;
    }
  }
  return hash.Final();
}

long FindStampSum(std::span<const uint8_t> image, std::span<const uint8_t, kStampMagicSize> magic,
                  const PieceDone& done) {
  // The stamp is program data, so in an ELF file it lies in what the loader
  // maps; only that is searched. A build with debug data is many times the
  // size of its loaded part, and reading all of it made every start slow.
  std::vector<Range> ranges = MergedInOrder(LoadedRanges(image));
  if (ranges.empty()) ranges.push_back({0, image.size()});
  long found = -1;
  const uint8_t* base = image.data();
  for (const Range& range : ranges) {
    const size_t rangeEnd = range.offset + range.size;
    size_t from = range.offset;
    for (size_t piece = range.offset; piece < rangeEnd; piece += kImagePiece) {
      // A magic that starts in this piece may end in the next.
      const size_t pieceEnd = std::min(rangeEnd, piece + kImagePiece);
      const size_t searchEnd = std::min(rangeEnd, pieceEnd + kStampMagicSize - 1);
      while (from < pieceEnd) {
        const uint8_t* at = FindMagic(base + from, searchEnd - from, magic.data());
        if (at == nullptr) break;
        if (found >= 0) return -1;
        const size_t offset = static_cast<size_t>(at - base) + kStampMagicSize;
        if (offset + kStampSumSize > rangeEnd) return -1;
        found = static_cast<long>(offset);
        from = offset - kStampMagicSize + 1;
      }
      from = std::max(from, pieceEnd);
      Tell(done, piece, pieceEnd - piece);
    }
  }
  return found;
}

}  // namespace qmx::common
