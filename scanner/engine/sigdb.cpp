#include "scanner/engine/sigdb.h"

#include <utility>

#include "scanner/engine/builtin_signatures.h"

namespace qmx::scan {

namespace {

// Comb sort of keys[0..n) with the gap rule 8/11 (gaps 9 and 10 become 11).
// Every exchange of two keys also exchanges the two records at the same
// indexes (swapEntries). The sort is not stable, and which of several records
// with equal keys comes first is part of the matcher's behaviour (the first
// record of an anchor run is tried first, the binary search lands on one
// record of a hash), so the procedure must stay exactly this one.
template <typename SwapEntries>
void CombSort(std::vector<uint16_t>& keys, SwapEntries swapEntries) {
  const long n = static_cast<long>(keys.size());
  long gap = n;
  bool swapped = false;
  do {
    gap = gap * 8 / 11;
    if (gap == 0) gap = 1;
    if (gap == 9 || gap == 10) gap = 11;
    swapped = false;
    for (long i = 0; i < n - gap; ++i) {
      if (keys[i] > keys[i + gap]) {
        std::swap(keys[i], keys[i + gap]);
        swapEntries(static_cast<size_t>(i), static_cast<size_t>(i + gap));
        swapped = true;
      }
    }
  } while (swapped || gap > 1);
}

// Gives use() a transient plain copy of a fixed record's pattern, cleared
// afterwards through a volatile view so that the stores are kept: no plain
// pattern stays in memory.
template <typename Use>
void WithPlainPattern(const SignatureRecord& r, Use use) {
  std::array<uint8_t, 16> plain;
  for (size_t k = 0; k < 16; ++k)
    plain[k] = Scramble(r.pattern[k]);
  use(plain);
  volatile uint8_t* wipe = plain.data();
  for (size_t k = 0; k < 16; ++k)
    wipe[k] = 0;
}

}  // namespace

SignatureDatabase::SignatureDatabase(std::vector<SignatureRecord> fixed,
                                     std::vector<MaskedSignatureRecord> masked)
    : fixed_(std::move(fixed)),
      masked_(std::move(masked)),
      maskedOrigin_(masked_.size(), kBuiltIn) {}

SignatureDatabase SignatureDatabase::BuiltIn() {
  const auto fixed = generated::BuiltInFixedTable();
  const auto masked = generated::BuiltInMaskedTable();
  return SignatureDatabase(std::vector<SignatureRecord>(fixed.begin(), fixed.end()),
                           std::vector<MaskedSignatureRecord>(masked.begin(), masked.end()));
}

int SignatureDatabase::AppendExternal(const MaskedSignatureRecord& r) {
  if (initialized_ || externalOrigins_.size() >= kMaxExternal) return -1;
  externalOrigins_.push_back(static_cast<uint32_t>(masked_.size()));
  masked_.push_back(r);
  maskedOrigin_.push_back(kExternal);
  return 0;
}

int SignatureDatabase::AppendList(std::span<const SignatureRecord> fixed,
                                  std::span<const MaskedSignatureRecord> masked) {
  if (initialized_) return -1;
  fixed_.insert(fixed_.end(), fixed.begin(), fixed.end());
  masked_.insert(masked_.end(), masked.begin(), masked.end());
  maskedOrigin_.insert(maskedOrigin_.end(), masked.size(), kFromList);
  listMasked_ += masked.size();
  return 0;
}

void SignatureDatabase::Init() {
  if (initialized_) return;
  initialized_ = true;
  // The masked table first: the byte sets, the keys in stored order, the
  // sort, and the lookups over the sorted keys.
  IndexByteSets();
  MakeAnchorKeys();
  SortMaskedTable();
  IndexFirstWithKey();
  IndexStartPairs();
  IndexAnchorPairs();
  // Then the fixed table: its word filter and hashes in stored order, the
  // sort, and the hash lookup over the sorted hashes.
  IndexWordFilter();
  IndexWordsAnywhere();
  HashFixedPatterns();
  SortFixedTable();
  IndexHashLookup();
}

// Plain byte 0 and byte 3 of the masked records (FirstByteFlag, FourthByteFlag).
void SignatureDatabase::IndexByteSets() {
  firstByte_.fill(0);
  fourthByte_.fill(0);
  for (const MaskedSignatureRecord& r : masked_) {
    firstByte_[Scramble(r.pattern[0])] = 1;
    fourthByte_[Scramble(r.pattern[3])] = 1;
  }
}

// The key each masked record is sorted by: its stored (scrambled) bytes 0 and 3.
void SignatureDatabase::MakeAnchorKeys() {
  anchorKeys_.resize(masked_.size());
  for (size_t i = 0; i < masked_.size(); ++i) {
    const auto& p = masked_[i].pattern;
    anchorKeys_[i] = static_cast<uint16_t>(p[0] | (p[3] << 8));
  }
}

// Sorts the masked records by anchor key, and keeps track of where each
// slot's record came from, so that the external records can still be found
// in load order after sorting.
void SignatureDatabase::SortMaskedTable() {
  std::vector<int32_t> externalIndexOf(masked_.size(), -1);
  for (size_t i = 0; i < externalOrigins_.size(); ++i)
    externalIndexOf[externalOrigins_[i]] = static_cast<int32_t>(i);
  std::vector<uint32_t> origin(masked_.size());
  for (size_t i = 0; i < origin.size(); ++i)
    origin[i] = static_cast<uint32_t>(i);
  CombSort(anchorKeys_, [this, &origin](size_t a, size_t b) {
    std::swap(masked_[a], masked_[b]);
    std::swap(origin[a], origin[b]);
  });
  const std::vector<uint8_t> storedOrigin = std::move(maskedOrigin_);
  maskedOrigin_.resize(masked_.size());
  for (size_t slot = 0; slot < origin.size(); ++slot) {
    maskedOrigin_[slot] = storedOrigin[origin[slot]];
    if (externalIndexOf[origin[slot]] >= 0) {
      externalOrigins_[static_cast<size_t>(externalIndexOf[origin[slot]])] =
          static_cast<uint32_t>(slot);
    }
  }
}

// The keys are sorted, so walking them from the end leaves the lowest
// index of each key in the lookup table.
void SignatureDatabase::IndexFirstWithKey() {
  firstWithKey_.assign(65536, 0);
  for (size_t i = anchorKeys_.size(); i-- > 0;) {
    firstWithKey_[anchorKeys_[i]] = static_cast<uint32_t>(i + 1);
  }
}

void SignatureDatabase::IndexStartPairs() {
  startPairs_.assign(65536 / 64, 0);
  for (const MaskedSignatureRecord& r : masked_) {
    const size_t b0 = Scramble(r.pattern[0]);
    const bool anySecond = ((r.wildcardMask >> 1) & 1) != 0 || r.length <= 3;
    for (size_t b1 = 0; b1 < 256; ++b1) {
      if (!anySecond && b1 != Scramble(r.pattern[1])) continue;
      const size_t bit = b0 | (b1 << 8);
      startPairs_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
}

// Needs the byte sets and the key lookup table.
void SignatureDatabase::IndexAnchorPairs() {
  anchorPairs_.assign(65536 / 64, 0);
  for (size_t b0 = 0; b0 < 256; ++b0) {
    if (!firstByte_[b0]) continue;
    for (size_t b3 = 0; b3 < 256; ++b3) {
      const uint8_t keyed3 = fourthByte_[b3] ? static_cast<uint8_t>(b3) : 0;
      const uint16_t key =
          static_cast<uint16_t>(Scramble(static_cast<uint8_t>(b0)) | (Scramble(keyed3) << 8));
      if (firstWithKey_[key] != 0) {
        const size_t bit = b0 | (b3 << 8);
        anchorPairs_[bit / 64] |= uint64_t{1} << (bit % 64);
      }
    }
  }
}

// The word filter, from the fixed records in stored order. Three bytes past
// its end let a vector gather read each entry as the low byte of a 32-bit load.
void SignatureDatabase::IndexWordFilter() {
  wordFilter_.assign(kWordFilterSize + 3, 0xFF);
  for (const SignatureRecord& r : fixed_) {
    WithPlainPattern(r, [this](const std::array<uint8_t, 16>& plain) {
      for (size_t k = 0; k < 8; ++k) {
        const size_t word = plain[2 * k] | (plain[2 * k + 1] << 8);
        wordFilter_[word] &= static_cast<uint8_t>(~(0x80u >> k));
      }
    });
  }
}

// PatternHash of each fixed record, in stored order (the sort follows them).
void SignatureDatabase::HashFixedPatterns() {
  hashes_.resize(fixed_.size());
  for (size_t i = 0; i < fixed_.size(); ++i) {
    WithPlainPattern(fixed_[i], [this, i](const std::array<uint8_t, 16>& plain) {
      hashes_[i] = PatternHash(plain);
    });
  }
}

// InSomePattern's bits, from the word filter, and whether they are few.
void SignatureDatabase::IndexWordsAnywhere() {
  wordAnywhere_.assign(kWordFilterSize / 64, 0);
  for (size_t w = 0; w < kWordFilterSize; ++w) {
    if (wordFilter_[w] != 0xFF) wordAnywhere_[w / 64] |= uint64_t{1} << (w % 64);
  }
  size_t patternWords = 0;
  for (uint64_t bits : wordAnywhere_)
    patternWords += static_cast<size_t>(__builtin_popcountll(bits));
  fewPatternWords_ = patternWords < kWordFilterSize / 5;
}

void SignatureDatabase::SortFixedTable() {
  CombSort(hashes_, [this](size_t a, size_t b) { std::swap(fixed_[a], fixed_[b]); });
}

// Over the sorted hashes: LookupHash gives what FindHash would.
void SignatureDatabase::IndexHashLookup() {
  hashIndex_.assign(65536, 0);
  for (size_t i = 0; i < hashes_.size(); ++i) {
    if (hashIndex_[hashes_[i]] == 0)
      hashIndex_[hashes_[i]] = static_cast<uint32_t>(FindHash(hashes_[i]) + 1);
  }
}

int SignatureDatabase::FindHash(uint16_t hash) const {
  long lo = 0;
  long hi = static_cast<long>(hashes_.size()) - 1;
  while (lo <= hi) {
    const long mid = (lo + hi) / 2;
    if (hashes_[mid] == hash) return static_cast<int>(mid);
    if (hash < hashes_[mid]) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

const MaskedSignatureRecord& SignatureDatabase::External(size_t loadIndex) const {
  return masked_[externalOrigins_[loadIndex]];
}

}  // namespace qmx::scan
