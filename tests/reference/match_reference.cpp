// The reference matcher (see reference.h): the fixed patterns through the
// byte-at-a-time shift-or filter and a binary search of the hashes, the
// masked patterns through the byte-set anchor probe.
#include "tests/reference/reference.h"

#include <algorithm>

namespace qmx::scan::reference {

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

// One candidate window: hash probe, kind test, full comparison with the one
// record the binary search lands on.
const SignatureRecord* TryFixedWindow(const SignatureDatabase& db, const uint8_t* window,
                                      ScanKind scanKind) {
  const int index = db.FindHash(PatternHash(std::span<const uint8_t, 16>(window, 16)));
  if (index < 0) return nullptr;
  const SignatureRecord& r = db.Fixed(static_cast<size_t>(index));
  if (KindRefused(r.kind, scanKind)) return nullptr;
  return SameAsStored(r.pattern, window) ? &r : nullptr;
}

// The word filter as a shift-or over the words at every byte offset. Windows
// at even and at odd offsets are tracked in two 8-bit registers: a clear bit
// (7 - k) of a register says "the words so far fit offsets 0..2k of some
// pattern". Each word ORs in its filter entry; bit 0 clear after the OR means
// that all eight words of the window ending with this word fit. After a
// candidate that fails, the scan starts again one byte after its start with
// fresh registers.
const SignatureRecord* SearchFixed(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                   ScanKind scanKind) {
  const size_t length = buffer.size();
  if (length < 16 || db.FixedCount() == 0) return nullptr;
  const uint8_t* filter = db.WordFilter().data();
  const uint8_t* b = buffer.data();
  const size_t wordEnd = length - 1;  // word positions are 0 .. length - 2
  size_t start = 0;
  // One word position: OR in its filter entry and shift; true when bit 0 was
  // clear, i.e. the window ending with this word is a candidate.
  const auto step = [filter, b](uint8_t& reg, size_t at) {
    const uint8_t v = reg | filter[LoadWord(b + at)];
    reg = static_cast<uint8_t>(v >> 1);
    return (v & 1) == 0;
  };
  for (;;) {
    uint8_t even = 0x7F;
    uint8_t odd = 0x7F;
    size_t x = start;
    size_t candidateEnd = wordEnd;  // none yet
    // Four bytes per pass, the register of the even position first.
    for (; x + 3 < wordEnd; x += 4) {
      if (step(even, x)) {
        candidateEnd = x;
      } else if (step(odd, x + 1)) {
        candidateEnd = x + 1;
      } else if (step(even, x + 2)) {
        candidateEnd = x + 2;
      } else if (step(odd, x + 3)) {
        candidateEnd = x + 3;
      } else {
        continue;
      }
      break;
    }
    for (; candidateEnd == wordEnd && x < wordEnd; ++x) {
      if (step((x - start) % 2 == 0 ? even : odd, x)) candidateEnd = x;
    }
    if (candidateEnd == wordEnd) return nullptr;
    const size_t s = candidateEnd - 14;
    if (const SignatureRecord* r = TryFixedWindow(db, b + s, scanKind)) return r;
    start = s + 1;
  }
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
// files and boot records). A position is an anchor candidate when its byte is
// some record's byte 0 and the anchor key made from it and the byte three
// further on (0 when that byte is no record's byte 3) is in the key array;
// the records from the first one with that key onward are tried while their
// byte 0 is the same. With listOnly, records that did not come from a
// signature list are passed over (the memory search).
const MaskedSignatureRecord* SearchMasked(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                          size_t anchorLimit, bool listOnly) {
  const size_t size = buffer.size();
  const size_t window = std::min(size, anchorLimit);
  const size_t count = db.MaskedCount();
  if (count == 0) return nullptr;
  size_t p = 0;
  while (window - p > 10) {
    size_t q = p;
    int first = -1;
    for (; q < window; ++q) {
      const uint8_t b0 = buffer[q];
      if (!db.FirstByteFlag(b0) || q + 3 >= size) continue;
      const uint8_t b3 = db.FourthByteFlag(buffer[q + 3]) ? buffer[q + 3] : 0;
      first = db.FindAnchorKey(static_cast<uint16_t>(Scramble(b0) | (Scramble(b3) << 8)));
      if (first >= 0) break;
    }
    if (first < 0) return nullptr;
    const uint8_t stored0 = Scramble(buffer[q]);
    for (size_t i = static_cast<size_t>(first); i < count && db.Masked(i).pattern[0] == stored0;
         ++i) {
      if (listOnly && !db.IsListMasked(i)) continue;
      const MaskedSignatureRecord& r = db.Masked(i);
      if (MaskedMatches(r, buffer, q, r.length)) return &r;
    }
    p = q + 1;
  }
  return nullptr;
}

}  // namespace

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

}  // namespace qmx::scan::reference
