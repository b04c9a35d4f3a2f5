#include "scanner/engine/match.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qmx::scan {

namespace {

// Masked patterns are only anchored this far into a buffer: viruses put their
// code near the entry point, and the anchor probe is the costly part.
constexpr size_t kAnchorLimit = 1024;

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

// The word filter decides which windows are candidates: the window at s is
// one when, for k = 0..7, bit (7 - k) of the filter entry of the word at
// s + 2k is clear. The windows are looked at 64 at a time: the filter entries
// of the 64 + 14 words they need are fetched into a row, and the eight tests
// of every window are made on the row with vector instructions where the
// processor has them.
constexpr size_t kChunk = 64;
constexpr size_t kRow = kChunk + 16;

// Bit i: window i of the row is a candidate (all 64 are computed; the caller
// masks off those past the buffer).
uint64_t CandidatesScalar(const uint8_t* f) {
  uint64_t bits = 0;
  for (size_t i = 0; i < kChunk; ++i) {
    const unsigned misfit = (f[i] & 0x80) | (f[i + 2] & 0x40) | (f[i + 4] & 0x20) | (f[i + 6] & 0x10) |
                            (f[i + 8] & 0x08) | (f[i + 10] & 0x04) | (f[i + 12] & 0x02) | (f[i + 14] & 0x01);
    bits |= static_cast<uint64_t>(misfit == 0) << i;
  }
  return bits;
}

#if defined(__x86_64__)
__attribute__((target("sse2"))) uint64_t CandidatesSse2(const uint8_t* f) {
  uint64_t bits = 0;
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i < kChunk; i += 16) {
    __m128i misfit = zero;
    for (int k = 0; k < 8; ++k) {
      const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i + 2 * k));
      misfit = _mm_or_si128(misfit, _mm_and_si128(entries, _mm_set1_epi8(static_cast<char>(0x80 >> k))));
    }
    const unsigned fits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(misfit, zero)));
    bits |= static_cast<uint64_t>(fits) << i;
  }
  return bits;
}

__attribute__((target("avx2"))) uint64_t CandidatesAvx2(const uint8_t* f) {
  uint64_t bits = 0;
  const __m256i zero = _mm256_setzero_si256();
  for (size_t i = 0; i < kChunk; i += 32) {
    __m256i misfit = zero;
    for (int k = 0; k < 8; ++k) {
      const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + i + 2 * k));
      misfit = _mm256_or_si256(misfit, _mm256_and_si256(entries, _mm256_set1_epi8(static_cast<char>(0x80 >> k))));
    }
    const uint32_t fits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(misfit, zero)));
    bits |= static_cast<uint64_t>(fits) << i;
  }
  return bits;
}
#endif

using CandidatesFn = uint64_t (*)(const uint8_t*);

CandidatesFn CandidatesFor(FilterCode code) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool sse2 = __builtin_cpu_supports("sse2");
  const bool avx2 = __builtin_cpu_supports("avx2");
  switch (code) {
    case FilterCode::Best: return avx2 ? CandidatesAvx2 : sse2 ? CandidatesSse2 : CandidatesScalar;
    case FilterCode::Scalar: return CandidatesScalar;
    case FilterCode::Sse2: return sse2 ? CandidatesSse2 : nullptr;
    case FilterCode::Avx2: return avx2 ? CandidatesAvx2 : nullptr;
  }
  return nullptr;
#else
  return code == FilterCode::Best || code == FilterCode::Scalar ? CandidatesScalar : nullptr;
#endif
}

// Chosen once at start-up from what the processor offers.
CandidatesFn gCandidates = CandidatesFor(FilterCode::Best);

// The candidate windows are tried in order and the first whose record takes
// it is the answer. Whether a window is taken depends on its 16 bytes alone,
// so a candidate equal to one of the last two that failed is passed over:
// runs of one byte or of a two-byte pair (zeros, fill, padding) would
// otherwise cost a hash and a comparison at every byte.
const SignatureRecord* SearchFixed(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                   ScanKind scanKind) {
  const size_t length = buffer.size();
  if (length < 16 || db.FixedCount() == 0) return nullptr;
  const uint8_t* filter = db.WordFilter().data();
  const uint8_t* b = buffer.data();
  const size_t windows = length - 15;  // window starts 0 .. length - 16
  alignas(32) uint8_t row[kRow];
  uint64_t failed[2][2] = {};
  bool failedValid[2] = {false, false};
  size_t nextFailed = 0;
  for (size_t s0 = 0; s0 < windows; s0 += kChunk) {
    const size_t count = std::min(kChunk, windows - s0);
    const size_t words = count + 14;  // word positions s0 .. s0 + count + 13
    for (size_t j = 0; j < words; ++j)
      row[j] = filter[LoadWord(b + s0 + j)];
    std::fill(row + words, row + kRow, uint8_t{0xFF});
    uint64_t bits = gCandidates(row);
    if (count < kChunk) bits &= (uint64_t{1} << count) - 1;
    while (bits != 0) {
      const size_t s = s0 + static_cast<size_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      uint64_t window[2];
      std::memcpy(window, b + s, 16);
      bool known = false;
      for (size_t k = 0; k < 2; ++k) {
        known |= failedValid[k] && failed[k][0] == window[0] && failed[k][1] == window[1];
      }
      if (known) continue;
      if (const SignatureRecord* r = TryFixedWindow(db, b + s, scanKind)) return r;
      failed[nextFailed][0] = window[0];
      failed[nextFailed][1] = window[1];
      failedValid[nextFailed] = true;
      nextFailed ^= 1;
    }
  }
  return nullptr;
}

// A masked record matches from q over range n when at some t in q..q+n-2 the
// buffer holds its byte 0 and every non-wildcard byte 1..L-3. The last two
// pattern bytes never take part. All compared bytes must lie in the buffer.
bool MaskedMatches(const MaskedSignatureRecord& r, std::span<const uint8_t> buffer, size_t q,
                   size_t n) {
  if (n < 2) return false;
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
    if (j == compared) return true;
  }
  return false;
}

// Anchor probe and record run over the first `anchorLimit` bytes (1024 for
// files and boot records). A position q is an anchor candidate when its byte
// and the byte three further on make an anchor pair (SignatureDatabase::
// AnchorPair); the records from the first one with that anchor key onward are
// tried while their byte 0 is the same. With listOnly, records that did not
// come from a signature list are passed over (the memory search).
//
// The records tried at q read at most the 28 bytes from q. A candidate whose
// 32 bytes equal those of the last candidate that failed (both lying wholly
// in the buffer) fails too, and is passed over: a run of zeros in a memory
// block would otherwise try the same records at every byte.
constexpr size_t kMaskedReach = 32;

const MaskedSignatureRecord* SearchMasked(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                          size_t anchorLimit, bool listOnly) {
  const size_t size = buffer.size();
  const size_t window = std::min(size, anchorLimit);
  const size_t count = db.MaskedCount();
  if (count == 0) return nullptr;
  const uint8_t* b = buffer.data();
  // Positions whose byte q + 3 lies in the buffer.
  const size_t probeEnd = size >= 3 ? std::min(window, size - 3) : 0;
  const uint8_t* lastFailed = nullptr;
  size_t p = 0;
  while (window - p > 10) {
    size_t q = p;
    while (q < probeEnd && !db.AnchorPair(b[q], b[q + 3]))
      ++q;
    if (q >= probeEnd) return nullptr;
    const bool wholeReach = q + kMaskedReach <= size;
    if (wholeReach && lastFailed != nullptr && std::memcmp(lastFailed, b + q, kMaskedReach) == 0) {
      p = q + 1;
      continue;
    }
    const uint8_t b3 = db.FourthByteFlag(b[q + 3]) ? b[q + 3] : 0;
    const int first = db.FindAnchorKey(static_cast<uint16_t>(Scramble(b[q]) | (Scramble(b3) << 8)));
    const uint8_t stored0 = Scramble(b[q]);
    for (size_t i = static_cast<size_t>(first); i < count && db.Masked(i).pattern[0] == stored0; ++i) {
      if (listOnly && !db.IsListMasked(i)) continue;
      const MaskedSignatureRecord& r = db.Masked(i);
      if (MaskedMatches(r, buffer, q, r.length)) return &r;
    }
    if (wholeReach) lastFailed = b + q;
    p = q + 1;
  }
  return nullptr;
}

}  // namespace

bool SelectFilterCode(FilterCode code) {
  const CandidatesFn chosen = CandidatesFor(code);
  if (chosen == nullptr) return false;
  gCandidates = chosen;
  return true;
}

int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind) {
  if (!db.Initialized()) return 0;
  if (const SignatureRecord* r = SearchFixed(db, buffer, scanKind)) {
    name = SignatureNameText(r->name);
    return 1;
  }
  const MaskedSignatureRecord* m = SearchMasked(db, buffer, kAnchorLimit, false);
  // A .BOO file window is not a boot sector: its masked matches do not count.
  if (m == nullptr || (scanKind == ScanKind::Boot && buffer.size() != 512)) return 0;
  name = SignatureNameText(m->name);
  return 1;
}

int MatchMemorySignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                          std::string& name, ScanKind scanKind) {
  if (!db.Initialized()) return 0;
  if (const SignatureRecord* r = SearchFixed(db, buffer, scanKind)) {
    name = SignatureNameText(r->name);
    return 1;
  }
  if (buffer.size() < 10) return 0;
  for (size_t i = 0; i < static_cast<size_t>(db.ExternalCount()); ++i) {
    const MaskedSignatureRecord& r = db.External(i);
    if (MaskedMatches(r, buffer, 0, buffer.size())) {
      name = SignatureNameText(r.name);
      return 1;
    }
  }
  // The masked records of the user's lists, anchored anywhere in the block:
  // there may be thousands, so they are found through the anchor index
  // rather than tried one by one.
  if (db.ListMaskedCount() == 0) return 0;
  if (const MaskedSignatureRecord* m = SearchMasked(db, buffer, buffer.size(), true)) {
    name = SignatureNameText(m->name);
    return 1;
  }
  return 0;
}

}  // namespace qmx::scan
