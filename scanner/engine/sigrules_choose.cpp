// Choosing table records from scan strings (the rules are described in
// sigrules.h): the fixed table in four rounds, then the masked table.
//
// A list adds thousands of strings at every start, so the bookkeeping is
// kept incremental: each string's windows are worked out once, a new fixed
// record marks the strings that hold it through an index of the windows by
// hash, and a string's best fixed window is looked for again only when its
// hash has been taken. tests/reference keeps the plain version of this
// choice, which the tests hold the one here to.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "scanner/engine/sigrules.h"
#include "scanner/engine/sigrules_shared.h"

namespace qmx::scan::sigrules {

using detail::Facts;
using detail::FactsOf;
using detail::IsTextByte;

namespace {

constexpr size_t kWindow = 16;
// Shortest string a record is made from: a masked record of 10 bytes is
// confirmed on 8.
constexpr size_t kMinString = 10;
constexpr size_t kMaxShortString = 15;

// Patterns are kept inside the choice in their scrambled form, as the tables
// store them: records already in the tables are never unscrambled beyond a
// 16-byte temporary for their hash.
struct Key16 {
  uint64_t lo = 0;
  uint64_t hi = 0;
  bool operator==(const Key16&) const = default;
};

Key16 StoredKey(const uint8_t* stored) {
  Key16 k;
  std::memcpy(&k.lo, stored, 8);
  std::memcpy(&k.hi, stored + 8, 8);
  return k;
}

Key16 PlainKey(const uint8_t* plain) {
  std::array<uint8_t, 16> stored;
  for (size_t i = 0; i < 16; ++i)
    stored[i] = Scramble(plain[i]);
  return StoredKey(stored.data());
}

// 16-byte keys and a number for each, in one array probed in turn from the
// key's hash: the chooser keeps thousands of patterns and names, and a node
// allocated (and freed) for each took more time than the lookups.
class KeyTable {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  KeyTable() : slots_(1024) {}

  uint32_t Find(const Key16& key) const {
    for (size_t i = Start(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.value == kAbsent) return kAbsent;
      if (slot.key == key) return slot.value;
    }
  }

  // The number of the key, given `value` when it is new.
  uint32_t Insert(const Key16& key, uint32_t value) {
    // At most half full: the probes stay short.
    if (2 * (count_ + 1) > slots_.size()) Grow();
    for (size_t i = Start(key);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.value == kAbsent) {
        slot = {key, value};
        ++count_;
        return value;
      }
      if (slot.key == key) return slot.value;
    }
  }

 private:
  struct Slot {
    Key16 key;
    uint32_t value = kAbsent;
  };
  // Names share their first letters and differ late: every byte of the key
  // is mixed into the top bits of a product, and those pick the slot.
  size_t Start(const Key16& key) const {
    uint64_t h = (key.lo ^ (key.hi * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 40) & (slots_.size() - 1);
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != kAbsent) Insert(slot.key, slot.value);
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Bytes [from, to) of a string in stored form, and its wildcard bits.
struct Confirmed {
  std::vector<uint8_t> stored;
  uint16_t mask = 0;
};

void WipeTemporary(std::array<uint8_t, 16>& plain) {
  volatile uint8_t* wipe = plain.data();
  for (size_t k = 0; k < plain.size(); ++k)
    wipe[k] = 0;
}

// One 16-byte window of a candidate string, computed once.
struct Window {
  uint16_t hash = 0;  // PatternHash, for windows without wildcards
  uint8_t strength = 0;
  uint8_t flags = 0;
};
constexpr uint8_t kUsable = 1;  // not weak and no disk data
constexpr uint8_t kSolid = 2;   // no wildcard (can be a fixed pattern)
constexpr uint8_t kAnchor = 4;  // byte 0 is no wildcard (can start a masked record)

constexpr int32_t kNoWindow = -1;
constexpr int32_t kUnknown = -2;

struct Candidate {
  const ScanString* string = nullptr;
  std::string name;
  uint32_t nameId = 0;  // one number for each cleaned name (Chooser::NameId)
  uint16_t kind = 0;
  size_t order = 0;  // position in the sources
  // Its 16-byte windows, one for each start, in the chooser's one array of
  // them (a vector each took an allocation for each of a list's strings).
  std::span<Window> windows;
  bool covered = false;  // holds a fixed pattern (once true, stays true)
  // The fixed window found last (kNoWindow: none, which stays so; kUnknown:
  // not looked for yet). Taken hashes and covered strings only grow, so the
  // best window stays the best for as long as its own hash is free.
  int32_t fixedAt = kUnknown;
  bool used = false;  // gave a record

  // The string's length, kept here: the rounds ask it of every candidate,
  // and the string itself is elsewhere in memory.
  size_t length = 0;
  size_t size() const { return length; }
};

// "file:line+offset name", made in one string: one is made for every
// record chosen.
std::string Note(const ScanString& s, size_t offset) {
  std::array<char, 24> line{};
  std::array<char, 24> at{};
  const auto lineEnd = std::to_chars(line.data(), line.data() + line.size(), s.line).ptr;
  const auto atEnd = std::to_chars(at.data(), at.data() + at.size(), offset).ptr;
  std::string note;
  note.reserve(s.file.size() + s.name.size() + 3 + static_cast<size_t>(lineEnd - line.data()) +
               static_cast<size_t>(atEnd - at.data()));
  note.append(s.file).append(1, ':').append(line.data(), lineEnd);
  note.append(1, '+').append(at.data(), atEnd).append(1, ' ').append(s.name);
  return note;
}

// A confirmed run packed into one 128-bit word: byte j in bits 8j..8j+7,
// and beside it 0xFF in the byte of every position that is no wildcard. Two
// runs are compared at an offset with one shift, XOR and AND, where the
// byte-by-byte loop took a branch for every byte.
using Word = unsigned __int128;

struct Packed {
  Word bytes = 0;
  Word care = 0;
  uint8_t size = 0;
};

Packed Pack(const Confirmed& c) {
  Packed p;
  p.size = static_cast<uint8_t>(c.stored.size());
  for (size_t j = 0; j < c.stored.size(); ++j) {
    p.bytes |= static_cast<Word>(c.stored[j]) << (8 * j);
    if (!((c.mask >> j) & 1)) p.care |= static_cast<Word>(0xFF) << (8 * j);
  }
  return p;
}

// Does the shorter run s lie in l at `at` (wildcards of either matching
// anything)? s.size + at must not pass l.size.
bool LiesAt(const Packed& s, const Packed& l, size_t at) {
  const Word shiftedBytes = l.bytes >> (8 * at);
  const Word shiftedCare = l.care >> (8 * at);
  return ((s.bytes ^ shiftedBytes) & s.care & shiftedCare) == 0;
}

// Does one of the confirmed runs contain the other?
bool Overlaps(const Packed& a, const Packed& b) {
  if (a.size > b.size) return Overlaps(b, a);
  for (size_t at = 0; at + a.size <= b.size; ++at) {
    if (LiesAt(a, b, at)) return true;
  }
  return false;
}

uint32_t Gram(const uint8_t* p) {
  uint32_t g;
  std::memcpy(&g, p, 4);
  return g;
}

bool SolidAt(uint16_t mask, size_t at) {
  return ((mask >> at) & 0xF) == 0;
}

// The confirmed bytes of the chosen masked records, with an index over
// their 4-byte runs without wildcards, so that the containment test of a
// candidate looks only at records that share such a run with it. Pairs
// where wildcards could hide every shared run are compared in full.
class MaskedOverlapIndex {
 public:
  void Add(const Confirmed& c) {
    const auto id = static_cast<uint32_t>(entries_.size());
    bool anyGram = false;
    for (size_t at = 0; at + 4 <= c.stored.size(); ++at) {
      if (!SolidAt(c.mask, at)) continue;
      grams_[Gram(&c.stored[at])].push_back({id, static_cast<uint8_t>(at)});
      anyGram = true;
    }
    if (c.mask != 0 || !anyGram) comparedInFull_.push_back(id);
    entries_.push_back(Pack(c));
  }

  bool OverlapsAny(const Confirmed& c) const {
    const Packed a = Pack(c);
    bool anyGram = false;
    for (size_t p = 0; p + 4 <= c.stored.size(); ++p) {
      if (!SolidAt(c.mask, p)) continue;
      anyGram = true;
      const auto found = grams_.find(Gram(&c.stored[p]));
      if (found == grams_.end()) continue;
      for (const auto& [id, o] : found->second) {
        const Packed& e = entries_[id];
        const size_t as = a.size;
        const size_t es = e.size;
        // a inside e, or e inside a, lined up on this run.
        if (as <= es && o >= p && o - p + as <= es && LiesAt(a, e, o - p)) return true;
        if (es <= as && p >= o && p - o + es <= as && LiesAt(e, a, p - o)) return true;
      }
    }
    if (c.mask != 0 || !anyGram) {
      for (const Packed& e : entries_) {
        if (Overlaps(a, e)) return true;
      }
      return false;
    }
    for (uint32_t id : comparedInFull_) {
      if (Overlaps(a, entries_[id])) return true;
    }
    return false;
  }

 private:
  std::vector<Packed> entries_;
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint8_t>>> grams_;
  std::vector<uint32_t> comparedInFull_;  // records with wildcards or without a solid run
};

std::string TrimmedName(const std::array<char, 16>& field) {
  std::string name = SignatureNameText(field);
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  return name;
}

class Chooser {
 public:
  Chooser(const SourceSet& src, Limits limits, const Prior& prior)
      : src_(src), limits_(limits), prior_(prior), hashTaken_(65536, 0) {}

  Selection Run() {
    // Every entry gives a record or a refusal: room for them all at once
    // spares the copies (and fresh pages) of growing vectors.
    const size_t entries = src_.records.size() + src_.strings.size();
    out_.refused.reserve(entries);
    out_.fixed.reserve(std::min(entries, limits_.fixed));
    out_.masked.reserve(std::min(entries, limits_.masked));
    TakePrior();
    TakeWrittenRecords();
    BuildCandidates();
    FillFixed();
    FillMasked();
    ExplainUnused();
    return std::move(out_);
  }

 private:
  // ---- records already in the tables, and records as written

  void TakePrior() {
    for (const SignatureRecord& r : prior_.fixed) {
      std::array<uint8_t, 16> plain;
      for (size_t k = 0; k < 16; ++k)
        plain[k] = Scramble(r.pattern[k]);
      hashTaken_[PatternHash(plain)] = true;
      WipeTemporary(plain);
      fixedPatterns_.Insert(StoredKey(r.pattern.data()), 0);
      const uint32_t id = NameId(TrimmedName(r.name));
      hasFixed_[id] = 1;
      hasRecord_[id] = 1;
    }
    for (const MaskedSignatureRecord& r : prior_.masked) {
      const size_t length = std::min<size_t>(r.length, 16);
      const size_t confirmed = length > 2 ? length - 2 : 1;
      Confirmed c;
      c.stored.assign(r.pattern.begin(), r.pattern.begin() + static_cast<long>(confirmed));
      c.mask = static_cast<uint16_t>(r.wildcardMask & ((1u << confirmed) - 1));
      masked_.Add(c);
      hasRecord_[NameId(TrimmedName(r.name))] = 1;
    }
  }

  void Refuse(const std::string& file, uint32_t source, int line, const std::string& name,
              Refusal reason, std::string detail = {}) {
    out_.refused.push_back({file, line, name, reason, std::move(detail), source});
  }

  void TakeWrittenRecords() {
    for (const SourceRecord& r : src_.records) {
      if (r.table == Table::Fixed) {
        const uint16_t hash = HashOf(r.bytes);
        if (out_.fixed.size() >= limits_.fixed) {
          out_.errors.push_back(r.note + ": more fixed records than the table holds");
          Refuse(r.file, r.source, r.line, r.name, Refusal::TableFull);
        } else if (hashTaken_[hash]) {
          out_.errors.push_back(r.note + ": \"" + r.name +
                                "\" has the pattern hash of an earlier record and could never "
                                "be reported");
          const bool same = fixedPatterns_.Find(PlainKey(r.bytes.data())) != KeyTable::kAbsent;
          Refuse(r.file, r.source, r.line, r.name, same ? Refusal::Duplicate : Refusal::HashTaken);
        } else {
          AddFixed(r, NameId(r.name));
        }
      } else if (out_.masked.size() >= limits_.masked) {
        out_.errors.push_back(r.note + ": more masked records than the table holds");
        Refuse(r.file, r.source, r.line, r.name, Refusal::TableFull);
      } else {
        AddMasked(r, NameId(r.name));
      }
    }
  }

  // nameId: NameId(r.name).
  void AddFixed(SourceRecord r, uint32_t nameId) {
    const uint16_t hash = HashOf(r.bytes);
    hashTaken_[hash] = true;
    const Key16 key = PlainKey(r.bytes.data());
    fixedPatterns_.Insert(key, 0);
    // The strings that hold the new pattern are covered from now on.
    if (!windowsOfHash_.empty()) {
      for (uint32_t k = windowsOfHash_[hash]; k < windowsOfHash_[hash + 1u]; ++k) {
        const auto [c, at] = WindowOwner(windowAt_[k]);
        if (!c->covered && PlainKey(c->string->bytes.data() + at) == key) c->covered = true;
      }
    }
    hasRecord_[nameId] = 1;
    hasFixed_[nameId] = 1;
    out_.fixed.push_back(std::move(r));
  }

  static Confirmed ConfirmedOf(std::span<const uint8_t> plain, uint16_t mask) {
    Confirmed c;
    c.stored.reserve(plain.size());
    for (uint8_t b : plain)
      c.stored.push_back(Scramble(b));
    c.mask = static_cast<uint16_t>(mask & ((1u << plain.size()) - 1));
    return c;
  }

  void AddMasked(SourceRecord r, uint32_t nameId) {
    const size_t confirmed = r.bytes.size() - 2;
    masked_.Add(ConfirmedOf(std::span(r.bytes).first(confirmed), r.mask));
    hasRecord_[nameId] = 1;
    out_.masked.push_back(std::move(r));
  }

  // The number of a name, a new one (and room for it in the name arrays) for
  // a name not met before.
  uint32_t NameId(const std::string& name) {
    uint32_t id = 0;
    if (name.size() <= 16) {
      // A name has no NUL: zeros after it make its key.
      std::array<char, 16> text{};
      std::memcpy(text.data(), name.data(), name.size());
      Key16 key;
      std::memcpy(&key.lo, text.data(), 8);
      std::memcpy(&key.hi, text.data() + 8, 8);
      id = nameIds_.Insert(key, nameCount_);
    } else {
      id = longNameIds_.try_emplace(name, nameCount_).first->second;
    }
    if (id == nameCount_) {
      ++nameCount_;
      hasFixed_.push_back(0);
      hasRecord_.push_back(0);
    }
    return id;
  }

  // ---- the scan strings

  void BuildCandidates() {
    candidates_.reserve(src_.strings.size());
    size_t windowCount = 0;
    for (size_t i = 0; i < src_.strings.size(); ++i) {
      const ScanString& s = src_.strings[i];
      std::optional<Refusal> refusal;
      std::string name;
      if (IsOtherPlatformName(s.name)) {
        refusal = Refusal::NotDos;
      } else if (s.bytes.size() < kMinString) {
        refusal = Refusal::TooShort;
      } else if (IsMostlyTextString(s)) {
        refusal = Refusal::Text;
      } else if ((name = CleanName(s.name)).empty()) {
        refusal = Refusal::NoName;
      }
      if (refusal) {
        Refuse(s.file, s.source, s.line, s.name, *refusal);
        continue;
      }
      Candidate c;
      c.string = &s;
      c.name = std::move(name);
      c.nameId = NameId(c.name);
      c.kind = s.kind != 0 ? s.kind : KindForName(s.name, c.name);
      c.order = i;
      c.length = s.bytes.size();
      if (s.bytes.size() >= kWindow) windowCount += s.bytes.size() - kWindow + 1;
      candidates_.push_back(std::move(c));
    }
    // Room for every window at once: the spans into it stay valid.
    windows_.resize(windowCount);
    size_t nextWindow = 0;
    for (Candidate& c : candidates_) {
      const ScanString& s = *c.string;
      if (s.bytes.size() < kWindow) continue;
      c.windows = std::span(windows_).subspan(nextWindow, s.bytes.size() - kWindow + 1);
      nextWindow += c.windows.size();
      WindowsOf(s, c.windows);
    }
    IndexWindows();
  }

  // Every window without wildcards of every candidate, by its hash, so that
  // a new fixed record marks the strings that hold it at once, and whether
  // each string holds a record chosen before. A window is kept as its place
  // in windows_ (the string it belongs to is found again from the place):
  // half the memory of a pair, and a list's load is much of it fresh pages.
  // The order of the windows of one hash does not matter (each only marks
  // its string), so they are placed from the end of their run backwards.
  void IndexWindows() {
    windowsOfHash_.assign(65537, 0);
    for (const Window& w : windows_) {
      if (w.flags & kSolid) ++windowsOfHash_[w.hash];
    }
    // Each run's end...
    for (size_t h = 1; h < windowsOfHash_.size(); ++h)
      windowsOfHash_[h] += windowsOfHash_[h - 1];
    windowAt_.resize(windowsOfHash_[65535]);
    windowsOfHash_[65536] = windowsOfHash_[65535];
    // ...becomes its start as its windows are placed.
    windowStarts_.reserve(candidates_.size());
    for (size_t i = 0; i < candidates_.size(); ++i) {
      Candidate& c = candidates_[i];
      if (c.windows.empty()) continue;
      const auto first = static_cast<uint32_t>(c.windows.data() - windows_.data());
      windowStarts_.push_back({first, static_cast<uint32_t>(i)});
      const uint8_t* bytes = c.string->bytes.data();
      for (size_t at = 0; at < c.windows.size(); ++at) {
        const Window& w = c.windows[at];
        if (!(w.flags & kSolid)) continue;
        windowAt_[--windowsOfHash_[w.hash]] = first + static_cast<uint32_t>(at);
        if (!c.covered && hashTaken_[w.hash] &&
            fixedPatterns_.Find(PlainKey(bytes + at)) != KeyTable::kAbsent) {
          c.covered = true;
        }
      }
    }
    // The candidate (its place in windowStarts_) that holds the first window
    // of each block.
    blockOwners_.resize((windows_.size() >> kBlockBits) + 1);
    size_t owner = 0;
    for (size_t block = 0; block < blockOwners_.size(); ++block) {
      const size_t window = block << kBlockBits;
      while (owner + 1 < windowStarts_.size() && windowStarts_[owner + 1].first <= window)
        ++owner;
      blockOwners_[block] = static_cast<uint32_t>(owner);
    }
  }

  // The candidate a window of windows_ belongs to, and its position there:
  // looked for among the few candidates of its block of windows, where a
  // search of them all took a cache miss a step.
  std::pair<Candidate*, size_t> WindowOwner(uint32_t window) {
    const size_t block = window >> kBlockBits;
    const auto from = windowStarts_.begin() + blockOwners_[block];
    const auto to = block + 1 < blockOwners_.size()
                        ? windowStarts_.begin() + blockOwners_[block + 1] + 1
                        : windowStarts_.end();
    const auto after = std::upper_bound(
        from, to, window,
        [](uint32_t w, const std::pair<uint32_t, uint32_t>& start) { return w < start.first; });
    const auto& [first, candidate] = *(after - 1);
    return {&candidates_[candidate], window - first};
  }

  static bool IsMostlyTextString(const ScanString& s) {
    if (s.wild.empty()) return IsMostlyText(s.bytes);
    std::vector<uint8_t> solid;
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      if (!s.wild[i]) solid.push_back(s.bytes[i]);
    }
    return IsMostlyText(solid);
  }

  static void WindowsOf(const ScanString& s, std::span<Window> out) {
    const std::span<const uint8_t> bytes(s.bytes);
    const std::span<const uint8_t> wild(s.wild);
    if (s.wild.empty()) {
      SlideSolidWindows(bytes, out);
      return;
    }
    // Wildcards before each position, to tell windows without any at once.
    std::vector<uint32_t> wildBefore(bytes.size() + 1, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
      wildBefore[i + 1] = wildBefore[i] + (s.IsWild(i) ? 1 : 0);
    for (size_t at = 0; at < out.size(); ++at) {
      Window& w = out[at];
      const auto window = bytes.subspan(at, kWindow);
      const bool solid = wildBefore[at + kWindow] == wildBefore[at];
      const Facts f =
          FactsOf(window, solid ? std::span<const uint8_t>() : wild.subspan(at, kWindow));
      w.strength = static_cast<uint8_t>(f.distinct);
      if (!f.weak && !TakesDiskData(bytes, at, kWindow)) w.flags |= kUsable;
      if (solid) {
        w.flags |= kSolid;
        w.hash = HashOf(window);
      }
      if (!s.IsWild(at)) w.flags |= kAnchor;
    }
  }

  // The windows of a string without wildcards, the facts of each one worked
  // out from the last: byte counts, text bytes and runs of four slide along.
  // Gives what FactsOf gives for each window. Every window of every string
  // of a list passes through here, so the step from one window to the next
  // takes table loads and adds, and no branch but the loop's.
  static void SlideSolidWindows(std::span<const uint8_t> bytes, std::span<Window> out) {
    const uint8_t* p = bytes.data();
    // PatternHash is linear over XOR: each byte enters rotated left by 7 for
    // every byte after it (mod 16), and byte 0 once more as (b << 8) ^ b. So
    // the rotated part slides along like the counts: rotate by 7, drop the
    // byte that leaves (it has been rotated 17 x 7 by then), add the new one.
    const auto rotl = [](uint16_t v, unsigned k) {
      k &= 15;
      return k == 0 ? v : static_cast<uint16_t>((v << k) | (v >> (16 - k)));
    };
    uint16_t rolled = 0;
    for (size_t j = 0; j < kWindow; ++j)
      rolled ^= rotl(p[j], static_cast<unsigned>(7 * (kWindow - j)));
    // TakesDiskData(bytes, at, kWindow), with the string's disk data found
    // once: windows that start before its end (all of them pass byte 3).
    const size_t diskDataEnd = BootDataEnd(bytes);
    // The length of the run of one value that ends at the last byte added,
    // and one past the end of the last run of four seen (0: none yet); a
    // window starting at `at` holds a run of four when that end lies at
    // byte at + 3 or later.
    size_t run = 0;
    size_t quadEnd = 0;
    std::array<uint8_t, 256> count{};
    size_t distinct = 0;
    size_t text = 0;
    const auto add = [&](size_t i) {
      const uint8_t b = p[i];
      distinct += count[b]++ == 0 ? 1 : 0;
      text += detail::kTextBytes[b];
      run = i > 0 && p[i - 1] == b ? run + 1 : 1;
      if (run >= 4) quadEnd = i + 1;
    };
    for (size_t i = 0; i < kWindow; ++i)
      add(i);
    for (size_t at = 0; at < out.size(); ++at) {
      if (at > 0) {
        const uint8_t gone = p[at - 1];
        distinct -= --count[gone] == 0 ? 1 : 0;
        text -= detail::kTextBytes[gone];
        add(at + kWindow - 1);
        rolled =
            static_cast<uint16_t>(rotl(rolled, 7) ^ rotl(gone, 7) ^ rotl(p[at + kWindow - 1], 7));
      }
      const bool weak = text * 4 >= kWindow * 3 || quadEnd >= at + 4 || distinct * 2 < kWindow;
      const bool usable = !weak && at >= diskDataEnd;
      out[at] = Window{static_cast<uint16_t>(rolled ^ (p[at] << 8) ^ p[at]),
                       static_cast<uint8_t>(distinct),
                       static_cast<uint8_t>(kSolid | kAnchor | (usable ? kUsable : 0))};
    }
  }

  // Does the string hold a pattern that is already in the fixed table?
  // (Kept up to date by IndexWindows and AddFixed.)
  static bool Covered(const Candidate& c) { return c.covered; }

  // The best window among those `want` allows: most distinct values,
  // earliest on a tie.
  template <typename Want>
  static std::optional<size_t> BestWindow(const Candidate& c, Want want) {
    std::optional<size_t> best;
    size_t bestStrength = 0;
    for (size_t at = 0; at < c.windows.size(); ++at) {
      const Window& w = c.windows[at];
      if (!(w.flags & kUsable) || !want(w)) continue;
      if (!best || w.strength > bestStrength) {
        best = at;
        bestStrength = w.strength;
      }
    }
    return best;
  }

  // The fixed window a candidate would bring now, if any: no wildcard, and
  // a hash no record has yet (which also rules out a second copy).
  std::optional<size_t> FixedWindow(Candidate& c) const {
    if (c.windows.empty() || Covered(c) || c.fixedAt == kNoWindow) return std::nullopt;
    if (c.fixedAt >= 0 && !hashTaken_[c.windows[static_cast<size_t>(c.fixedAt)].hash]) {
      return static_cast<size_t>(c.fixedAt);
    }
    const auto at = BestWindow(
        c, [this](const Window& w) { return (w.flags & kSolid) && !hashTaken_[w.hash]; });
    c.fixedAt = at ? static_cast<int32_t>(*at) : kNoWindow;
    return at;
  }

  static std::optional<size_t> MaskedWindow(const Candidate& c) {
    return BestWindow(c, [](const Window& w) { return (w.flags & kAnchor) != 0; });
  }

  // One round: candidates ranked by the strength of their window now, then
  // taken while there is room and they still fit.
  struct Ranked {
    Candidate* c;
    size_t strength;
  };
  void FixedRound(std::vector<Ranked>& ranked) {
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.strength > b.strength; });
    for (const Ranked& r : ranked) {
      if (out_.fixed.size() >= limits_.fixed) return;
      const auto at = FixedWindow(*r.c);  // earlier picks may have taken its window
      if (!at) continue;
      const ScanString& s = *r.c->string;
      SourceRecord rec;
      rec.table = Table::Fixed;
      rec.kind = r.c->kind;
      rec.name = r.c->name;
      rec.bytes.assign(s.bytes.begin() + static_cast<long>(*at),
                       s.bytes.begin() + static_cast<long>(*at + kWindow));
      rec.note = Note(s, *at);
      rec.file = s.file;
      rec.line = s.line;
      rec.source = s.source;
      AddFixed(std::move(rec), r.c->nameId);
      r.c->used = true;
    }
  }

  void FillFixed() {
    std::vector<Ranked> ranked;
    std::vector<uint8_t> seen;
    for (int round = 1; round <= 4; ++round) {
      const bool exact = round == 1 || round == 3;
      const bool firstOnly = round <= 2;
      ranked.clear();
      seen.assign(nameCount_, 0);
      // Each candidate's window is worked out once for the ranking: nothing
      // is taken before the round's list is complete.
      for (Candidate& c : candidates_) {
        const size_t size = c.size();
        if (exact ? size != kWindow : size <= kWindow) continue;
        if (c.used) continue;
        // Round 1 and 2: the first usable string of each virus without a
        // fixed record.
        if (firstOnly && (hasFixed_[c.nameId] != 0 || seen[c.nameId] != 0)) continue;
        const auto at = FixedWindow(c);
        if (!at) continue;
        if (firstOnly) seen[c.nameId] = 1;
        ranked.push_back({&c, c.windows[*at].strength});
      }
      FixedRound(ranked);
    }
  }

  // The wildcard bits of bytes [at, at + length) of a string.
  static uint16_t MaskOf(const ScanString& s, size_t at, size_t length) {
    uint16_t mask = 0;
    for (size_t k = 0; k < length && k < 16; ++k) {
      if (s.IsWild(at + k)) mask = static_cast<uint16_t>(mask | (1u << k));
    }
    return mask;
  }

  bool MaskedFits(const ScanString& s, size_t at, size_t length) const {
    const auto confirmed = std::span<const uint8_t>(s.bytes).subspan(at, length - 2);
    const std::span<const uint8_t> wild =
        s.wild.empty() ? std::span<const uint8_t>()
                       : std::span<const uint8_t>(s.wild).subspan(at, length - 2);
    if (IsWeak(confirmed, wild)) return false;
    return !masked_.OverlapsAny(ConfirmedOf(confirmed, MaskOf(s, at, length - 2)));
  }

  void TakeMasked(Candidate& c, size_t at, size_t length) {
    const ScanString& s = *c.string;
    SourceRecord rec;
    rec.table = Table::Masked;
    rec.kind = c.kind;
    rec.name = c.name;
    rec.bytes.assign(s.bytes.begin() + static_cast<long>(at),
                     s.bytes.begin() + static_cast<long>(at + length));
    rec.mask = MaskOf(s, at, length);
    rec.note = Note(s, at);
    rec.file = s.file;
    rec.line = s.line;
    rec.source = s.source;
    AddMasked(std::move(rec), c.nameId);
    c.used = true;
  }

  // Whole-window candidates ranked by strength, taken while there is room.
  struct RankedWindow {
    Candidate* c;
    size_t at;
    size_t strength;
  };
  void TakeRankedWindows(std::vector<RankedWindow>& ranked) {
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const RankedWindow& a, const RankedWindow& b) { return a.strength > b.strength; });
    for (const RankedWindow& r : ranked) {
      if (out_.masked.size() >= limits_.masked) return;
      if (MaskedFits(*r.c->string, r.at, kWindow)) TakeMasked(*r.c, r.at, kWindow);
    }
  }

  void FillMasked() {
    // 1. Short strings, longest first.
    std::vector<Candidate*> shortOnes;
    for (Candidate& c : candidates_) {
      if (c.size() <= kMaxShortString) shortOnes.push_back(&c);
    }
    std::stable_sort(shortOnes.begin(), shortOnes.end(),
                     [](const Candidate* a, const Candidate* b) {
                       if (a->size() != b->size()) return a->size() > b->size();
                       return Strength(a->string->bytes, a->string->wild) >
                              Strength(b->string->bytes, b->string->wild);
                     });
    for (Candidate* c : shortOnes) {
      if (out_.masked.size() >= limits_.masked) return;
      const ScanString& s = *c->string;
      if (s.IsWild(0)) continue;  // byte 0 is the anchor of the masked search
      if (!TakesDiskData(s.bytes, 0, s.bytes.size() - 2) && MaskedFits(s, 0, s.bytes.size())) {
        TakeMasked(*c, 0, s.bytes.size());
      }
    }
    // 2. Viruses that have no record yet: the best window of their first
    // long enough string.
    std::vector<RankedWindow> ranked;
    std::vector<uint8_t> seen(nameCount_, 0);
    for (Candidate& c : candidates_) {
      if (c.windows.empty() || hasRecord_[c.nameId] != 0 || seen[c.nameId] != 0) continue;
      if (Covered(c)) continue;
      const auto at = MaskedWindow(c);
      if (!at) continue;
      seen[c.nameId] = 1;
      ranked.push_back({&c, *at, c.windows[*at].strength});
    }
    TakeRankedWindows(ranked);
    // 3. Every other long string that gave no record.
    ranked.clear();
    for (Candidate& c : candidates_) {
      if (c.windows.empty() || c.used || Covered(c)) continue;
      if (const auto at = MaskedWindow(c)) ranked.push_back({&c, *at, c.windows[*at].strength});
    }
    TakeRankedWindows(ranked);
  }

  // Every string that gave no record gets its reason.
  void ExplainUnused() {
    const bool full = out_.fixed.size() >= limits_.fixed || out_.masked.size() >= limits_.masked;
    for (Candidate& c : candidates_) {
      if (c.used) continue;
      const ScanString& s = *c.string;
      Refusal reason = Refusal::Duplicate;
      std::string detail;
      if (c.windows.empty()) {
        if (s.IsWild(0)) {
          reason = Refusal::Unsupported;
          detail = "a string shorter than 16 bytes cannot start with a wildcard";
        } else if (TakesDiskData(s.bytes, 0, s.bytes.size() - 2) ||
                   IsWeak(std::span(s.bytes).first(s.bytes.size() - 2),
                          s.wild.empty()
                              ? std::span<const uint8_t>()
                              : std::span<const uint8_t>(s.wild).first(s.bytes.size() - 2))) {
          reason = Refusal::Weak;
        } else if (full) {
          reason = Refusal::TableFull;
        } else {
          detail = "overlaps a pattern already in the tables";
        }
      } else if (!MaskedWindow(c) &&
                 !BestWindow(c, [](const Window& w) { return (w.flags & kSolid) != 0; })) {
        reason = Refusal::Weak;
      } else if (Covered(c)) {
        detail = "holds a pattern already in the tables";
      } else if (full) {
        reason = Refusal::TableFull;
      } else {
        detail = "overlaps a pattern already in the tables";
      }
      Refuse(s.file, s.source, s.line, s.name, reason, std::move(detail));
    }
  }

  const SourceSet& src_;
  Limits limits_;
  Prior prior_;
  Selection out_;
  std::vector<Candidate> candidates_;
  std::vector<uint8_t> hashTaken_;
  std::vector<Window> windows_;  // every candidate's windows, one after another
  // The candidates' windows without wildcards ordered by hash: those of
  // hash h are windowAt_[windowsOfHash_[h] .. windowsOfHash_[h + 1]), each
  // as its place in windows_.
  std::vector<uint32_t> windowsOfHash_;
  std::vector<uint32_t> windowAt_;
  // (first place in windows_, candidate) of each candidate with windows.
  std::vector<std::pair<uint32_t, uint32_t>> windowStarts_;
  // By block of 64 windows: the place in windowStarts_ of the candidate
  // that holds the block's first window.
  static constexpr unsigned kBlockBits = 6;
  std::vector<uint32_t> blockOwners_;
  KeyTable fixedPatterns_;  // stored (scrambled) form
  MaskedOverlapIndex masked_;
  // Names are numbered as they are met, so that the rounds look them up in
  // arrays rather than hash a string each time.
  KeyTable nameIds_;  // names of up to 16 characters
  std::unordered_map<std::string, uint32_t> longNameIds_;
  uint32_t nameCount_ = 0;
  std::vector<uint8_t> hasFixed_;   // by name number: has a fixed record
  std::vector<uint8_t> hasRecord_;  // by name number: has a record in either table
};

}  // namespace

Selection SelectRecords(const SourceSet& src, Limits limits, const Prior& prior) {
  return Chooser(src, limits, prior).Run();
}

}  // namespace qmx::scan::sigrules
