// Signature lists added at start-up: the formats a list may use, what is
// refused and why, where the records end up, and that the matcher finds them
// in every kind of buffer. With the shared public list present, most of its
// 16-byte DOS strings are found by name when planted at a program's entry.
#include "scanner/engine/siglist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "layout/sector.h"
#include "scanner/engine/match.h"
#include "support/fakes.h"
#include "support/shared_list.h"
#include "tests/engine/sig_fixtures.h"

namespace qmx::scan {
namespace {

using sigrules::Refusal;
using testing::MaskedRecord;
using testing::Pattern;
using testing::PatternWithHash;
using testing::SeededPattern;

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// n bytes, all distinct in any 16-byte window (strong patterns).
std::vector<uint8_t> Strong(size_t n, uint8_t seed) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<uint8_t>(seed + 37 * i));
  return out;
}

// The records the list is added to: one fixed record with a known hash and
// one masked record.
constexpr uint16_t kPriorHash = 0x5A5A;
const Pattern& PriorPattern() {
  static const Pattern p = PatternWithHash(kPriorHash, 77);
  return p;
}
const std::vector<uint8_t> kPriorMasked = Strong(12, 200);

SignatureDatabase PriorDb() {
  return SignatureDatabase({testing::FixedRecord("Prior", 6, PriorPattern())},
                           {MaskedRecord("PriorMasked", kPriorMasked)});
}

SignatureListChoice Choose(const std::string& text, const SignatureDatabase& db) {
  return ChooseSignatureListRecords({{"my.lst", text}}, db);
}

// --- The formats, one line at a time -----------------------------------------

enum class Outcome { Fixed, Masked, Malformed, Refused };

struct FormatCase {
  const char* label;
  std::string line;
  Outcome outcome;
  std::string name;                // Fixed/Masked: the record's name text (unpadded)
  uint16_t kind = 0;               // Fixed/Masked
  Refusal reason = Refusal::Weak;  // Refused
  std::string text;                // Malformed: part of the message; Refused: part of the detail
};

FormatCase Loaded(const char* label, std::string line, Outcome outcome, std::string name,
                  uint16_t kind) {
  return {label, std::move(line), outcome, std::move(name), kind, Refusal::Weak, ""};
}
FormatCase Refused(const char* label, std::string line, Refusal reason, std::string detail = "") {
  return {label, std::move(line), Outcome::Refused, "", 0, reason, std::move(detail)};
}
FormatCase Malformed(const char* label, std::string line, std::string message) {
  return {label, std::move(line), Outcome::Malformed, "", 0, Refusal::Weak, std::move(message)};
}

std::vector<FormatCase> FormatCases() {
  const std::string s16 = Hex(Strong(16, 1));
  const std::string s24 = Hex(Strong(24, 2));
  const std::string s12 = Hex(Strong(12, 3));
  std::string wild12 = Hex(Strong(12, 4));
  wild12.replace(6, 2, "??");  // byte 3
  std::string wild24 = Hex(Strong(24, 5));
  wild24.replace(40, 2, "??");  // byte 20: bytes 0..15 are still a fixed window
  std::string wildEvery = Hex(Strong(20, 6));
  for (size_t b : {4u, 8u, 12u, 16u})
    wildEvery.replace(2 * b, 2, "??");  // no window without one
  const Pattern clash = PatternWithHash(kPriorHash, 91);
  std::string text;
  for (char c : std::string("Press any key to go on"))
    text += Hex(std::vector<uint8_t>{static_cast<uint8_t>(c)});
  return {
      // Accepted forms.
      Loaded("name=hex, 16 bytes", "Cascade=" + s16, Outcome::Fixed, "Cascade", 6),
      Loaded("name=hex, markers dropped", "Horse #2 (Clam)=" + s24, Outcome::Fixed, "Horse", 6),
      Loaded("name=hex, boot virus", "Stoned.B=" + Hex(Strong(16, 20)), Outcome::Fixed, "Stoned.B",
             1),
      Loaded("name=hex, 12 bytes", "Tiny.12=" + s12, Outcome::Masked, "Tiny.12", 6),
      Loaded("fixed record", "fixed com \"Rec-F\" " + Hex(Strong(16, 7)), Outcome::Fixed, "Rec-F",
             2),
      Loaded("masked record", "masked exe \"Rec-M\" b4 40 ?? ?? ba 00 01 cd 21 eb 3c 11",
             Outcome::Masked, "Rec-M", 4),
      Loaded(".ndb target 0, any offset", "Ndb.A:0:*:" + Hex(Strong(16, 8)), Outcome::Fixed,
             "Ndb.A", 6),
      Loaded(".ndb target 1, EP+n, levels", "Ndb.B:1:EP+32:" + Hex(Strong(20, 9)) + ":51:255",
             Outcome::Fixed, "Ndb.B", 4),
      Loaded(".ndb wildcard, short", "Ndb.C:0:*:" + wild12, Outcome::Masked, "Ndb.C", 6),
      Loaded(".ndb wildcard outside a window", "Ndb.D:0:*:" + wild24, Outcome::Fixed, "Ndb.D", 6),
      Loaded(".ndb wildcard in every window", "Ndb.E:0:*:" + wildEvery, Outcome::Masked, "Ndb.E",
             6),
      // Refused entries.
      Refused("other platform", "W32.Nimda=" + Hex(Strong(16, 10)), Refusal::NotDos),
      Refused("numbered entry", "_0017_0001=" + Hex(Strong(16, 11)), Refusal::NotDos),
      Refused("nothing left of the name", " (Clam)=" + Hex(Strong(16, 12)), Refusal::NoName),
      Refused("shorter than 10 bytes", "Short=0a1b2c3d4e5f6a7b8c", Refusal::TooShort),
      Refused("text", "Message=" + text, Refusal::Text),
      Refused("weak", "Nops=90909090909090904142434445464748", Refusal::Weak),
      Refused("built-in pattern again", "Again=" + Hex(PriorPattern()), Refusal::Duplicate,
              "already"),
      Refused("built-in masked pattern within", "Within=" + Hex(kPriorMasked) + "0102",
              Refusal::Duplicate, "overlaps"),
      Refused("written record, hash taken", "fixed com \"Clash\" " + Hex(clash),
              Refusal::HashTaken),
      Refused(".ndb target 3", "Ndb.F:3:*:" + Hex(Strong(16, 13)), Refusal::Unsupported,
              "target 3"),
      Refused(".ndb offset from the end", "Ndb.G:0:EOF-16:" + Hex(Strong(16, 14)),
              Refusal::Unsupported, "offset EOF-16"),
      Refused(".ndb offset past the window", "Ndb.H:0:EP+5000:" + Hex(Strong(16, 15)),
              Refusal::Unsupported, "beyond"),
      Refused(".ndb byte ranges", "Ndb.I:0:*:0011{2}22334455667788", Refusal::Unsupported,
              "syntax"),
      Refused(".ndb half-byte wildcard", "Ndb.J:0:*:0a?b22334455667788990011", Refusal::Unsupported,
              "half-byte"),
      Refused(".ndb short, wildcard first", "Ndb.K:0:*:??" + s12.substr(2), Refusal::Unsupported,
              "wildcard"),
      // Malformed lines.
      Malformed("odd digit count", "Odd=0102030", "odd number"),
      Malformed("not hex", "Bad=01020g", "not a hex byte"),
      Malformed("no pattern", "Empty=", "no pattern"),
      Malformed("fixed record too short", "fixed com \"A\" 01 02 03", "exactly 16"),
      Malformed("unknown kind", "masked disk \"A\" " + s12, "unknown kind"),
      Malformed("plain words", "just some words", "neither"),
      Malformed(".ndb level not a number", "Ndb.L:0:*:" + s12 + ":5x", "numbers"),
      Malformed(".ndb without bytes", "Ndb.M:0:*:", "no pattern"),
  };
}

class ListFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ListFormatTest, EachLineGivesItsRecordOrItsReasonWithItsLineNumber) {
  const FormatCase& c = GetParam();
  const SignatureDatabase db = PriorDb();
  // The line under test is line 3.
  const SignatureListChoice choice = Choose("# my list\n\n" + c.line + "\r\n", db);
  ASSERT_EQ(choice.files.size(), 1u);
  const SignatureListCounts& counts = choice.files[0];
  switch (c.outcome) {
    case Outcome::Fixed:
    case Outcome::Masked: {
      const bool fixed = c.outcome == Outcome::Fixed;
      ASSERT_EQ(choice.fixed.size(), fixed ? 1u : 0u) << c.line;
      ASSERT_EQ(choice.masked.size(), fixed ? 0u : 1u) << c.line;
      EXPECT_EQ(counts.fixed + counts.masked, 1);
      const auto& name = fixed ? choice.fixed[0].name : choice.masked[0].name;
      const uint16_t kind = fixed ? choice.fixed[0].kind : choice.masked[0].kind;
      EXPECT_EQ(name, MakeSignatureName(c.name));
      EXPECT_EQ(kind, c.kind);
      EXPECT_TRUE(choice.refused.empty() && choice.malformed.empty());
      break;
    }
    case Outcome::Malformed:
      EXPECT_EQ(counts.Loaded(), 0);
      ASSERT_EQ(choice.malformed.size(), 1u) << c.line;
      EXPECT_EQ(choice.malformed[0].rfind("my.lst:3: ", 0), 0u) << choice.malformed[0];
      EXPECT_NE(choice.malformed[0].find(c.text), std::string::npos) << choice.malformed[0];
      EXPECT_EQ(counts.malformed, 1);
      break;
    case Outcome::Refused:
      EXPECT_EQ(counts.Loaded(), 0);
      ASSERT_EQ(choice.refused.size(), 1u) << c.line;
      EXPECT_EQ(choice.refused[0].file, "my.lst");
      EXPECT_EQ(choice.refused[0].line, 3);
      EXPECT_EQ(choice.refused[0].reason, c.reason)
          << sigrules::RefusalText(choice.refused[0].reason);
      EXPECT_NE(choice.refused[0].detail.find(c.text), std::string::npos)
          << choice.refused[0].detail;
      EXPECT_EQ(counts.refused[static_cast<size_t>(c.reason)], 1);
      EXPECT_EQ(counts.Refused(), 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ListFormatTest, ::testing::ValuesIn(FormatCases()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           std::string name = info.param.label;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(SignatureListTest, MaskedRecordsKeepTheirWildcards) {
  const SignatureListChoice choice = Choose(
      "masked exe \"Rec-M\" b4 40 ?? ?? ba 00 01 cd 21 eb 3c 11\nNdb.C:0:*:e800005d??ed0301b440cd\n"
      "Ndb.D:0:*:b44012??ba0001cd21ebfe\n",
      PriorDb());
  ASSERT_EQ(choice.masked.size(), 2u);
  EXPECT_EQ(choice.masked[0].length, 12);
  EXPECT_EQ(choice.masked[0].wildcardMask, 0b1100);
  EXPECT_EQ(choice.masked[1].length, 11);
  EXPECT_EQ(choice.masked[1].wildcardMask, 0b10000);
  EXPECT_EQ(choice.masked[1].pattern[0], Scramble(0xE8));
  EXPECT_EQ(choice.masked[1].pattern[4], Scramble(0));  // the stored form of a wildcard
  // Ndb.D would report for Rec-M (its bytes lie within Rec-M's once the
  // wildcards match anything), so it is refused.
  ASSERT_EQ(choice.refused.size(), 1u);
  EXPECT_EQ(choice.refused[0].name, "Ndb.D");
  EXPECT_EQ(choice.refused[0].reason, Refusal::Duplicate);
}

TEST(SignatureListTest, TheSummaryLineCountsByReason) {
  std::string text = "A=" + Hex(Strong(16, 1)) + "\nB=" + Hex(Strong(12, 2)) +
                     "\nW32.C=" + Hex(Strong(16, 3)) + "\nW32.D=" + Hex(Strong(16, 4)) +
                     "\nE=0102\nbroken\n";
  const SignatureListChoice choice = Choose(text, PriorDb());
  ASSERT_EQ(choice.files.size(), 1u);
  EXPECT_EQ(
      SignatureListSummary(choice.files[0]),
      " Signature list my.lst: 2 records loaded (1 fixed, 1 masked), 4 refused (2 not DOS, 1 too "
      "short, 1 malformed)");
  SignatureListCounts none;
  none.label = "x.ndb";
  EXPECT_EQ(SignatureListSummary(none),
            " Signature list x.ndb: 0 records loaded (0 fixed, 0 masked), 0 refused");
}

// What the scanner shows of the lists, as lines: a summary per list, its
// malformed lines up to ten (all with the report), and with the report each
// refused entry; the records are in the database.
TEST(SignatureListTest, AddingListsGivesTheLinesToShow) {
  std::string text = "A=" + Hex(Strong(16, 1)) + "\nE=0102\n";
  for (int i = 0; i < 12; ++i)
    text += "broken\n";
  for (bool report : {false, true}) {
    SCOPED_TRACE(report);
    SignatureDatabase db = SignatureDatabase::BuiltIn();
    const size_t before = db.FixedCount();
    const std::vector<std::string> lines = AddSignatureLists({{"my.lst", text}}, report, db);
    EXPECT_EQ(db.FixedCount(), before + 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(" Signature list my.lst: 1 records loaded", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1],
              "   my.lst:3: neither a record, a Name=hex scan string nor a .ndb signature");
    if (report) {
      ASSERT_EQ(lines.size(), 1u + 12u + 1u);
      EXPECT_EQ(lines.back().rfind("   my.lst:2 E: ", 0), 0u) << lines.back();
    } else {
      ASSERT_EQ(lines.size(), 1u + 10u + 1u);
      EXPECT_EQ(lines.back(), "   2 more malformed lines (--signatures-report shows them all)");
    }
  }
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  EXPECT_TRUE(AddSignatureLists({}, true, db).empty());
  // A list that cannot be read is left out with the reason.
  const SignatureListFiles files = ReadSignatureLists({{"/nonexistent/list.db"}, false});
  EXPECT_TRUE(files.lists.empty());
  ASSERT_EQ(files.problems.size(), 1u);
  EXPECT_EQ(files.problems[0].rfind("Cannot read the signature list /nonexistent/list.db: ", 0),
            0u);
}

// The lists' size and entries are capped, so that the worst list taken still
// loads in seconds: what passes a cap is refused in one line naming the
// list, and nothing of it is read. Blank and comment lines are no entries.
TEST(SignatureListTest, ListsOverTheirSizeOrEntriesAreRefused) {
  test::TempDir dir;
  std::string full = "# a full list\n\n";
  for (int i = 0; i < 25000; ++i)
    full += "A" + std::to_string(i) + "=00\n";
  const std::string fullPath = dir.Write("full.db", full).string();
  const std::string onePath = dir.Write("one.db", "  # one more\nB=00\n").string();
  const std::string bigPath = dir.Write("big.db", std::string((16u << 20) + 1, '#')).string();
  const std::string edgePath = dir.Write("edge.db", std::string(16u << 20, '#')).string();
  const std::string pipePath = (dir.path() / "pipe.db").string();
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> paths;
    size_t read;
    std::string problem;
  } cases[] = {
      {{fullPath}, 1, ""},
      {{fullPath, onePath},
       1,
       "Cannot read the signature list " + onePath + ": the lists hold more than 25000 entries"},
      {{onePath, fullPath},
       1,
       "Cannot read the signature list " + fullPath + ": the lists hold more than 25000 entries"},
      {{bigPath}, 0, "Cannot read the signature list " + bigPath + ": larger than 16 MB"},
      {{edgePath}, 1, ""},
      {{pipePath}, 0, "Cannot read the signature list " + pipePath + ": not a regular file"},
  };
  for (const Case& c : cases) {
    const SignatureListFiles files = ReadSignatureLists({c.paths, false});
    EXPECT_EQ(files.lists.size(), c.read) << c.problem;
    if (c.problem.empty()) {
      EXPECT_TRUE(files.problems.empty());
    } else {
      EXPECT_EQ(files.problems, std::vector<std::string>{c.problem});
    }
  }
  // A list is taken byte for byte, NULs and bytes past ASCII included.
  const std::string odd("A=0102\0\xFF\r\nB=03\n", 15);
  const SignatureListFiles files = ReadSignatureLists({{dir.Write("odd.db", odd).string()}, false});
  ASSERT_EQ(files.lists.size(), 1u);
  EXPECT_EQ(files.lists[0].text, odd);
}

TEST(SignatureListTest, SeveralListsAreCountedApartAndChosenTogether) {
  const std::string a = "A=" + Hex(Strong(16, 1)) + "\n";
  const SignatureListChoice choice =
      ChooseSignatureListRecords({{"one.db", a},
                                  {"two.db", "broken\n" + a + "B=" + Hex(Strong(16, 2)) + "\n"},
                                  {"one.db", a + "broken too\n"}},
                                 PriorDb());
  ASSERT_EQ(choice.files.size(), 3u);
  EXPECT_EQ(choice.files[0].fixed, 1);
  EXPECT_EQ(choice.files[1].fixed, 1);  // B; its A is the first list's
  EXPECT_EQ(choice.files[1].refused[static_cast<size_t>(Refusal::Duplicate)], 1);
  EXPECT_EQ(choice.files[1].malformed, 1);
  EXPECT_EQ(choice.files[2].label, "one.db");
  EXPECT_EQ(choice.files[2].refused[static_cast<size_t>(Refusal::Duplicate)], 1);
  // A file named twice is told apart in its messages.
  EXPECT_EQ(choice.malformed,
            (std::vector<std::string>{
                "two.db:1: neither a record, a Name=hex scan string nor a .ndb signature",
                "one.db (2):2: neither a record, a Name=hex scan string nor a .ndb signature"}));
  ASSERT_EQ(choice.refused.size(), 2u);
  EXPECT_EQ(choice.refused[0].file, "two.db");
  EXPECT_EQ(choice.refused[0].line, 2);
  EXPECT_EQ(choice.refused[1].file, "one.db");  // the third list, named as given
}

// --- Where the records are found -----------------------------------------------

std::vector<uint8_t> RandomBuffer(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

void Plant(std::vector<uint8_t>& buffer, size_t at, std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<long>(at));
}

class ListMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = PriorDb();
    // A fixed string, a short one (masked), and a 16-byte one whose hash the
    // built-in record already has: the rules make it a masked record rather
    // than lose it.
    const Pattern same = PatternWithHash(kPriorHash, 123);
    clashing_.assign(same.begin(), same.end());
    const std::string text = "Fixed.A=" + Hex(fixed_) + "\nShort.B=" + Hex(short_) +
                             "\nClash.C=" + Hex(clashing_) + "\n";
    const SignatureListChoice choice = Choose(text, db_);
    ASSERT_EQ(choice.fixed.size(), 1u);
    ASSERT_EQ(choice.masked.size(), 2u);
    ASSERT_EQ(db_.AppendList(choice.fixed, choice.masked), 0);
    db_.Init();
    EXPECT_EQ(db_.AppendList(choice.fixed, choice.masked), -1);  // indexed: nothing more
    EXPECT_EQ(db_.FixedCount(), 2u);
    EXPECT_EQ(db_.MaskedCount(), 3u);
  }
  std::string Find(const std::vector<uint8_t>& buffer, ScanKind scanKind) const {
    std::string name;
    return MatchSignatures(db_, buffer, name, scanKind) ? name : "";
  }
  std::string FindInMemory(const std::vector<uint8_t>& buffer) const {
    std::string name;
    return MatchMemorySignatures(db_, buffer, name, ScanKind::Memory) ? name : "";
  }
  SignatureDatabase db_;
  std::vector<uint8_t> fixed_ = Strong(16, 11);
  std::vector<uint8_t> short_ = Strong(12, 12);
  std::vector<uint8_t> clashing_;
};

TEST_F(ListMatchTest, FileWindowsBootRecordsAndBlocks) {
  const std::string fixedName = SignatureNameText(MakeSignatureName("Fixed.A"));
  for (ScanKind scanKind : {ScanKind::Com, ScanKind::Exe, ScanKind::Any}) {
    for (size_t at : {size_t{0}, size_t{501}, size_t{4080}}) {
      auto window = RandomBuffer(4096, static_cast<uint32_t>(at + static_cast<uint16_t>(scanKind)));
      Plant(window, at, fixed_);
      EXPECT_EQ(Find(window, scanKind), fixedName) << at;
    }
    // Masked records are anchored in the first 1024 bytes, like the built-in ones.
    auto window = RandomBuffer(4096, 5);
    Plant(window, 700, short_);
    EXPECT_EQ(Find(window, scanKind), SignatureNameText(MakeSignatureName("Short.B")));
    window = RandomBuffer(4096, 6);
    Plant(window, 0, clashing_);
    EXPECT_EQ(Find(window, scanKind), SignatureNameText(MakeSignatureName("Clash.C")));
    window = RandomBuffer(4096, 7);
    Plant(window, 2000, short_);
    EXPECT_EQ(Find(window, scanKind), "");
  }
  // A boot sector: both tables; a masked match only in exactly 512 bytes.
  auto sector = RandomBuffer(layout::kSectorSize, 8);
  Plant(sector, 100, fixed_);
  EXPECT_EQ(Find(sector, ScanKind::Boot), fixedName);
  sector = RandomBuffer(layout::kSectorSize, 9);
  Plant(sector, 100, short_);
  EXPECT_EQ(Find(sector, ScanKind::Boot), SignatureNameText(MakeSignatureName("Short.B")));
  sector.resize(600);
  EXPECT_EQ(Find(sector, ScanKind::Boot), "");
}

TEST_F(ListMatchTest, MemoryBlocksFindListRecordsAnywhereButNotBuiltInMaskedOnes) {
  auto block = RandomBuffer(32768, 10);
  Plant(block, 30000, fixed_);
  EXPECT_EQ(FindInMemory(block), SignatureNameText(MakeSignatureName("Fixed.A")));
  block = RandomBuffer(32768, 11);
  Plant(block, 20000, short_);
  EXPECT_EQ(FindInMemory(block), SignatureNameText(MakeSignatureName("Short.B")));
  block = RandomBuffer(32768, 12);
  Plant(block, 32768 - 12, short_);  // ending at the block's last byte
  EXPECT_EQ(FindInMemory(block), SignatureNameText(MakeSignatureName("Short.B")));
  block = RandomBuffer(32768, 13);
  Plant(block, 20000, kPriorMasked);
  EXPECT_EQ(FindInMemory(block), "");
  Plant(block, 0, kPriorMasked);
  EXPECT_EQ(FindInMemory(block), "");
}

TEST(SignatureListDbTest, ExternalRecordsKeepTheirLoadOrderAmongListRecords) {
  SignatureDatabase db = PriorDb();
  const std::vector<MaskedSignatureRecord> list = {MaskedRecord("L1", Strong(12, 30)),
                                                   MaskedRecord("L2", Strong(12, 1))};
  ASSERT_EQ(db.AppendList({}, list), 0);
  ASSERT_EQ(db.AppendExternal(MaskedRecord("X1", Strong(12, 250))), 0);
  ASSERT_EQ(db.AppendExternal(MaskedRecord("X2", Strong(12, 2))), 0);
  db.Init();
  EXPECT_EQ(SignatureNameText(db.External(0).name), SignatureNameText(MakeSignatureName("X1")));
  EXPECT_EQ(SignatureNameText(db.External(1).name), SignatureNameText(MakeSignatureName("X2")));
  int listed = 0;
  for (size_t i = 0; i < db.MaskedCount(); ++i) {
    const std::string name = SignatureNameText(db.Masked(i).name);
    const bool fromList = name.rfind("L", 0) == 0;
    EXPECT_EQ(db.IsListMasked(i), fromList) << name;
    listed += fromList;
  }
  EXPECT_EQ(listed, 2);
}

TEST(SignatureListDbTest, ThousandsOfRecordsAreAllLoadedAndFound) {
  // 7,000 strings of 16 to 40 bytes: every one gives a record (no count
  // limit) and is found by its own name.
  std::mt19937 rng(2718);
  std::string text;
  std::vector<std::vector<uint8_t>> strings;
  for (int i = 0; i < 7000; ++i) {
    std::vector<uint8_t> s(16 + rng() % 25);
    do {
      for (auto& b : s)
        b = static_cast<uint8_t>(rng());
    } while (sigrules::IsMostlyText(s));  // now and then random bytes are text
    text += "Virus-" + std::to_string(i) + "=" + Hex(s) + "\n";
    strings.push_back(std::move(s));
  }
  SignatureDatabase db = PriorDb();
  const SignatureListChoice choice = Choose(text, db);
  EXPECT_EQ(choice.files[0].Loaded(), 7000) << SignatureListSummary(choice.files[0]);
  ASSERT_EQ(db.AppendList(choice.fixed, choice.masked), 0);
  db.Init();
  int wrong = 0;
  for (size_t i = 0; i < strings.size(); ++i) {
    auto window = RandomBuffer(64, static_cast<uint32_t>(100000 + i));
    window.insert(window.begin() + 17, strings[i].begin(), strings[i].end());
    std::string name;
    if (!MatchSignatures(db, window, name, ScanKind::Com) ||
        name != SignatureNameText(MakeSignatureName("Virus-" + std::to_string(i)))) {
      ADD_FAILURE() << "Virus-" << i << " " << Hex(strings[i]) << ": found \"" << name << "\"";
      if (++wrong == 5) break;
    }
  }
}

// --- The shared public list ----------------------------------------------------

// A COM program of 5000 bytes: a near jump to its entry, random bytes, the
// string at the entry. The file scanner takes the jump's displacement as the
// entry and reads 4096 bytes from there.
std::vector<uint8_t> ComWithStringAtEntry(std::span<const uint8_t> string, std::mt19937& rng) {
  std::vector<uint8_t> file(5000);
  for (auto& b : file)
    b = static_cast<uint8_t>(rng());
  const uint16_t entry = static_cast<uint16_t>(0x40 + rng() % 0x200);
  file[0] = 0xE9;
  file[1] = static_cast<uint8_t>(entry);
  file[2] = static_cast<uint8_t>(entry >> 8);
  Plant(file, entry, string);
  return std::vector<uint8_t>(file.begin() + entry, file.begin() + entry + 4096);
}

TEST(SharedListTest, MostPublicSixteenByteStringsAreFoundByNameAtAProgramsEntry) {
  const auto text = test::ReadSharedList();
  QMX_NEED_SHARED_LIST(text);
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  const SignatureListChoice choice = ChooseSignatureListRecords({{"viruses.db", *text}}, db);
  ASSERT_EQ(db.AppendList(choice.fixed, choice.masked), 0);
  db.Init();

  // Every 16-byte string of a DOS virus name, and all the names each such
  // string is listed under (a few strings are listed for several viruses).
  sigrules::SourceSet set;
  sigrules::ParseSource(*text, "viruses.db", set);
  std::map<std::vector<uint8_t>, std::set<std::string>> namesOf;
  std::vector<const sigrules::ScanString*> dos;
  for (const auto& s : set.strings) {
    if (s.bytes.size() != 16 || sigrules::IsOtherPlatformName(s.name)) continue;
    namesOf[s.bytes].insert(SignatureNameText(MakeSignatureName(sigrules::CleanName(s.name))));
    dos.push_back(&s);
  }
  ASSERT_GT(dos.size(), 1000u);
  std::mt19937 rng(1999);
  std::shuffle(dos.begin(), dos.end(), rng);
  dos.resize(300);
  int found = 0;
  std::string misses;
  for (const sigrules::ScanString* s : dos) {
    const auto window = ComWithStringAtEntry(s->bytes, rng);
    std::string name;
    if (MatchSignatures(db, window, name, ScanKind::Com) && namesOf[s->bytes].count(name) != 0) {
      ++found;
    } else {
      misses +=
          "\n  " + s->name + (name.empty() ? " (nothing found)" : " (found as \"" + name + "\")");
    }
  }
  std::printf("planted public 16-byte strings found by name: %d of 300 (%.1f%%)\n", found,
              found / 3.0);
  EXPECT_GE(found, 285) << "missed:" << misses;
}

}  // namespace
}  // namespace qmx::scan
