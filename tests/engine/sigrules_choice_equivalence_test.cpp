// The engine's choice of table records against the reference choice
// (tests/reference/sigrules_choose_reference.cpp): on generated lists and on
// the shared list, with and without the built-in records as prior and with
// the build's table sizes or none, both must give the same records in the
// same order, the same errors and the same refusals with the same reasons.
//
// The lists are made to reach every branch of the choice: random strings
// (whose 16-byte windows now and then share a pattern hash), strings that
// repeat, contain or lie within earlier ones, with and without wildcards,
// wildcard-heavy .ndb lines whose wildcards hide every shared run, written
// records, and strings of one strength throughout, where only the order in
// the sources settles ties.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "scanner/engine/sigdb.h"
#include "scanner/engine/sigrules.h"
#include "support/shared_list.h"
#include "tests/reference/reference.h"

namespace qmx::scan {
namespace {

using sigrules::Limits;
using sigrules::Selection;
using sigrules::SourceRecord;

std::string Hex(uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

std::string HexOf(const std::vector<uint8_t>& bytes, const std::vector<bool>& wild = {}) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i)
    out += !wild.empty() && wild[i] ? "??" : Hex(bytes[i]);
  return out;
}

class ListMaker {
 public:
  explicit ListMaker(uint32_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::vector<uint8_t> Random(size_t n, size_t alphabet = 256) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
      b = static_cast<uint8_t>(Below(alphabet));
    return out;
  }

  // Names repeat, so that several strings count as one virus.
  std::string Name() { return "V" + std::to_string(Below(names_)); }

  void Plain(const std::vector<uint8_t>& bytes) {
    strings_.push_back(bytes);
    text_ += Name() + "=" + HexOf(bytes) + "\n";
  }

  // A .ndb line; byte 0 stays solid when `anchored`.
  void Wild(const std::vector<uint8_t>& bytes, size_t wildcards, bool anchored = true) {
    std::vector<bool> wild(bytes.size(), false);
    for (size_t k = 0; k < wildcards; ++k)
      wild[anchored ? 1 + Below(bytes.size() - 1) : Below(bytes.size())] = true;
    strings_.push_back(bytes);
    text_ += Name() + ":0:*:" + HexOf(bytes, wild) + "\n";
  }

  // A part of an earlier string, or the whole of one, or one with more
  // bytes around it.
  std::vector<uint8_t> Related() {
    const std::vector<uint8_t>& base = strings_[Below(strings_.size())];
    switch (Below(3)) {
      case 0: {
        const size_t length = std::min(base.size(), 10 + Below(10));
        const size_t at = Below(base.size() - length + 1);
        return {base.begin() + static_cast<long>(at),
                base.begin() + static_cast<long>(at + length)};
      }
      case 1:
        return base;
      default: {
        std::vector<uint8_t> out = Random(Below(6));
        out.insert(out.end(), base.begin(), base.end());
        const std::vector<uint8_t> tail = Random(Below(6));
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
      }
    }
  }

  bool Empty() const { return strings_.empty(); }
  void Line(const std::string& line) { text_ += line + "\n"; }
  void SetNames(size_t names) { names_ = names; }
  const std::string& Text() const { return text_; }

 private:
  std::mt19937 rng_;
  size_t names_ = 400;
  std::vector<std::vector<uint8_t>> strings_;
  std::string text_;
};

std::string RandomList(uint32_t seed) {
  ListMaker m(seed);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes = m.Random(10 + m.Below(30));
    if (i % 8 == 0) {
      // A run of one value (weak windows around it), or mostly text, or
      // the start of a boot sector (disk data up to the jump target).
      const size_t at = m.Below(bytes.size() - 3);
      const size_t kind = m.Below(3);
      for (size_t k = at; kind == 0 && k < std::min(bytes.size(), at + 4 + m.Below(3)); ++k)
        bytes[k] = bytes[at];
      for (size_t k = 0; kind == 1 && k < bytes.size(); k += 1 + m.Below(3))
        bytes[k] = static_cast<uint8_t>(0x41 + m.Below(26));
      if (kind == 2)
        bytes.insert(bytes.begin(), {0xEB, static_cast<uint8_t>(0x1C + m.Below(8)), 0x90});
    }
    m.Plain(bytes);
  }
  return m.Text();
}

std::string WildcardList(uint32_t seed) {
  ListMaker m(seed);
  for (int i = 0; i < 1500; ++i) {
    const size_t length = 12 + m.Below(13);
    m.Wild(m.Random(length), 1 + m.Below(5), m.Below(8) != 0);
  }
  // Patterns from few byte values with wildcards: many pairs agree wherever
  // both have a byte.
  for (int i = 0; i < 500; ++i)
    m.Wild(m.Random(12 + m.Below(6), 12), 2 + m.Below(3));
  return m.Text();
}

std::string OverlappingList(uint32_t seed) {
  ListMaker m(seed);
  m.SetNames(150);
  for (int i = 0; i < 2500; ++i) {
    const size_t pick = m.Empty() ? 0 : m.Below(6);
    if (pick == 0) {
      m.Plain(m.Random(10 + m.Below(24)));
    } else if (pick <= 2) {
      m.Plain(m.Related());
    } else if (pick <= 4) {
      const std::vector<uint8_t> bytes = m.Related();
      m.Wild(bytes, 1 + m.Below(3));
    } else if (m.Below(2) == 0) {
      // A written record, solid or masked, now and then a copy.
      const std::vector<uint8_t> bytes = m.Random(16);
      m.Line("fixed com \"W" + std::to_string(i) + "\" " + HexOf(bytes));
      if (m.Below(4) == 0) m.Line("fixed exe \"X" + std::to_string(i) + "\" " + HexOf(bytes));
    } else {
      std::vector<uint8_t> bytes = m.Random(10 + m.Below(7));
      std::vector<bool> wild(bytes.size(), false);
      wild[1 + m.Below(bytes.size() - 1)] = true;
      m.Line("masked boot \"M" + std::to_string(i) + "\" " + HexOf(bytes, wild));
    }
  }
  return m.Text();
}

// Every window of every string has 16 distinct values: all strengths tie,
// and the order in the sources decides.
std::string TiedList(uint32_t seed) {
  ListMaker m(seed);
  m.SetNames(60);
  for (int i = 0; i < 1500; ++i) {
    const size_t length = 10 + m.Below(20);
    std::vector<uint8_t> bytes(length);
    const uint8_t start = static_cast<uint8_t>(m.Below(256));
    const uint8_t step = static_cast<uint8_t>(1 + 2 * m.Below(8));  // odd: 16 values differ
    for (size_t k = 0; k < length; ++k)
      bytes[k] = static_cast<uint8_t>(start + step * k);
    if (m.Below(3) == 0) {
      m.Wild(bytes, 1);
    } else {
      m.Plain(bytes);
    }
  }
  return m.Text();
}

std::string Describe(const SourceRecord& r) {
  return r.name + " " + std::to_string(r.kind) + " " + HexOf(r.bytes) + " " +
         std::to_string(r.mask) + " " + r.note + " " + r.file + ":" + std::to_string(r.line);
}

std::vector<std::string> Described(const Selection& s) {
  std::vector<std::string> out;
  for (const SourceRecord& r : s.fixed)
    out.push_back("fixed " + Describe(r));
  for (const SourceRecord& r : s.masked)
    out.push_back("masked " + Describe(r));
  for (const std::string& e : s.errors)
    out.push_back("error " + e);
  for (const sigrules::Refused& r : s.refused) {
    out.push_back("refused " + r.file + ":" + std::to_string(r.line) + " " + r.name + " " +
                  sigrules::RefusalText(r.reason) + " " + r.detail);
  }
  return out;
}

void ExpectSameChoice(const std::string& text) {
  sigrules::SourceSet sources;
  sigrules::ParseSource(text, "list.db", sources);
  ASSERT_GT(sources.strings.size(), 0u);
  const SignatureDatabase builtIn = SignatureDatabase::BuiltIn();
  const sigrules::Prior withBuiltIn{builtIn.FixedTable(), builtIn.MaskedTable()};
  struct Setting {
    const char* label;
    Limits limits;
    sigrules::Prior prior;
  } settings[] = {
      {"the build's table sizes, nothing before", Limits{}, {}},
      {"no limits, on the built-in tables", sigrules::kNoLimits, withBuiltIn},
      {"small tables, on the built-in tables", Limits{40, 12}, withBuiltIn},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.label);
    const Selection engine = sigrules::SelectRecords(sources, s.limits, s.prior);
    const Selection ref = reference::SelectRecords(sources, s.limits, s.prior);
    EXPECT_GT(engine.fixed.size() + engine.masked.size(), 0u);
    const std::vector<std::string> a = Described(engine);
    const std::vector<std::string> b = Described(ref);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_EQ(a[i], b[i]) << "at " << i;
  }
}

TEST(ChoiceEquivalenceTest, GeneratedLists) {
  struct Case {
    const char* label;
    std::string (*make)(uint32_t);
  } cases[] = {
      {"random", RandomList},
      {"wildcard-heavy", WildcardList},
      {"overlapping and contained", OverlappingList},
      {"tied strengths", TiedList},
  };
  for (const Case& c : cases) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.label) + ", seed " + std::to_string(seed));
      ExpectSameChoice(c.make(seed));
    }
  }
}

TEST(ChoiceEquivalenceTest, SharedList) {
  const std::optional<std::string> text = test::ReadSharedList();
  QMX_NEED_SHARED_LIST(text.has_value());
  ExpectSameChoice(*text);
}

}  // namespace
}  // namespace qmx::scan
