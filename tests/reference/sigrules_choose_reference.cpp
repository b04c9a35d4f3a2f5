// The reference choice of table records: the chooser as it was before its
// containment index and window bookkeeping were reworked for long lists,
// kept whole so that the tests can check that the engine's SelectRecords
// chooses the same records, in the same order, with the same refusals.
// Every masked candidate here is compared with every masked record that
// could hide a shared run behind wildcards, which is plain and quadratic.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "scanner/engine/sigrules.h"
#include "scanner/engine/sigrules_shared.h"
#include "tests/reference/reference.h"

namespace qmx::scan::reference {

using sigrules::CleanName;
using sigrules::HashOf;
using sigrules::IsMostlyText;
using sigrules::IsOtherPlatformName;
using sigrules::IsWeak;
using sigrules::KindForName;
using sigrules::Limits;
using sigrules::Prior;
using sigrules::Refusal;
using sigrules::ScanString;
using sigrules::Selection;
using sigrules::SourceRecord;
using sigrules::SourceSet;
using sigrules::Strength;
using sigrules::Table;
using sigrules::TakesDiskData;
using sigrules::detail::Facts;
using sigrules::detail::FactsOf;
using sigrules::detail::IsTextByte;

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

struct Key16Hash {
  size_t operator()(const Key16& k) const {
    return static_cast<size_t>((k.lo * 0x9E3779B97F4A7C15ull) ^
                               (k.hi + 0x632BE59BD9B4E019ull + (k.lo >> 29)));
  }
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

struct Candidate {
  const ScanString* string = nullptr;
  std::string name;
  uint16_t kind = 0;
  size_t order = 0;  // position in the sources
  std::vector<Window> windows;
  bool covered = false;  // holds a fixed pattern (once true, stays true)
  bool used = false;     // gave a record

  size_t size() const { return string->bytes.size(); }
};

std::string Note(const ScanString& s, size_t offset) {
  return s.file + ":" + std::to_string(s.line) + "+" + std::to_string(offset) + " " + s.name;
}

// Does the shorter confirmed run s lie in l at `at` (wildcards of either
// matching anything)?
bool LiesAt(std::span<const uint8_t> s, uint16_t maskS, std::span<const uint8_t> l, uint16_t maskL,
            size_t at) {
  for (size_t j = 0; j < s.size(); ++j) {
    if (((maskS >> j) & 1) || ((maskL >> (at + j)) & 1) || s[j] == l[at + j]) continue;
    return false;
  }
  return true;
}

// Does one of the confirmed runs contain the other?
bool Overlaps(std::span<const uint8_t> a, uint16_t maskA, std::span<const uint8_t> b,
              uint16_t maskB) {
  if (a.size() > b.size()) return Overlaps(b, maskB, a, maskA);
  for (size_t at = 0; at + a.size() <= b.size(); ++at) {
    if (LiesAt(a, maskA, b, maskB, at)) return true;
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
  void Add(Confirmed c) {
    const auto id = static_cast<uint32_t>(entries_.size());
    bool anyGram = false;
    for (size_t at = 0; at + 4 <= c.stored.size(); ++at) {
      if (!SolidAt(c.mask, at)) continue;
      grams_[Gram(&c.stored[at])].push_back({id, static_cast<uint8_t>(at)});
      anyGram = true;
    }
    if (c.mask != 0 || !anyGram) comparedInFull_.push_back(id);
    entries_.push_back(std::move(c));
  }

  bool OverlapsAny(const Confirmed& a) const {
    bool anyGram = false;
    for (size_t p = 0; p + 4 <= a.stored.size(); ++p) {
      if (!SolidAt(a.mask, p)) continue;
      anyGram = true;
      const auto found = grams_.find(Gram(&a.stored[p]));
      if (found == grams_.end()) continue;
      for (const auto& [id, o] : found->second) {
        const Confirmed& e = entries_[id];
        const size_t as = a.stored.size();
        const size_t es = e.stored.size();
        // a inside e, or e inside a, lined up on this run.
        if (as <= es && o >= p && o - p + as <= es &&
            LiesAt(a.stored, a.mask, e.stored, e.mask, o - p)) {
          return true;
        }
        if (es <= as && p >= o && p - o + es <= as &&
            LiesAt(e.stored, e.mask, a.stored, a.mask, p - o)) {
          return true;
        }
      }
    }
    if (a.mask != 0 || !anyGram) {
      for (const Confirmed& e : entries_) {
        if (Overlaps(a.stored, a.mask, e.stored, e.mask)) return true;
      }
      return false;
    }
    for (uint32_t id : comparedInFull_) {
      const Confirmed& e = entries_[id];
      if (Overlaps(a.stored, a.mask, e.stored, e.mask)) return true;
    }
    return false;
  }

 private:
  std::vector<Confirmed> entries_;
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
      : src_(src), limits_(limits), prior_(prior), hashTaken_(65536, false) {}

  Selection Run() {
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
      fixedPatterns_.insert(StoredKey(r.pattern.data()));
      const std::string name = TrimmedName(r.name);
      hasFixed_.insert(name);
      hasRecord_.insert(name);
    }
    for (const MaskedSignatureRecord& r : prior_.masked) {
      const size_t length = std::min<size_t>(r.length, 16);
      const size_t confirmed = length > 2 ? length - 2 : 1;
      Confirmed c;
      c.stored.assign(r.pattern.begin(), r.pattern.begin() + static_cast<long>(confirmed));
      c.mask = static_cast<uint16_t>(r.wildcardMask & ((1u << confirmed) - 1));
      masked_.Add(std::move(c));
      hasRecord_.insert(TrimmedName(r.name));
    }
  }

  void Refuse(const std::string& file, int line, const std::string& name, Refusal reason,
              std::string detail = {}) {
    out_.refused.push_back({file, line, name, reason, std::move(detail)});
  }

  void TakeWrittenRecords() {
    for (const SourceRecord& r : src_.records) {
      if (r.table == Table::Fixed) {
        const uint16_t hash = HashOf(r.bytes);
        if (out_.fixed.size() >= limits_.fixed) {
          out_.errors.push_back(r.note + ": more fixed records than the table holds");
          Refuse(r.file, r.line, r.name, Refusal::TableFull);
        } else if (hashTaken_[hash]) {
          out_.errors.push_back(r.note + ": \"" + r.name +
                                "\" has the pattern hash of an earlier record and could never "
                                "be reported");
          const bool same = fixedPatterns_.count(PlainKey(r.bytes.data())) != 0;
          Refuse(r.file, r.line, r.name, same ? Refusal::Duplicate : Refusal::HashTaken);
        } else {
          AddFixed(r);
        }
      } else if (out_.masked.size() >= limits_.masked) {
        out_.errors.push_back(r.note + ": more masked records than the table holds");
        Refuse(r.file, r.line, r.name, Refusal::TableFull);
      } else {
        AddMasked(r);
      }
    }
  }

  void AddFixed(const SourceRecord& r) {
    hashTaken_[HashOf(r.bytes)] = true;
    fixedPatterns_.insert(PlainKey(r.bytes.data()));
    hasRecord_.insert(r.name);
    hasFixed_.insert(r.name);
    out_.fixed.push_back(r);
  }

  static Confirmed ConfirmedOf(std::span<const uint8_t> plain, uint16_t mask) {
    Confirmed c;
    c.stored.reserve(plain.size());
    for (uint8_t b : plain)
      c.stored.push_back(Scramble(b));
    c.mask = static_cast<uint16_t>(mask & ((1u << plain.size()) - 1));
    return c;
  }

  void AddMasked(const SourceRecord& r) {
    const size_t confirmed = r.bytes.size() - 2;
    masked_.Add(ConfirmedOf(std::span(r.bytes).first(confirmed), r.mask));
    hasRecord_.insert(r.name);
    out_.masked.push_back(r);
  }

  // ---- the scan strings

  void BuildCandidates() {
    candidates_.reserve(src_.strings.size());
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
        Refuse(s.file, s.line, s.name, *refusal);
        continue;
      }
      Candidate c;
      c.string = &s;
      c.name = std::move(name);
      c.kind = s.kind != 0 ? s.kind : KindForName(s.name);
      c.order = i;
      if (s.bytes.size() >= kWindow) c.windows = WindowsOf(s);
      candidates_.push_back(std::move(c));
    }
  }

  static bool IsMostlyTextString(const ScanString& s) {
    if (s.wild.empty()) return IsMostlyText(s.bytes);
    std::vector<uint8_t> solid;
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      if (!s.wild[i]) solid.push_back(s.bytes[i]);
    }
    return IsMostlyText(solid);
  }

  static std::vector<Window> WindowsOf(const ScanString& s) {
    const std::span<const uint8_t> bytes(s.bytes);
    const std::span<const uint8_t> wild(s.wild);
    std::vector<Window> out(bytes.size() - kWindow + 1);
    if (s.wild.empty()) {
      SlideSolidWindows(bytes, out);
      return out;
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
    return out;
  }

  // The windows of a string without wildcards, the facts of each one worked
  // out from the last: byte counts, text bytes and runs of four slide along.
  // Gives what FactsOf gives for each window.
  static void SlideSolidWindows(std::span<const uint8_t> bytes, std::vector<Window>& out) {
    // quadsBefore[i]: positions j < i where bytes j-3..j are one value.
    std::vector<uint32_t> quadsBefore(bytes.size() + 1, 0);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool quad = i >= 3 && bytes[i] == bytes[i - 1] && bytes[i] == bytes[i - 2] &&
                        bytes[i] == bytes[i - 3];
      quadsBefore[i + 1] = quadsBefore[i] + (quad ? 1 : 0);
    }
    std::array<uint8_t, 256> count{};
    size_t distinct = 0;
    size_t text = 0;
    const auto add = [&](uint8_t b) {
      if (count[b]++ == 0) ++distinct;
      if (IsTextByte(b)) ++text;
    };
    for (size_t i = 0; i < kWindow; ++i)
      add(bytes[i]);
    for (size_t at = 0; at < out.size(); ++at) {
      if (at > 0) {
        const uint8_t gone = bytes[at - 1];
        if (--count[gone] == 0) --distinct;
        if (IsTextByte(gone)) --text;
        add(bytes[at + kWindow - 1]);
      }
      // A run of four inside the window ends at one of its bytes 3..15.
      const bool longRun = quadsBefore[at + kWindow] != quadsBefore[at + 3];
      const bool weak = text * 4 >= kWindow * 3 || longRun || distinct * 2 < kWindow;
      Window& w = out[at];
      w.strength = static_cast<uint8_t>(distinct);
      w.flags = kSolid | kAnchor;
      if (!weak && !TakesDiskData(bytes, at, kWindow)) w.flags |= kUsable;
      w.hash = HashOf(bytes.subspan(at, kWindow));
    }
  }

  // Does the string hold a pattern that is already in the fixed table?
  bool Covered(Candidate& c) const {
    if (c.covered) return true;
    const uint8_t* bytes = c.string->bytes.data();
    for (size_t at = 0; at < c.windows.size(); ++at) {
      const Window& w = c.windows[at];
      if (!(w.flags & kSolid) || !hashTaken_[w.hash]) continue;
      if (fixedPatterns_.count(PlainKey(bytes + at)) != 0) {
        c.covered = true;
        return true;
      }
    }
    return false;
  }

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
    if (c.windows.empty() || Covered(c)) return std::nullopt;
    return BestWindow(
        c, [this](const Window& w) { return (w.flags & kSolid) && !hashTaken_[w.hash]; });
  }

  static std::optional<size_t> MaskedWindow(const Candidate& c) {
    return BestWindow(c, [](const Window& w) { return (w.flags & kAnchor) != 0; });
  }

  // One round: candidates ranked by the strength of their window now, then
  // taken while there is room and they still fit.
  void FixedRound(const std::vector<Candidate*>& round) {
    struct Ranked {
      Candidate* c;
      size_t strength;
    };
    std::vector<Ranked> ranked;
    for (Candidate* c : round) {
      if (const auto at = FixedWindow(*c)) ranked.push_back({c, c->windows[*at].strength});
    }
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
      AddFixed(rec);
      r.c->used = true;
    }
  }

  void FillFixed() {
    for (int round = 1; round <= 4; ++round) {
      const bool exact = round == 1 || round == 3;
      const bool firstOnly = round <= 2;
      std::vector<Candidate*> list;
      std::unordered_set<std::string> seen;
      for (Candidate& c : candidates_) {
        const size_t size = c.size();
        if (exact ? size != kWindow : size <= kWindow) continue;
        if (c.used) continue;
        if (firstOnly) {
          // The first usable string of each virus without a fixed record.
          if (hasFixed_.count(c.name) != 0 || seen.count(c.name) != 0) continue;
          if (!FixedWindow(c)) continue;
          seen.insert(c.name);
        }
        list.push_back(&c);
      }
      FixedRound(list);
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
    AddMasked(rec);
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
    std::unordered_set<std::string> seen;
    for (Candidate& c : candidates_) {
      if (c.windows.empty() || hasRecord_.count(c.name) != 0 || seen.count(c.name) != 0) continue;
      if (Covered(c)) continue;
      const auto at = MaskedWindow(c);
      if (!at) continue;
      seen.insert(c.name);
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
      Refuse(s.file, s.line, s.name, reason, std::move(detail));
    }
  }

  const SourceSet& src_;
  Limits limits_;
  Prior prior_;
  Selection out_;
  std::vector<Candidate> candidates_;
  std::vector<bool> hashTaken_;
  std::unordered_set<Key16, Key16Hash> fixedPatterns_;  // stored (scrambled) form
  MaskedOverlapIndex masked_;
  std::unordered_set<std::string> hasFixed_;   // virus names with a fixed record
  std::unordered_set<std::string> hasRecord_;  // virus names with a record in either table
};

}  // namespace

Selection SelectRecords(const SourceSet& src, Limits limits, const Prior& prior) {
  return Chooser(src, limits, prior).Run();
}

}  // namespace qmx::scan::reference
