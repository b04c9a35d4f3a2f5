// The signature source reader and the rules that choose built-in records
// from scan-string lists (scanner/engine/sigrules.h), and the table writers
// of tools/sigsource.h.
#include "tools/sigsource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/sig_fixtures.h"

namespace qmx::siggen {
namespace {

// Writes two lowercase hex digits per byte with no separator, the form that scan-string lines
// carry after '=' and that List relies on.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Bytes 0..n-1 made from seed, all distinct within a window (a strong pattern).
std::vector<uint8_t> Strong(size_t n, uint8_t seed) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<uint8_t>(seed + 37 * i));
  return out;
}

SourceSet Parse(const std::string& text) {
  SourceSet set;
  // Errors and default notes name the source as "test.sig:N", with line numbers counted from 1.
  ParseSource(text, "test.sig", set);
  return set;
}

// Keywords are read in any case and kinds join with '+'. Hex may be spaced or packed, '#' starts a
// comment after a record too, and a trailing CR is dropped.
TEST(SigSourceTest, ReadsRecordLines) {
  const SourceSet set = Parse(
      "# comment\n"
      "\n"
      "fixed com+exe \"EICAR-Test\" 58 35 4F 21 50 25 40 41 50 5B 34 5C 50 5A 58 35\n"
      "FIXED Boot \"Say \\\"hi\\\" \\\\\" 0102030405060708090a0b0c0d0e0f10  # note text\n"
      "masked exe \"Wild\" B4 40 ?? ?? BA 00 01 CD 21 EB\r\n");
  // The message is streamed only on failure, when errors holds at least one entry, so indexing it
  // stays in range.
  ASSERT_TRUE(set.errors.empty()) << set.errors[0];
  ASSERT_EQ(set.records.size(), 3u);
  EXPECT_EQ(set.records[0].table, Table::Fixed);
  // com+exe gives kind 6; below, Boot gives 1 and exe gives 4.
  EXPECT_EQ(set.records[0].kind, 6);
  EXPECT_EQ(set.records[0].name, "EICAR-Test");
  EXPECT_EQ(Hex(set.records[0].bytes), "58354f2150254041505b345c505a5835");
  // Without a trailing comment the note is the file and line; with one, the comment text becomes
  // the note.
  EXPECT_EQ(set.records[0].note, "test.sig:3");
  EXPECT_EQ(set.records[1].kind, 1);
  EXPECT_EQ(set.records[1].name, "Say \"hi\" \\");
  EXPECT_EQ(set.records[1].note, "note text");
  EXPECT_EQ(set.records[2].table, Table::Masked);
  EXPECT_EQ(set.records[2].kind, 4);
  EXPECT_EQ(Hex(set.records[2].bytes), "b4400000ba0001cd21eb");
  EXPECT_EQ(set.records[2].mask, 0b1100);
}

TEST(SigSourceTest, ReportsMalformedLinesWithTheirLineNumber) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Fixed records need exactly 16 bytes and no wildcard. Masked records need 10 to 16 bytes and a
  // real first byte. Names need 1 to 14 characters in double quotes. A scan-string line needs an
  // even, non-empty run of hex digits, and any other line is an error.
  const Case cases[] = {
      {"fixed com \"A\" 01 02 03", "exactly 16"},
      {"fixed com \"A\" 0102030405060708090a0b0c0d0e0f ??", "only allowed in masked"},
      {"fixed disk \"A\" 0102030405060708090a0b0c0d0e0f10", "unknown kind"},
      {"fixed com A 0102030405060708090a0b0c0d0e0f10", "double quotes"},
      {"fixed com \"Fifteen chars!!\" 0102030405060708090a0b0c0d0e0f10", "1 to 14"},
      {"fixed com \"A 0102030405060708090a0b0c0d0e0f10", "closing quote"},
      {"masked com \"A\" ?? 02 03 04 05 06 07 08 09 0a", "first byte"},
      {"masked com \"A\" 01 02 03 04 05 06 07 08 09", "10 to 16"},
      {"masked com \"A\" 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11", "10 to 16"},
      {"masked com \"A\" 01 02 03 04 05 06 07 08 09 0g", "not a hex byte"},
      {"Name=0102030", "odd number"},
      {"Name=", "no pattern"},
      {"just words", "neither"},
  };
  for (const Case& c : cases) {
    const SourceSet set = Parse(std::string("# first line\n") + c.line + "\n");
    ASSERT_EQ(set.errors.size(), 1u) << c.line;
    EXPECT_NE(set.errors[0].find("test.sig:2: "), std::string::npos) << set.errors[0];
    EXPECT_NE(set.errors[0].find(c.error), std::string::npos) << set.errors[0];
    // A refused line adds nothing, neither a record nor a scan string.
    EXPECT_TRUE(set.records.empty() && set.strings.empty()) << c.line;
  }
}

TEST(SigSourceTest, ReadsScanStrings) {
  // The name runs up to the last '=', so "A=B=C=0A0b" keeps "A=B=C" as its name; hex digits may be
  // in either case.
  const SourceSet set = Parse("Horse #1=a300018b4602a30201b800018ccaeb\nA=B=C=0A0b\n");
  ASSERT_TRUE(set.errors.empty());
  ASSERT_EQ(set.strings.size(), 2u);
  EXPECT_EQ(set.strings[0].name, "Horse #1");
  EXPECT_EQ(Hex(set.strings[0].bytes), "a300018b4602a30201b800018ccaeb");
  EXPECT_EQ(set.strings[0].line, 1);
  EXPECT_EQ(set.strings[1].name, "A=B=C");
  EXPECT_EQ(Hex(set.strings[1].bytes), "0a0b");
}

// Every pair of characters: two hex digits in either case give their byte,
// two spaces nothing, and every other pair (the characters next to the
// digit ranges among them) is refused.
TEST(SigSourceTest, HexPairsAreReadDigitByDigit) {
  // Reference decoding to compare against: the digit's value, or -1 for anything else.
  const auto digit = [](int c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  // Space plus the control characters from tab to carriage return, the set isspace accepts in the
  // C locale.
  const auto space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<uint8_t> bytes;
  uint16_t mask = 0;
  std::string error;
  // All 65536 two-character strings are tried. bytes, mask and error are reused across calls, so
  // each accepted call must replace bytes rather than append to it.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string text{static_cast<char>(a), static_cast<char>(b)};
      const bool ok = ParseHexBytes(text, false, bytes, mask, error);
      if (digit(a) >= 0 && digit(b) >= 0) {
        ASSERT_TRUE(ok) << a << " " << b;
        ASSERT_EQ(bytes, std::vector<uint8_t>{static_cast<uint8_t>(digit(a) * 16 + digit(b))});
      } else if (space(a) && space(b)) {
        ASSERT_TRUE(ok && bytes.empty()) << a << " " << b;
      } else {
        ASSERT_FALSE(ok) << a << " " << b;
      }
    }
  }
  struct Case {
    const char* text;
    bool wildcards;
    const char* hex;  // nullptr: refused
    uint16_t mask;
  };
  const Case cases[] = {
      {"0aB1 c2\tD3", false, "0ab1c2d3", 0}, {"01??03", true, "010003", 0x2},
      {"01??03", false, nullptr, 0},         {"01 0", false, nullptr, 0},
      {"01:2", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    const bool ok = ParseHexBytes(c.text, c.wildcards, bytes, mask, error);
    EXPECT_EQ(ok, c.hex != nullptr) << c.text;
    // Output is compared only for accepted text.
    if (ok && c.hex) {
      EXPECT_EQ(Hex(bytes), c.hex) << c.text;
      EXPECT_EQ(mask, c.mask) << c.text;
    }
  }
}

TEST(SigRulesTest, OtherPlatformsAndNumberedEntriesAreLeftOut) {
  struct Case {
    const char* name;
    bool left;
  };
  // A tag counts only when a separator such as '/' or '.' follows it: "W32", "Win", "Tremor" and
  // "Constructors/X" stay, while "wIN32.Foo" and "CONSTRUCTOR/Kit" are left out.
  const Case cases[] = {
      {"W32/Nimda", true},
      {"W97M.Melissa", true},
      {"VBS/LoveLetter", true},
      {"BAT/Silly.61", true},
      {"HTML.Babe", true},
      {"Worm.Sobig", true},
      {"TR/Death", true},
      {"Trojan.Foo", true},
      {"VGEN/1005.0", true},
      {"Linux/Bliss", true},
      {"_0017_0001_000", true},
      {"Horse #1", false},
      {"DOS/ADI.1565", false},
      {"Trivial.42", false},
      {"Stoned", false},
      {"1992 (C) #2 (Clam)", false},
      {"Win", false},
      {"Tremor", false},
      {"Jerusalem-B", false},
      {"Elf-3290", false},
      {"IRC-Worm.Yello", true},
      // Tags in any case; the longest tag, and a word one letter longer.
      {"wIN32.Foo", true},
      {"CONSTRUCTOR/Kit", true},
      {"Constructors/X", false},
      {"W32", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsOtherPlatformName(c.name), c.left) << c.name;
  // Three quarters printable is text.
  EXPECT_TRUE(IsMostlyText(std::vector<uint8_t>{'*', '.', 'C', 'O', 'M', 0, '*', '.'}));
  // 0x40 and 0x21 are '@' and '!', so six of the eight bytes are printable, exactly three
  // quarters. Replacing 'S' with 0x8B in the next case leaves five of eight, which is not enough.
  EXPECT_TRUE(IsMostlyText(std::vector<uint8_t>{0xB4, 0x40, 0xCD, 0x21, 'P', 'Q', 'R', 'S'}));
  EXPECT_FALSE(IsMostlyText(std::vector<uint8_t>{0xB4, 0x40, 0xCD, 0x21, 'P', 'Q', 'R', 0x8B}));
}

TEST(SigRulesTest, NamesAreCleanedAndCutToFourteen) {
  struct Case {
    const char* raw;
    const char* clean;
  };
  // Number suffixes such as " #13" or "#2" and "(Clam)" are dropped from the end. A "DOS/" prefix
  // goes, runs of spaces shrink to one, non-ASCII bytes become '?', and the result is cut at
  // fourteen. Example: "1701/Cascade  - Version A" becomes "1701/Cascade - Version A" and is then
  // cut to "1701/Cascade -". "Jerusalem #2/N" keeps its "#2" because it is not at the end.
  const Case cases[] = {
      {"Horse #13", "Horse"},
      {"Horse#2 (Clam)", "Horse"},
      {"Murphy.1277 (Clam)", "Murphy.1277"},
      {"1992 (C) #2 (Clam)", "1992 (C)"},
      {"DOS/ADI.1565", "ADI.1565"},
      {"1701/Cascade  - Version A", "1701/Cascade -"},
      {"Jerusalem #2/Nemesis", "Jerusalem #2/N"},
      {"RIOT\\RIO_1435", "RIOT\\RIO_1435"},
      {"Caf\xE9", "Caf?"},
      // Markers in any case and with spaces around; a cut that falls on a
      // space leaves no space at the end.
      {"  Horse #2  (CLAM) ", "Horse"},
      {"Abcdefghijklm  Nopq", "Abcdefghijklm"},
      {"Abcdefghijklmnopq", "Abcdefghijklmn"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanName(c.raw), c.clean) << c.raw;
}

TEST(SigRulesTest, BootVirusesAreRecognisedByName) {
  struct Case {
    const char* name;
    uint16_t kind;
  };
  // Names containing "boot" in any case, starting with "BOO/", or naming a known boot virus alone
  // or with a suffix such as " #3", ".A" or "2", give kind 1. Everything else gives 6, including
  // the empty name and longer words such as "Ohioan" or "Formica".
  const Case cases[] = {
      {"Horse (Boot) #1", 1},
      {"Bupt-Boot", 1},
      {"BOO/COPS", 1},
      {"Stoned #3", 1},
      {"Michelangelo", 1},
      {"Ping-Pong", 1},
      {"Form-A", 1},
      {"Brain.Corrupt (Clam)", 1},
      {"Horse #1", 6},
      {"Formica", 6},
      {"Jerusalem-B", 6},
      {"Brainy", 6},
      // Any case, the name's first letter leading to the boot names tried.
      {"STONED.A", 1},
      {"aZUSA", 1},
      {"xbootx", 1},
      {"boo/x", 1},
      {"Ohio2", 1},
      {"Ohioan", 6},
      {"Boo", 6},
      {"", 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KindForName(c.name), c.kind) << c.name;
}

TEST(SigRulesTest, WeakPatternsHaveLongRunsOrFewDistinctBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool weak;
  };
  // A pattern is weak when it has a run of four equal bytes, has fewer distinct bytes than half
  // its length, or is mostly text. For example, 7 distinct of 16 is below 8 and weak while 8 is
  // not, and 5 of 11 is below 5.5 while 6 is not. The first "Press any key" pattern has 13
  // printable bytes of 16, at least three quarters; the second has 11 and is not weak.
  const Case cases[] = {
      {Strong(16, 1), false},
      {{0xE9, 0xCC, 0x03, 0x90, 0x90, 0x90, 0x90, 0x9C, 0x50, 0x31, 0xC0, 0x2E, 0x38, 0x26, 0xDA,
        0x11},
       true},  // four NOPs in a row
      {{0xE9, 0xCC, 0x03, 0x90, 0x90, 0x90, 0x9C, 0x9C, 0x50, 0x31, 0xC0, 0x2E, 0x38, 0x26, 0xDA,
        0x11},
       false},                                                    // three
      {{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 1, 2}, true},   // 7 distinct of 16
      {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, false},  // 8 of 16
      {{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1}, true},                  // 5 of 11
      {{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5}, false},                 // 6 of 11
      {{'P', 'r', 'e', 's', 's', ' ', 'a', 'n', 'y', ' ', 'k', 'e', 'y', 0xB4, 0x00, 0xCD}, true},
      {{'P', 'r', 'e', 's', 's', ' ', 'a', 'n', 'y', ' ', 'k', 0xEB, 0xFE, 0xB4, 0x00, 0xCD},
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsWeak(c.bytes), c.weak) << Hex(c.bytes);
}

TEST(SigRulesTest, TheWindowWithTheMostDistinctBytesIsChosenEarliestFirst) {
  // Bytes 10..41 are all distinct; 0..9 repeat their first two values, so
  // every window that starts before 10 has a value twice.
  const auto tail = Strong(32, 100);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 10; ++i)
    bytes.push_back(tail[i % 2]);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const auto all = [](std::span<const uint8_t>) { return true; };
  // Every window from 10 on has all bytes distinct, and the earliest of them, 10, wins the tie.
  EXPECT_EQ(ChooseWindow(std::span<const uint8_t>(bytes), all), 10u);
  // Windows refused by the caller (say, a taken hash) are passed over.
  const auto notTen = [&bytes](std::span<const uint8_t> w) {
    // The predicate sees each candidate as a span and can tell windows apart by their start
    // pointer.
    return w.data() != bytes.data() + 10;
  };
  EXPECT_EQ(ChooseWindow(std::span<const uint8_t>(bytes), notTen), 11u);
  const std::vector<uint8_t> weakOnly(40, 0x90);
  // A string with no acceptable window gives no value rather than a fallback offset.
  EXPECT_FALSE(ChooseWindow(std::span<const uint8_t>(weakOnly), all).has_value());
}

TEST(SigRulesTest, TheParameterBlockOfABootSectorStringIsNotUsed) {
  // EB 3C 90 jumps to 0x3E over the OEM name and the diskette's parameters
  // (here those of a 1.44 MB diskette, as on every clean one).
  std::vector<uint8_t> sector = {0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',
                                 '0',  0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40,
                                 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00};
  // Zero-fills up to the jump target 0x3E, where 20 distinct code bytes follow.
  sector.resize(0x3E, 0);
  const auto code = Strong(20, 7);
  sector.insert(sector.end(), code.begin(), code.end());
  const auto all = [](std::span<const uint8_t>) { return true; };
  // EB 3C is a short jump from the end of its two bytes, 2 + 0x3C = 0x3E, so BootDataEnd returns
  // 0x3E and no window may start before it.
  EXPECT_EQ(BootDataEnd(sector), 0x3Eu);
  EXPECT_EQ(ChooseWindow(std::span<const uint8_t>(sector), all), 0x3Eu);
  // Cut off before the code, nothing is left to choose.
  sector.resize(0x3E + 8);
  // Only eight bytes follow 0x3E, fewer than a window needs.
  EXPECT_FALSE(ChooseWindow(std::span<const uint8_t>(sector), all).has_value());
  // A near jump or a short one without room for parameters is code.
  EXPECT_EQ(BootDataEnd(std::vector<uint8_t>{0xE9, 0x3C, 0x90}), 0u);
  // EB 10 lands at 2 + 0x10 = 0x12.
  EXPECT_EQ(BootDataEnd(std::vector<uint8_t>{0xEB, 0x10, 0x90}), 0u);
}

// --- Choosing records -------------------------------------------------------

std::string List(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  std::string text;
  for (const auto& [name, bytes] : entries)
    text += name + "=" + Hex(bytes) + "\n";
  return text;
}

std::vector<std::string> Names(const std::vector<SourceRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    out.push_back(r.name);
  return out;
}

TEST(SelectRecordsTest, TablesAreFilledToTheirSizeWhenThereIsEnough) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  // Thirty viruses have strings of 16, 24 or 32 bytes and thirty have 12-byte strings; the limits
  // pair gives the fixed table first, then the masked one.
  for (int i = 0; i < 30; ++i) {
    entries.push_back(
        {"Virus-" + std::to_string(i), Strong(16 + i % 3 * 8, static_cast<uint8_t>(i))});
    entries.push_back({"Short-" + std::to_string(i), Strong(12, static_cast<uint8_t>(i + 50))});
  }
  const SourceSet set = Parse(List(entries));
  const Selection small = SelectRecords(set, {20, 7});
  EXPECT_TRUE(small.errors.empty());
  EXPECT_EQ(small.fixed.size(), 20u);
  EXPECT_EQ(small.masked.size(), 7u);
  // With room to spare, each virus gets one record: the longer strings go to the fixed table and
  // the 12-byte ones to the masked table.
  const Selection large = SelectRecords(set, {988, 132});
  EXPECT_EQ(large.fixed.size(), 30u);
  EXPECT_EQ(large.masked.size(), 30u);
  std::set<uint16_t> hashes;
  for (const auto& r : large.fixed) {
    ASSERT_EQ(r.bytes.size(), 16u);
    // No two fixed records may share a hash, so the set must be as large as the table.
    hashes.insert(HashOf(r.bytes));
  }
  EXPECT_EQ(hashes.size(), large.fixed.size());
}

TEST(SelectRecordsTest, WrittenRecordsComeFirstAndAsWritten) {
  const std::string text =
      "fixed com+exe \"EICAR-Test\" 58 35 4F 21 50 25 40 41 50 5B 34 5C 50 5A 58 35\n"
      "masked com \"Mine\" B4 40 ?? ?? BA 00 01 CD 21 EB\n" +
      List({{"Other", Strong(16, 3)}, {"Short", Strong(11, 9)}});
  // Written records come before any chosen from scan strings, in source order, and keep their
  // mask.
  const Selection sel = SelectRecords(Parse(text), {988, 132});
  ASSERT_TRUE(sel.errors.empty());
  EXPECT_EQ(Names(sel.fixed), (std::vector<std::string>{"EICAR-Test", "Other"}));
  EXPECT_EQ(Names(sel.masked), (std::vector<std::string>{"Mine", "Short"}));
  EXPECT_EQ(sel.masked[0].mask, 0b1100);
  // Too many written records for the table, or two with one hash, are errors.
  EXPECT_EQ(SelectRecords(Parse(text), {0, 132}).errors.size(), 1u);
  // Same hash, different seeds: two different patterns.
  const auto same = scan::testing::PatternWithHash(0x1234, 1);
  const auto other = scan::testing::PatternWithHash(0x1234, 2);
  const std::string twins = "fixed com \"A\" " + Hex({same.begin(), same.end()}) +
                            "\nfixed com \"B\" " + Hex({other.begin(), other.end()}) + "\n";
  // The second record with a taken hash is the one reported, and the error names it in quotes.
  const Selection clash = SelectRecords(Parse(twins));
  ASSERT_EQ(clash.errors.size(), 1u);
  EXPECT_NE(clash.errors[0].find("\"B\""), std::string::npos);
}

TEST(SelectRecordsTest, UnusableStringsAreLeftOut) {
  // Each of the first five entries is refused for one reason: another platform, a numbered entry,
  // mostly text, a single repeated byte, or only nine bytes, below the ten a masked record needs.
  const std::vector<uint8_t> nops(20, 0x90);
  std::vector<uint8_t> text = {'T', 'h', 'i', 's', ' ', 'i', 's', ' ',
                               'a', ' ', 'v', 'i', 'r', 'u', 's', '!'};
  const Selection sel = SelectRecords(Parse(List({{"W32/Nimda", Strong(16, 1)},
                                                  {"_0017_0001_000", Strong(16, 2)},
                                                  {"Message", text},
                                                  {"Padding", nops},
                                                  {"Tiny", Strong(9, 4)},
                                                  {"Good", Strong(16, 5)}})));
  EXPECT_EQ(Names(sel.fixed), (std::vector<std::string>{"Good"}));
  // Good took a fixed record, so nothing is left for the masked table.
  EXPECT_TRUE(sel.masked.empty());
}

TEST(SelectRecordsTest, EachPatternAndEachHashIsTakenOnce) {
  const auto a = Strong(16, 1);
  auto longer = Strong(4, 200);
  longer.insert(longer.end(), a.begin(), a.end());  // holds a
  // Two patterns with one hash: only one of them can be a fixed record. H1 is
  // at least as strong as H2, so it is taken first.
  auto p1 = scan::testing::PatternWithHash(0x4321, 7);
  auto p2 = scan::testing::PatternWithHash(0x4321, 8);
  // The swap makes H1 never the weaker of the two, whatever strengths the seeds give.
  if (Strength(p2) > Strength(p1)) std::swap(p1, p2);
  const std::vector<uint8_t> h1(p1.begin(), p1.end());
  const std::vector<uint8_t> h2(p2.begin(), p2.end());
  // A longer string around h2 must bring another window than h2.
  auto around = std::vector<uint8_t>{0x90, 0x90, 0x90, 0x90};
  around.insert(around.end(), h2.begin(), h2.end());
  around.push_back(0x33);
  const Selection sel = SelectRecords(Parse(List({{"A", a},
                                                  {"Copy of A", a},
                                                  {"Longer A", longer},
                                                  {"H1", h1},
                                                  {"H2", h2},
                                                  {"Around", around}})));
  ASSERT_EQ(Names(sel.fixed), (std::vector<std::string>{"A", "H1", "Around"}));
  EXPECT_EQ(sel.fixed[1].bytes, h1);
  EXPECT_NE(sel.fixed[2].bytes, h2);
  // Around's window must avoid 0x4321, the hash H1 already holds.
  EXPECT_NE(HashOf(sel.fixed[2].bytes), 0x4321);
  // The note ends with '+' and the window's offset in the source string. That offset must leave a
  // whole 16-byte window inside Around, equal to the chosen bytes.
  const size_t at = std::stoul(sel.fixed[2].note.substr(sel.fixed[2].note.find('+') + 1));
  ASSERT_LE(at + 16, around.size());
  EXPECT_TRUE(
      std::equal(sel.fixed[2].bytes.begin(), sel.fixed[2].bytes.end(), around.begin() + at));
  // H2 has no record yet and becomes a masked one; the copies of A add
  // nothing to either table.
  EXPECT_EQ(Names(sel.masked), (std::vector<std::string>{"H2"}));
  // H2's own 16 bytes become the masked record.
  EXPECT_EQ(sel.masked[0].bytes, h2);
}

TEST(SelectRecordsTest, EveryVirusGetsARecordBeforeAnyGetsASecond) {
  // Room for three fixed records: Horse has three strings, Saddam and Tiny
  // one each (Tiny only a long one).
  const Selection sel = SelectRecords(Parse(List({{"Horse #1", Strong(16, 1)},
                                                  {"Horse #2", Strong(16, 2)},
                                                  {"Horse #3", Strong(16, 3)},
                                                  {"Saddam", Strong(16, 4)},
                                                  {"Tiny", Strong(30, 5)}})),
                                      {3, 132});
  // The three Horse strings clean to one name, so Horse takes one record and leaves room for
  // Saddam and Tiny.
  EXPECT_EQ(Names(sel.fixed), (std::vector<std::string>{"Horse", "Saddam", "Tiny"}));
  // With more viruses than room the strongest patterns win.
  std::vector<uint8_t> weaker = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4};
  const Selection ranked = SelectRecords(
      Parse(List({{"Weaker", weaker}, {"Strong1", Strong(16, 1)}, {"Strong2", Strong(16, 2)}})),
      {2, 132});
  EXPECT_EQ(Names(ranked.fixed), (std::vector<std::string>{"Strong1", "Strong2"}));
}

TEST(SelectRecordsTest, MaskedRecordsPreferLongShortStringsAndAvoidOverlaps) {
  auto thirteen = Strong(13, 1);
  // Bytes 1 to 10 of Thirteen.
  auto contained = std::vector<uint8_t>(thirteen.begin() + 1, thirteen.begin() + 11);  // 10 bytes
  const Selection sel = SelectRecords(Parse(List({{"Ten", Strong(10, 50)},
                                                  {"Thirteen", thirteen},
                                                  {"Inside", contained},
                                                  {"Fifteen", Strong(15, 90)},
                                                  {"Long", Strong(24, 120)}})),
                                      {0, 132});
  // Inside's eight confirmed bytes lie within Thirteen's eleven. Long has no
  // record in either table, so it comes last with a 16-byte window.
  EXPECT_EQ(Names(sel.masked), (std::vector<std::string>{"Fifteen", "Thirteen", "Ten", "Long"}));
  EXPECT_EQ(sel.masked.back().bytes.size(), 16u);
  EXPECT_EQ(
      SelectRecords(Parse(List({{"Ten", Strong(10, 50)}, {"Fifteen", Strong(15, 90)}})), {0, 1})
          .masked[0]
          .name,
      "Fifteen");
}

TEST(SelectRecordsTest, AStringLostToATakenHashBecomesAMaskedRecordWhenThereIsRoom) {
  // Horse has two strings; the second has the hash of Saddam's. With room in
  // the masked table it becomes a masked record; a full table, as the
  // built-in one is, keeps what steps 1 and 2 chose.
  const auto p1 = scan::testing::PatternWithHash(0x2222, 5);
  const auto p2 = scan::testing::PatternWithHash(0x2222, 6);
  const SourceSet set = Parse(List({{"Saddam", {p1.begin(), p1.end()}},
                                    {"Horse #1", Strong(16, 1)},
                                    {"Horse #2", {p2.begin(), p2.end()}},
                                    {"Tiny", Strong(12, 9)}}));
  const Selection roomy = SelectRecords(set, kNoLimits);
  auto fixedNames = Names(roomy.fixed);
  std::sort(fixedNames.begin(), fixedNames.end());  // round 1 ranks by strength
  // Each virus takes one fixed record; Horse's comes from its first string, since the second's
  // hash is taken.
  EXPECT_EQ(fixedNames, (std::vector<std::string>{"Horse", "Saddam"}));
  // Tiny comes from the masked step first. The lost Horse #2 string is added after it, as its full
  // 16 bytes.
  EXPECT_EQ(Names(roomy.masked), (std::vector<std::string>{"Tiny", "Horse"}));
  EXPECT_EQ(roomy.masked[1].bytes, std::vector<uint8_t>(p2.begin(), p2.end()));
  EXPECT_TRUE(roomy.refused.empty());
  const Selection full = SelectRecords(set, {988, 1});
  EXPECT_EQ(Names(full.masked), (std::vector<std::string>{"Tiny"}));
  ASSERT_EQ(full.refused.size(), 1u);
  EXPECT_EQ(full.refused[0].name, "Horse #2");
  // The refusal keeps the raw scan-string name and its line in the list, counted from 1.
  EXPECT_EQ(full.refused[0].line, 3);
  EXPECT_EQ(full.refused[0].reason, Refusal::TableFull);
}

TEST(SelectRecordsTest, KindsAndNamesFollowTheRules) {
  // Stoned is a boot name. The long name loses " #3 (Clam)" and is cut at fourteen.
  const Selection sel = SelectRecords(Parse(
      List({{"Stoned #2", Strong(16, 1)}, {"A very long virus name #3 (Clam)", Strong(16, 2)}})));
  ASSERT_EQ(sel.fixed.size(), 2u);
  EXPECT_EQ(sel.fixed[0].kind, 1);
  EXPECT_EQ(sel.fixed[0].name, "Stoned");
  EXPECT_EQ(sel.fixed[1].kind, 6);
  EXPECT_EQ(sel.fixed[1].name, "A very long vi");
}

TEST(SelectRecordsTest, TheListingReadsBackAsTheSameRecords) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  for (int i = 0; i < 12; ++i) {
    // Quotes and backslashes in the names exercise escaping in the listing.
    entries.push_back({"V\"" + std::to_string(i), Strong(16 + i, static_cast<uint8_t>(3 * i))});
    entries.push_back({"S\\" + std::to_string(i), Strong(10 + i % 6, static_cast<uint8_t>(7 * i))});
  }
  // A written masked boot record with wildcards comes first, so the listing must carry kind, mask
  // and order.
  const std::string text = "masked boot \"Wild\" B4 40 ?? ?? BA 00 01 CD 21 EB\n" + List(entries);
  const Selection sel = SelectRecords(Parse(text));
  const std::string listing = EmitListing(sel, {"test.sig"});
  // Parsing the listing must give back the fixed records, then the masked ones, field for field
  // and notes included.
  const SourceSet back = Parse(listing);
  ASSERT_TRUE(back.errors.empty()) << back.errors[0];
  ASSERT_EQ(back.records.size(), sel.fixed.size() + sel.masked.size());
  for (size_t i = 0; i < back.records.size(); ++i) {
    const SourceRecord& want =
        i < sel.fixed.size() ? sel.fixed[i] : sel.masked[i - sel.fixed.size()];
    EXPECT_EQ(back.records[i].table, want.table);
    EXPECT_EQ(back.records[i].kind, want.kind);
    EXPECT_EQ(back.records[i].name, want.name);
    EXPECT_EQ(back.records[i].bytes, want.bytes);
    EXPECT_EQ(back.records[i].mask, want.mask);
    EXPECT_EQ(back.records[i].note, want.note);
  }
  // Same sources, same output.
  EXPECT_EQ(EmitTableSource(SelectRecords(Parse(text)), {"test.sig"}),
            EmitTableSource(sel, {"test.sig"}));
}

}  // namespace
}  // namespace qmx::siggen
