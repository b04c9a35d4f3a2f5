#include "scanner/engine/match.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "layout/sector.h"
#include "scanner/engine/match_detail.h"

namespace qmx::scan {

namespace {

// Where the masked records' anchors are looked for in a buffer: positions
// before `limit`, and the walk from one anchor to the next ends when no more
// than `tail` bytes of that stretch lie past the last anchor tried.
struct AnchorArea {
  size_t limit;
  size_t tail;
};

// The entry window: viruses put their code near the entry point, so masked
// patterns are only anchored this far into it.
constexpr AnchorArea kEntryArea{1024, 10};
// A block of the full pass: every position, up to a record that ends with
// the block's last byte. The blocks overlap by more than a record is long,
// so a record across the boundary of two lies whole in the second.
constexpr AnchorArea kWholeArea{SIZE_MAX, 0};

bool KindRefused(uint16_t recordKind, ScanKind scanKind) {
  if (scanKind == ScanKind::Com) return recordKind == sigkind::Exe;
  if (scanKind == ScanKind::Exe) return recordKind == sigkind::Com;
  return false;
}

// The word at p: first byte + 256 x second byte (the compiler makes this one
// load on a little-endian host).
uint16_t LoadWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The stored pattern is unscrambled a word at a time inside the comparison;
// the key is applied to both bytes of the word at once.
bool SameAsStored(const std::array<uint8_t, 16>& stored, const uint8_t* window) {
  constexpr uint16_t kWordKey = kSignatureKey | (kSignatureKey << 8);
  for (size_t k = 0; k < 16; k += 2) {
    if ((LoadWord(&stored[k]) ^ kWordKey) != LoadWord(window + k)) return false;
  }
  return true;
}

// One candidate window: hash lookup, kind test, full comparison with the one
// record the hash leads to.
const SignatureRecord* TryFixedWindow(const SignatureDatabase& db, const uint8_t* window,
                                      ScanKind scanKind) {
  const int index = db.LookupHash(PatternHash(std::span<const uint8_t, 16>(window, 16)));
  if (index < 0) return nullptr;
  const SignatureRecord& r = db.Fixed(static_cast<size_t>(index));
  if (KindRefused(r.kind, scanKind)) return nullptr;
  return SameAsStored(r.pattern, window) ? &r : nullptr;
}

// The path in use (a MatcherPath), or kUnset before the first call.
constexpr uint8_t kUnset = 0xFF;
std::atomic<uint8_t> gPath{kUnset};

MatcherPath ActivePath() {
  uint8_t v = gPath.load(std::memory_order_relaxed);
  if (v == kUnset) {
    v = static_cast<uint8_t>(BestMatcherPath());
    gPath.store(v, std::memory_order_relaxed);
  }
  return static_cast<MatcherPath>(v);
}

// The word filter decides which windows are candidates: the window at s is
// one when, for k = 0..7, bit (7 - k) of the filter entry of the word at
// s + 2k is clear (the word "fits" offset 2k of some pattern).
//
// The entries are fetched into a row (row[j]: the entry of the word at
// first window + j) and the eight tests of sixteen windows made at once.
// Bit i of the result: window i of the row fits; row[0 .. 30) is read.
uint32_t FitMask16Scalar(const uint8_t* row) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 16; ++i) {
    unsigned misfit = 0;
    for (size_t k = 0; k < 8; ++k)
      misfit |= row[i + 2 * k] & (0x80u >> k);
    bits |= static_cast<uint32_t>(misfit == 0) << i;
  }
  return bits;
}

#if defined(__x86_64__)
uint32_t FitMask16Sse2(const uint8_t* row) {
  const auto entries = [row](int k) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * k)),
                         _mm_set1_epi8(static_cast<char>(0x80 >> k)));
  };
  const __m128i misfit = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(entries(0), entries(1)), _mm_or_si128(entries(2), entries(3))),
      _mm_or_si128(_mm_or_si128(entries(4), entries(5)), _mm_or_si128(entries(6), entries(7))));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(misfit, _mm_setzero_si128())));
}
#endif

uint64_t LowBits(size_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The candidates among the windows s0 .. s0 + count - 1 (count <= 256):
// bit i of bits[i / 64] for window s0 + i.
//
// With tables whose patterns use few distinct words, most windows are ruled
// out without the row: of the sixteen windows s1 .. s1 + 15, the eight at
// even distances from s1 all hold the word at s1 + 14 (at offsets 14, 12,
// .. 0) and the eight at odd distances the word at s1 + 15; when neither word
// is in any pattern, none of the sixteen fits. With many distinct words
// (large lists) that test seldom rules anything out and is not made.
//
// The row is filled for every stripe that needs it first (each word once,
// where stripes overlap) and tested afterwards.
constexpr size_t kBlockWindows = 256;

template <bool kSse2>
void Candidates(const SignatureDatabase& db, const uint8_t* b, size_t s0, size_t count,
                uint64_t (&bits)[kBlockWindows / 64]) {
  const uint8_t* filter = db.WordFilter().data();
  const size_t stripes = (count + 15) / 16;
  uint32_t needed = (stripes >= 32 ? ~0u : (1u << stripes) - 1u);
  if (db.FewPatternWords()) {
    for (size_t i = 0; i < stripes; ++i) {
      const size_t s1 = s0 + 16 * i;
      // Window s1 exists, so does the word at s1 + 14; the word at s1 + 15
      // exists when window s1 + 1 does.
      const bool odd = count - 16 * i > 1 && db.InSomePattern(LoadWord(b + s1 + 15));
      if (!odd && !db.InSomePattern(LoadWord(b + s1 + 14))) needed &= ~(1u << i);
    }
  }
  alignas(16) uint8_t row[kBlockWindows + 32];
  std::fill(std::begin(bits), std::end(bits), 0);
  if (needed == 0) return;
  size_t filled = 0;  // row[0 .. filled) holds what the stripes so far need
  for (uint32_t left = needed; left != 0; left &= left - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctz(left));
    const size_t end = 16 * i + std::min<size_t>(16, count - 16 * i) + 14;
    uint8_t* __restrict out = row;
    const uint8_t* __restrict in = b + s0;
    for (size_t j = std::max(filled, 16 * i); j < end; ++j)
      out[j] = filter[LoadWord(in + j)];
    // Entries past the last word only feed windows past the last one.
    std::fill(row + end, row + 16 * i + 30, uint8_t{0xFF});
    filled = end;
  }
  for (uint32_t left = needed; left != 0; left &= left - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctz(left));
#if defined(__x86_64__)
    const uint32_t mask = kSse2 ? FitMask16Sse2(row + 16 * i) : FitMask16Scalar(row + 16 * i);
#else
    const uint32_t mask = FitMask16Scalar(row + 16 * i);
#endif
    const uint64_t fit = mask & LowBits(std::min<size_t>(16, count - 16 * i));
    bits[i / 4] |= fit << (16 * (i % 4));
  }
}

#if defined(__x86_64__)
// The same candidates, 32 windows per step and with no first test: the whole
// row is fetched, eight entries per gather. A gather reads 32 bits at the
// entry's address (the filter has three bytes of padding); the low byte is
// the entry.
__attribute__((target("avx2"))) void CandidatesAvx2(const SignatureDatabase& db, const uint8_t* b,
                                                    size_t length, size_t s0, size_t count,
                                                    uint64_t (&bits)[kBlockWindows / 64]) {
  const int* filter = reinterpret_cast<const int*>(db.WordFilter().data());
  // row[j]: the entry of the word at s0 + j, for j < entries; 0xFF after.
  alignas(32) uint8_t row[kBlockWindows + 64];
  const size_t entries = count + 14;
  const uint8_t* in = b + s0;
  const size_t bytes = length - s0;
  // Dword i of a 16-byte load broadcast to both halves: bytes i and i + 1.
  const __m256i wordShuffle =
      _mm256_setr_epi8(0, 1, -128, -128, 1, 2, -128, -128, 2, 3, -128, -128, 3, 4, -128, -128, 4, 5,
                       -128, -128, 5, 6, -128, -128, 6, 7, -128, -128, 7, 8, -128, -128);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  size_t j = 0;
  for (; j + 32 <= entries && j + 40 <= bytes; j += 32) {
    __m256i got[4];
    for (int m = 0; m < 4; ++m) {
      const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + 8 * m));
      const __m256i words = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(piece), wordShuffle);
      got[m] = _mm256_and_si256(_mm256_i32gather_epi32(filter, words, 1), lowByte);
    }
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(got[0], got[1]),
                                               _mm256_packus_epi32(got[2], got[3]));
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(row + j),
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  const uint8_t* entry = db.WordFilter().data();
  for (; j < entries; ++j)
    row[j] = entry[LoadWord(in + j)];
  std::fill(row + entries, std::end(row), uint8_t{0xFF});
  std::fill(std::begin(bits), std::end(bits), 0);
  for (size_t w = 0; w < count; w += 32) {
    __m256i misfit = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k) {
      misfit = _mm256_or_si256(
          misfit,
          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + w + 2 * k)),
                           _mm256_set1_epi8(static_cast<char>(0x80 >> k))));
    }
    const uint64_t fit = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(misfit, _mm256_setzero_si256())));
    bits[w / 64] |= (fit & LowBits(count - w)) << (w % 64);
  }
}
#endif

// A first look at the windows s0 .. s0 + count - 1 in groups of eight: bit g
// is set when group g (windows s0 + 8g ..) may hold a candidate.
//
// The eight even windows of a stripe of sixteen, s1 .. s1 + 14, all hold the
// word at s1 + 14 (at offsets 14 .. 0), the odd ones the word at s1 + 15; a
// stripe where neither word's entry has a clear bit holds no candidate. Of a
// stripe that passes, each group of eight is looked at closer: its four even
// windows s1, s1 + 2, s1 + 4, s1 + 6 all hold the words at s1 + 6 and
// s1 + 14, even window s1 + 2i at offsets 6 - 2i and 14 - 2i, so it can fit
// only when bit 4 + i of the first entry and bit i of the second are clear;
// the odd windows likewise hold the words at s1 + 7 and s1 + 15. A stripe or
// group that is not whole (the buffer's last) is always looked at.
uint32_t GroupsThatMayFit(const uint8_t* filter, const uint8_t* b, size_t s0, size_t count) {
  const auto entry = [&](size_t at) { return static_cast<unsigned>(filter[LoadWord(b + at)]); };
  const auto groupMayFit = [&](size_t s1) {
    const unsigned even = (entry(s1 + 6) >> 4) | entry(s1 + 14);
    const unsigned odd = (entry(s1 + 7) >> 4) | entry(s1 + 15);
    return (even & odd & 0xF) != 0xF;
  };
  const size_t whole = count / 16;
  uint32_t groups = 0;
  for (size_t i = 0; i < whole; ++i) {
    const size_t s1 = s0 + 16 * i;
    if ((entry(s1 + 14) & entry(s1 + 15)) == 0xFF) continue;
    groups |= static_cast<uint32_t>(groupMayFit(s1)) << (2 * i);
    groups |= static_cast<uint32_t>(groupMayFit(s1 + 8)) << (2 * i + 1);
  }
  // The last, short stripe: a whole group of eight in it is looked at,
  // the rest taken as it is.
  const size_t left = count - 16 * whole;
  if (left >= 8) groups |= static_cast<uint32_t>(groupMayFit(s0 + 16 * whole)) << (2 * whole);
  if (left % 8 != 0) groups |= 1u << (count / 8);
  return groups;
}

// The candidates of windows s0 .. s0 + count - 1 on the given path; the
// buffer is `length` bytes long.
//
// Where few pattern words exist (ordinary data seldom holds one), the group
// look comes first, and when it leaves at most kFewGroups groups their
// windows are tested one by one. When it leaves more (code full of pattern
// words), the whole row is made, which is then the faster way, and the next
// blocks of the buffer go straight to the row (`pause` counts them down).
constexpr int kFewGroups = 1;
constexpr int kLookPause = 15;

void FindCandidates(MatcherPath path, const SignatureDatabase& db, const uint8_t* b, size_t length,
                    size_t s0, size_t count, uint64_t (&bits)[kBlockWindows / 64], int& pause) {
  if (pause > 0) {
    --pause;
  } else if (db.FewPatternWords()) {
    const uint8_t* filter = db.WordFilter().data();
    const uint32_t groups = GroupsThatMayFit(filter, b, s0, count);
    // At most kFewGroups bits (no popcount instruction in the base set).
    uint32_t beyond = groups;
    for (int i = 0; i < kFewGroups && beyond != 0; ++i)
      beyond &= beyond - 1;
    if (beyond == 0) {
      std::fill(std::begin(bits), std::end(bits), 0);
      for (uint32_t left = groups; left != 0; left &= left - 1) {
        const size_t g = static_cast<size_t>(__builtin_ctz(left));
        for (size_t w = 8 * g; w < std::min(count, 8 * g + 8); ++w) {
          unsigned misfit = 0;
          for (size_t k = 0; k < 8; ++k)
            misfit |= filter[LoadWord(b + s0 + w + 2 * k)] & (0x80u >> k);
          bits[w / 64] |= static_cast<uint64_t>(misfit == 0) << (w % 64);
        }
      }
      return;
    }
    pause = kLookPause;
  }
#if defined(__x86_64__)
  if (path == MatcherPath::Avx2) return CandidatesAvx2(db, b, length, s0, count, bits);
  if (path == MatcherPath::Sse2) return Candidates<true>(db, b, s0, count, bits);
#else
  (void)length;
  (void)path;
#endif
  Candidates<false>(db, b, s0, count, bits);
}

// The end of the run of byte x that starts at `from`: the first position at
// or after it that holds another byte, or size.
size_t RunEnd(const uint8_t* b, size_t size, size_t from, uint8_t x) {
  const uint64_t all = 0x0101010101010101ull * x;
  size_t e = from;
  for (; e + 8 <= size; e += 8) {
    uint64_t word;
    std::memcpy(&word, b + e, 8);
    if (word != all) break;
  }
  while (e < size && b[e] == x)
    ++e;
  return e;
}

// The candidates are tried in order and the first whose record takes it is
// the answer. Whether a window is taken depends on its 16 bytes alone, so a
// candidate equal to one of the last two that failed is passed over: runs of
// one byte or of a two-byte pair (zeros, fill, padding) would otherwise cost
// a hash and a comparison at every byte. A failed window of one byte repeated
// also rules out every later window inside the same run, without looking at
// the filter for them.
const SignatureRecord* SearchFixed(MatcherPath path, const SignatureDatabase& db,
                                   std::span<const uint8_t> buffer, ScanKind scanKind, size_t& at) {
  const size_t length = buffer.size();
  if (length < 16 || db.FixedCount() == 0) return nullptr;
  const uint8_t* b = buffer.data();
  const size_t windows = length - 15;  // window starts 0 .. length - 16
  uint64_t failed[2][2] = {};
  bool failedValid[2] = {false, false};
  size_t nextFailed = 0;
  size_t skipUntil = 0;  // windows before this one are known to fail
  int lookPause = 0;
  for (size_t s0 = 0; s0 < windows; s0 += kBlockWindows) {
    if (skipUntil >= s0 + kBlockWindows) continue;
    uint64_t bits[kBlockWindows / 64];
    FindCandidates(path, db, b, length, s0, std::min(kBlockWindows, windows - s0), bits, lookPause);
    for (size_t part = 0; part < kBlockWindows / 64; ++part) {
      uint64_t candidates = bits[part];
      const size_t base = s0 + 64 * part;
      while (candidates != 0) {
        const size_t s = base + static_cast<size_t>(__builtin_ctzll(candidates));
        candidates &= candidates - 1;
        if (s < skipUntil) continue;
        uint64_t window[2];
        std::memcpy(window, b + s, 16);
        bool known = false;
        for (size_t k = 0; k < 2; ++k) {
          known |= failedValid[k] && failed[k][0] == window[0] && failed[k][1] == window[1];
        }
        if (known) continue;
        if (const SignatureRecord* r = TryFixedWindow(db, b + s, scanKind)) {
          at = s;
          return r;
        }
        failed[nextFailed][0] = window[0];
        failed[nextFailed][1] = window[1];
        failedValid[nextFailed] = true;
        nextFailed ^= 1;
        const uint64_t all = 0x0101010101010101ull * b[s];
        if (window[0] == all && window[1] == all) {
          // Windows s .. end - 16 hold the byte b[s] only.
          skipUntil = RunEnd(b, length, s + 16, b[s]) - 15;
        }
      }
    }
  }
  return nullptr;
}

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

// The anchor candidates of a chunk (bits of positions base + i) that can
// start a match. All records of the run at q begin with the byte at q and
// are at most 16 bytes long, so they can match only from a start t among
// the next 15 bytes (q itself included) that holds the same byte, and then
// the byte at t + 1 must fit some record's byte 1 after it (StartPair). In
// ordinary data the byte at q seldom comes back so soon: most candidates
// end here, and they are dropped for the whole chunk at once before the
// search takes the rest one by one.
//
// A candidate the walk turns down still moves it past, and the walk ends
// once it has passed `keepFrom`: candidates from there on are kept, for the
// walk to turn them down in turn and end where it always has.
uint64_t Survivors(bool vector, const uint64_t* starts1, const uint8_t* b, size_t size, size_t base,
                   size_t keepFrom, uint64_t candidates) {
  uint64_t kept = 0;
  if (keepFrom < base + 64) {
    const uint64_t late = keepFrom <= base ? ~uint64_t{0} : ~LowBits(keepFrom - base);
    kept = candidates & late;
    candidates &= ~late;
  }
  for (; candidates != 0; candidates &= candidates - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctzll(candidates));
    const size_t q = base + i;
    bool may = false;
    for (uint32_t starts = SameAsFirst(vector, b, size, q) & 0x7FFFu; starts != 0;
         starts &= starts - 1) {
      const size_t t = q + static_cast<size_t>(__builtin_ctz(starts));
      // A start whose byte 1 lies past the buffer is left to the records.
      may |= t + 1 >= size || PairBit(starts1, b, t, 1) != 0;
    }
    kept |= static_cast<uint64_t>(may) << i;
  }
  return kept;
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
  // The walk ends after a candidate at or past this position.
  const size_t keepFrom = window > area.tail ? window - area.tail - 1 : 0;
  size_t p = 0;
  while (window - p > area.tail) {
    // The first candidate at or after p.
    size_t q = p;
    for (;;) {
      if (q >= probeEnd) return nullptr;
      const size_t base = q & ~size_t{63};
      if (base != chunk) {
        chunk = base;
        chunkBits = Survivors(vector, starts1, b, size, base, keepFrom,
                              AnchorBits(path, pairs, b, size, base, probeEnd));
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
    // there (the candidates that Survivors kept as they were).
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

// The fixed patterns over the whole buffer, then the masked ones anchored in
// `area`; `place` says where the match lies and whether the record that
// matched asks for every byte.
int MatchFile(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
              ScanKind scanKind, AnchorArea area, MatchPlace& place) {
  if (!db.Initialized()) return 0;
  const MatcherPath path = ActivePath();
  size_t at = 0;
  if (const SignatureRecord* r = SearchFixed(path, db, buffer, scanKind, at)) {
    name = SignatureNameText(r->name);
    place = {RecordMatch::Exact, at};
    return 1;
  }
  const MaskedSignatureRecord* m = SearchMasked(path, db, buffer, area, false, at);
  // A .BOO file window is not a boot sector: its masked matches do not count.
  if (m == nullptr || (scanKind == ScanKind::Boot && buffer.size() != layout::kSectorSize))
    return 0;
  name = SignatureNameText(m->name);
  // A masked record without a wildcard still asks for every byte it has.
  place = {m->wildcardMask != 0 ? RecordMatch::Wildcard : RecordMatch::Exact, at};
  return 1;
}

}  // namespace

const MaskedSignatureRecord* detail::SearchMasked(MatcherPath path, const SignatureDatabase& db,
                                                  std::span<const uint8_t> buffer, size_t limit,
                                                  size_t tail, bool listOnly, size_t& at) {
  size_t found = 0;
  const MaskedSignatureRecord* r =
      qmx::scan::SearchMasked(path, db, buffer, {limit, tail}, listOnly, found);
  if (r != nullptr) at = found;
  return r;
}

int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind) {
  MatchPlace place;
  return MatchFile(db, buffer, name, scanKind, kEntryArea, place);
}

int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind, MatchPlace& place) {
  return MatchFile(db, buffer, name, scanKind, kEntryArea, place);
}

int MatchSignaturesAnywhere(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                            std::string& name, ScanKind scanKind) {
  MatchPlace place;
  return MatchFile(db, buffer, name, scanKind, kWholeArea, place);
}

int MatchSignaturesAnywhere(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                            std::string& name, ScanKind scanKind, MatchPlace& place) {
  return MatchFile(db, buffer, name, scanKind, kWholeArea, place);
}

int MatchMemorySignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                          std::string& name, ScanKind scanKind) {
  size_t offset = 0;
  return MatchMemorySignatures(db, buffer, name, scanKind, offset);
}

int MatchMemorySignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                          std::string& name, ScanKind scanKind, size_t& offset) {
  if (!db.Initialized()) return 0;
  const MatcherPath path = ActivePath();
  if (const SignatureRecord* r = SearchFixed(path, db, buffer, scanKind, offset)) {
    name = SignatureNameText(r->name);
    return 1;
  }
  if (buffer.size() < 10) return 0;
  for (size_t i = 0; i < static_cast<size_t>(db.ExternalCount()); ++i) {
    const MaskedSignatureRecord& r = db.External(i);
    if (const size_t at = MaskedMatches(r, buffer, 0, buffer.size()); at != kNowhere) {
      name = SignatureNameText(r.name);
      offset = at;
      return 1;
    }
  }
  // The masked records of the user's lists, anchored anywhere in the block:
  // there may be thousands, so they are found through the anchor index
  // rather than tried one by one.
  if (db.ListMaskedCount() == 0) return 0;
  size_t at = 0;
  if (const MaskedSignatureRecord* m =
          SearchMasked(path, db, buffer, {buffer.size(), 10}, true, at)) {
    name = SignatureNameText(m->name);
    offset = at;
    return 1;
  }
  return 0;
}

MatcherPath BestMatcherPath() {
#if defined(__x86_64__)
  static const MatcherPath best = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? MatcherPath::Avx2 : MatcherPath::Sse2;
  }();
  return best;
#else
  return MatcherPath::Scalar;
#endif
}

MatcherPath CurrentMatcherPath() {
  return ActivePath();
}

MatcherPath SetMatcherPath(MatcherPath path) {
  const MatcherPath before = ActivePath();
  gPath.store(static_cast<uint8_t>(std::min(path, BestMatcherPath())), std::memory_order_relaxed);
  return before;
}

}  // namespace qmx::scan
