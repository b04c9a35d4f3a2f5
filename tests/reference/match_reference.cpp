// The reference matcher: match.h's answers found the plain way, with none of
// the engine matcher's shortcuts (candidate blocks, vector paths, lookup
// tables, windows passed over because an equal one failed) and none of its
// code. The fixed records are found window by window through the word filter
// and a binary search of the hashes, the masked records position by position
// through a binary search of the sorted masked table (in the first 1024
// bytes of an entry window, everywhere in a block of the full pass).
#include "tests/reference/reference.h"

#include <algorithm>

#include "layout/sector.h"

namespace qmx::scan::reference {

namespace {

// Masked records are anchored in the first 1024 bytes of a file's entry
// window or a boot record only; a block of the full pass has them anywhere.
constexpr size_t kFileAnchorArea = 1024;

bool KindAllowed(uint16_t recordKind, ScanKind scanKind) {
  switch (scanKind) {
    case ScanKind::Com:
      return recordKind != sigkind::Exe;
    case ScanKind::Exe:
      return recordKind != sigkind::Com;
    default:
      return true;
  }
}

// A window passes the word filter when each of its eight words w (at byte
// offset 2k) fits: bit (7 - k) of the filter entry for w is clear. A window
// equal to some record always passes; the filter spares most other windows
// the hash and the search.
bool PassesWordFilter(std::span<const uint8_t> filter, const uint8_t* window) {
  for (size_t k = 0; k < 8; ++k) {
    const size_t word = window[2 * k] + 256u * window[2 * k + 1];
    if ((filter[word] & (0x80u >> k)) != 0) return false;
  }
  return true;
}

// The sorted index whose hash is `hash`, or -1. When several records share
// the hash, the one reported is the one a halving search lands on first, so
// this search halves the range as the database's own does.
long FindHash(std::span<const uint16_t> hashes, uint16_t hash) {
  long lo = 0;
  long hi = static_cast<long>(hashes.size()) - 1;
  while (lo <= hi) {
    const long mid = (lo + hi) / 2;
    const uint16_t at = hashes[static_cast<size_t>(mid)];
    if (at == hash) return mid;
    if (hash < at) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

bool SameBytes(const SignatureRecord& r, const uint8_t* window) {
  for (size_t k = 0; k < 16; ++k) {
    if (Scramble(window[k]) != r.pattern[k]) return false;
  }
  return true;
}

// The first window, in buffer order, that passes the filter and equals the
// record its hash leads to, when that record's kind is allowed.
const SignatureRecord* SearchFixed(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                   ScanKind scanKind) {
  if (db.FixedCount() == 0) return nullptr;
  const std::span<const uint8_t> filter = db.WordFilter();
  for (size_t s = 0; s + 16 <= buffer.size(); ++s) {
    const uint8_t* window = buffer.data() + s;
    if (!PassesWordFilter(filter, window)) continue;
    const long index = FindHash(db.Hashes(), PatternHash(std::span<const uint8_t, 16>(window, 16)));
    if (index < 0) continue;
    const SignatureRecord& r = db.Fixed(static_cast<size_t>(index));
    if (KindAllowed(r.kind, scanKind) && SameBytes(r, window)) return &r;
  }
  return nullptr;
}

// Whether masked record r matches with its byte 0 at t: each compared byte
// (0 .. length - 3, at least byte 0) that is no wildcard equals the buffer's,
// and all compared bytes lie in the buffer.
bool MatchesAt(const MaskedSignatureRecord& r, std::span<const uint8_t> buffer, size_t t) {
  const size_t length = std::min<size_t>(r.length, 16);
  const size_t compared = length > 2 ? length - 2 : 1;
  if (t + compared > buffer.size()) return false;
  for (size_t j = 0; j < compared; ++j) {
    const bool wildcard = j > 0 && ((r.wildcardMask >> j) & 1) != 0;
    if (!wildcard && Scramble(buffer[t + j]) != r.pattern[j]) return false;
  }
  return true;
}

// Whether r matches with its byte 0 at some t in q .. q + n - 2.
bool MatchesFrom(const MaskedSignatureRecord& r, std::span<const uint8_t> buffer, size_t q,
                 size_t n) {
  for (size_t t = q; t + 2 <= q + n; ++t) {
    if (MatchesAt(r, buffer, t)) return true;
  }
  return false;
}

uint16_t AnchorKey(const MaskedSignatureRecord& r) {
  return static_cast<uint16_t>(r.pattern[0] | (r.pattern[3] << 8));
}

// The masked records anchored at each position q of the first `area` bytes in
// turn. q is an anchor when some record's byte 0 and byte 3 are the buffer's
// bytes at q and q + 3 (the latter taken as 0, a wildcard's value, when it is
// no record's byte 3); the records tried there are those from the first with
// that pair on, in table order, while their byte 0 is the same. The walk
// goes on while more than 10 bytes of the area lie from one past the last
// anchor tried, or, toTheEnd, up to the last position with a byte 3. With
// listOnly, records that did not come from a signature list are passed over.
const MaskedSignatureRecord* SearchMasked(const SignatureDatabase& db,
                                          std::span<const uint8_t> buffer, size_t area,
                                          bool listOnly, bool toTheEnd = false) {
  const std::span<const MaskedSignatureRecord> table = db.MaskedTable();
  const size_t end = std::min(buffer.size(), area);
  size_t from = 0;
  for (size_t q = 0; q < end && (toTheEnd || end - from > 10); ++q) {
    if (q + 3 >= buffer.size()) break;
    const uint8_t b3 = db.FourthByteFlag(buffer[q + 3]) ? buffer[q + 3] : 0;
    const auto key = static_cast<uint16_t>(Scramble(buffer[q]) | (Scramble(b3) << 8));
    // The table is sorted by the key of stored byte 0 and byte 3.
    const auto first =
        std::partition_point(table.begin(), table.end(),
                             [key](const MaskedSignatureRecord& r) { return AnchorKey(r) < key; });
    if (first == table.end() || AnchorKey(*first) != key) continue;
    for (auto r = first; r != table.end() && r->pattern[0] == first->pattern[0]; ++r) {
      if (listOnly && !db.IsListMasked(static_cast<size_t>(r - table.begin()))) continue;
      if (MatchesFrom(*r, buffer, q, r->length)) return &*r;
    }
    from = q + 1;
  }
  return nullptr;
}

// The fixed records, then the masked ones anchored in the first `area`
// bytes; a masked match in a .BOO file window, which is not a boot sector,
// does not count.
int MatchFileBuffer(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind, size_t area, bool toTheEnd) {
  if (!db.Initialized()) return 0;
  if (const SignatureRecord* r = SearchFixed(db, buffer, scanKind)) {
    name = SignatureNameText(r->name);
    return 1;
  }
  const MaskedSignatureRecord* m = SearchMasked(db, buffer, area, false, toTheEnd);
  if (m == nullptr || (scanKind == ScanKind::Boot && buffer.size() != layout::kSectorSize))
    return 0;
  name = SignatureNameText(m->name);
  return 1;
}

}  // namespace

int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind) {
  return MatchFileBuffer(db, buffer, name, scanKind, kFileAnchorArea, false);
}

int MatchSignaturesAnywhere(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                            std::string& name, ScanKind scanKind) {
  return MatchFileBuffer(db, buffer, name, scanKind, buffer.size(), true);
}

int MatchMemorySignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                          std::string& name, ScanKind scanKind) {
  if (!db.Initialized()) return 0;
  if (const SignatureRecord* r = SearchFixed(db, buffer, scanKind)) {
    name = SignatureNameText(r->name);
    return 1;
  }
  if (buffer.size() < 10) return 0;
  // The external signatures alone, in the order they were loaded, anywhere.
  for (size_t i = 0; i < static_cast<size_t>(db.ExternalCount()); ++i) {
    const MaskedSignatureRecord& r = db.External(i);
    if (MatchesFrom(r, buffer, 0, buffer.size())) {
      name = SignatureNameText(r.name);
      return 1;
    }
  }
  // Then the records of the user's lists, anchored anywhere in the block.
  if (db.ListMaskedCount() == 0) return 0;
  if (const MaskedSignatureRecord* m = SearchMasked(db, buffer, buffer.size(), true)) {
    name = SignatureNameText(m->name);
    return 1;
  }
  return 0;
}

}  // namespace qmx::scan::reference
