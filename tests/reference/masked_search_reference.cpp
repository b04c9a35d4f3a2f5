// The masked records' search as it was before the anchor candidates of a
// chunk were thinned out all at once (each candidate's start test made in the
// walk, one candidate at a time): kept unchanged, so that the tests can hold
// the engine's search against it on every path.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"
#include "tests/reference/reference.h"

namespace qmx::scan::reference {

namespace {

struct AnchorArea {
  size_t limit;
  size_t tail;
};

// No match: the position the masked searches give when a record is not there.
constexpr size_t kNowhere = SIZE_MAX;

// A masked record matches from q over range n when at some t in q..q+n-2 the
// buffer holds its byte 0 and every non-wildcard byte 1..L-3. The last two
// pattern bytes never take part. All compared bytes must lie in the buffer.
// Gives the first such t, or kNowhere.
size_t MaskedMatches(const MaskedSignatureRecord& r, std::span<const uint8_t> buffer, size_t q,
                     size_t n) {
  if (n < 2) return kNowhere;
  const size_t length = std::min<size_t>(r.length, 16);
  const size_t compared = length > 2 ? length - 2 : 1;
  const size_t size = buffer.size();
  const uint8_t stored0 = r.pattern[0];
  for (size_t t = q; t <= q + n - 2 && t + compared <= size; ++t) {
    if (Scramble(buffer[t]) != stored0) continue;
    size_t j = 1;
    while (j < compared &&
           (((r.wildcardMask >> j) & 1) || Scramble(buffer[t + j]) == r.pattern[j])) {
      ++j;
    }
    if (j == compared) return t;
  }
  return kNowhere;
}

// Bit i: the byte at q + i equals the byte at q (i = 0..15, inside the
// buffer only). All records of one anchor run start with that byte, so
// these are the only starts any of them can match from.
uint32_t SameAsFirst(bool vector, const uint8_t* b, size_t size, size_t q) {
#if defined(__x86_64__)
  if (vector && q + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q));
    const __m128i first = _mm_set1_epi8(static_cast<char>(b[q]));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, first)));
  }
#endif
  uint32_t bits = 0;
  for (size_t i = 0; i < 16 && q + i < size; ++i)
    bits |= static_cast<uint32_t>(b[q + i] == b[q]) << i;
  return bits;
}

// MaskedMatches(r, buffer, q, r.length) for a record of the anchor run at q,
// given SameAsFirst at q: only the starts whose byte 0 fits are compared,
// 16 bytes at a time where the buffer has them.
size_t MaskedMatchesAt(bool vector, const MaskedSignatureRecord& r, std::span<const uint8_t> buffer,
                       size_t q, uint32_t starts) {
  if (r.length < 2 || r.length > 16) return MaskedMatches(r, buffer, q, r.length);
  const size_t compared = r.length > 2 ? r.length - 2u : 1u;
  const size_t size = buffer.size();
  const uint8_t* b = buffer.data();
  // Bytes 1 .. compared - 1 that are not wildcards.
  const uint32_t required = ((1u << compared) - 1u) & ~static_cast<uint32_t>(r.wildcardMask) & ~1u;
  uint32_t candidates = starts & ((1u << (r.length - 1u)) - 1u);  // t = q .. q + length - 2
  while (candidates != 0) {
    const size_t t = q + static_cast<size_t>(__builtin_ctz(candidates));
    candidates &= candidates - 1;
    if (t + compared > size) return kNowhere;  // so are all later starts
#if defined(__x86_64__)
    if (vector && t + 16 <= size) {
      const __m128i bytes = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + t)),
                                          _mm_set1_epi8(static_cast<char>(kSignatureKey)));
      const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.pattern.data()));
      const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, stored)));
      if ((equal & required) == required) return t;
      continue;
    }
#endif
    size_t j = 1;
    while (j < compared && (((r.wildcardMask >> j) & 1) || Scramble(b[t + j]) == r.pattern[j]))
      ++j;
    if (j == compared) return t;
  }
  return kNowhere;
}

// Anchor probe and record run over the buffer's `area` (its first 1024
// bytes for entry windows and boot records, all of it otherwise). A position q is an anchor
// candidate when its byte and the byte three further on make an anchor pair (SignatureDatabase::
// AnchorPair); the records from the first one with that anchor key onward are
// tried while their byte 0 is the same. With listOnly, records that did not
// come from a signature list are passed over (the memory search).
//
// The records tried at q read at most the 28 bytes from q. A candidate whose
// 32 bytes equal those of the last candidate that failed (both lying wholly
// in the buffer) fails too, and is passed over: a run of zeros in a memory
// block would otherwise try the same records at every byte.
constexpr size_t kMaskedReach = 32;

// The bit of a pair table for the bytes at q and q + distance (both inside
// the buffer): an anchor candidate with distance 3 (AnchorPairBits), a start
// with distance 1 (StartPairBits).
uint64_t PairBit(const uint64_t* pairs, const uint8_t* b, size_t q, size_t distance = 3) {
  const size_t pair = b[q] | (static_cast<size_t>(b[q + distance]) << 8);
  return (pairs[pair / 64] >> (pair % 64)) & 1;
}

// Bit i: position base + i is an anchor candidate (only positions before
// end, whose byte + 3 lies in the buffer).
uint64_t AnchorBitsScalar(const uint64_t* pairs, const uint8_t* b, size_t base, size_t end) {
  uint64_t bits = 0;
  const size_t n = std::min<size_t>(64, end - base);
  for (size_t i = 0; i < n; ++i)
    bits |= PairBit(pairs, b, base + i) << i;
  return bits;
}

#if defined(__x86_64__)
// Eight positions per gather: the 32-bit word of the pair table that holds
// each position's bit, shifted down to it. The buffer is `size` bytes long.
__attribute__((target("avx2"))) uint64_t AnchorBitsAvx2(const uint64_t* pairs, const uint8_t* b,
                                                        size_t size, size_t base, size_t end) {
  const int* words = reinterpret_cast<const int*>(pairs);
  // Dword i of a 16-byte load broadcast to both halves: bytes i and i + 3.
  const __m256i pairShuffle =
      _mm256_setr_epi8(0, 3, -128, -128, 1, 4, -128, -128, 2, 5, -128, -128, 3, 6, -128, -128, 4, 7,
                       -128, -128, 5, 8, -128, -128, 6, 9, -128, -128, 7, 10, -128, -128);
  uint64_t bits = 0;
  for (size_t g = 0; g < 64; g += 8) {
    const size_t at = base + g;
    if (at + 8 <= end && at + 16 <= size) {
      const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      const __m256i pair = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(piece), pairShuffle);
      const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(pair, 5), 4);
      const __m256i bit = _mm256_srlv_epi32(word, _mm256_and_si256(pair, _mm256_set1_epi32(31)));
      const auto mask = static_cast<uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(bit, 31))));
      bits |= static_cast<uint64_t>(mask) << g;
    } else {
      for (size_t i = 0; i < 8 && at + i < end; ++i)
        bits |= PairBit(pairs, b, at + i) << (g + i);
    }
  }
  return bits;
}
#endif

uint64_t AnchorBits(MatcherPath path, const uint64_t* pairs, const uint8_t* b, size_t size,
                    size_t base, size_t end) {
#if defined(__x86_64__)
  if (path == MatcherPath::Avx2) return AnchorBitsAvx2(pairs, b, size, base, end);
#else
  (void)path;
#endif
  (void)size;
  return AnchorBitsScalar(pairs, b, base, end);
}

const MaskedSignatureRecord* SearchMasked(MatcherPath path, const SignatureDatabase& db,
                                          std::span<const uint8_t> buffer, AnchorArea area,
                                          bool listOnly, size_t& at) {
  const size_t size = buffer.size();
  const size_t window = std::min(size, area.limit);
  const size_t count = db.MaskedCount();
  if (count == 0) return nullptr;
  const uint8_t* b = buffer.data();
  // Positions whose byte q + 3 lies in the buffer.
  const size_t probeEnd = size >= 3 ? std::min(window, size - 3) : 0;
  const uint8_t* lastFailed = nullptr;
  const uint64_t* pairs = db.AnchorPairBits();   // the bits of AnchorPair
  const uint64_t* starts1 = db.StartPairBits();  // the bits of StartPair
  const bool vector = path != MatcherPath::Scalar;
  // The candidates among positions chunk .. chunk + 63, found 64 at a time.
  size_t chunk = SIZE_MAX;
  uint64_t chunkBits = 0;
  size_t p = 0;
  while (window - p > area.tail) {
    // The first candidate at or after p.
    size_t q = p;
    for (;;) {
      if (q >= probeEnd) return nullptr;
      const size_t base = q & ~size_t{63};
      if (base != chunk) {
        chunk = base;
        chunkBits = AnchorBits(path, pairs, b, size, base, probeEnd);
      }
      const uint64_t ahead = chunkBits >> (q - base);
      if (ahead != 0) {
        q += static_cast<size_t>(__builtin_ctzll(ahead));
        break;
      }
      q = base + 64;
    }
    // When no later byte within reach repeats the byte at q, every record of
    // the run can only match from q itself, and then its byte 1 must fit
    // there: most candidates end here.
    const uint32_t starts = SameAsFirst(vector, b, size, q);
    if (starts == 1 && !PairBit(starts1, b, q, 1)) {
      p = q + 1;
      continue;
    }
    const bool wholeReach = q + kMaskedReach <= size;
    if (wholeReach && lastFailed != nullptr && std::memcmp(lastFailed, b + q, kMaskedReach) == 0) {
      p = q + 1;
      continue;
    }
    const uint8_t b3 = db.FourthByteFlag(b[q + 3]) ? b[q + 3] : 0;
    const int first = db.FindAnchorKey(static_cast<uint16_t>(Scramble(b[q]) | (Scramble(b3) << 8)));
    const uint8_t stored0 = Scramble(b[q]);
    for (size_t i = static_cast<size_t>(first); i < count && db.Masked(i).pattern[0] == stored0;
         ++i) {
      if (listOnly && !db.IsListMasked(i)) continue;
      const MaskedSignatureRecord& r = db.Masked(i);
      at = MaskedMatchesAt(vector, r, buffer, q, starts);
      if (at != kNowhere) return &r;
    }
    if (wholeReach) lastFailed = b + q;
    p = q + 1;
  }
  return nullptr;
}

}  // namespace

const MaskedSignatureRecord* SearchMaskedBefore(MatcherPath path, const SignatureDatabase& db,
                                                std::span<const uint8_t> buffer, size_t limit,
                                                size_t tail, bool listOnly, size_t& at) {
  size_t found = 0;
  const MaskedSignatureRecord* r = SearchMasked(path, db, buffer, {limit, tail}, listOnly, found);
  if (r != nullptr) at = found;
  return r;
}

}  // namespace qmx::scan::reference
