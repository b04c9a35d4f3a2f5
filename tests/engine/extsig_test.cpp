// External signature file: kind and signature lines, line reading, and the
// name / kind / signature cycle.
#include "scanner/engine/extsig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace qmx::scan {
namespace {

std::vector<uint8_t> PlainPattern(const MaskedSignatureRecord& r) {
  std::vector<uint8_t> plain;
  for (size_t k = 0; k < r.length; ++k)
    plain.push_back(r.pattern[k] ^ kSignatureKey);
  return plain;
}

std::string Name(const MaskedSignatureRecord& r) {
  return std::string(r.name.data());
}

struct LineCase {
  const char* line;
  bool ok;
  std::vector<uint8_t> plain;  // expected plain bytes (wildcards as 0)
  uint16_t mask;
};

TEST(SignatureLineTest, ParsesOrRejects) {
  const std::vector<uint8_t> five = {0x4D, 0x5A, 0x90, 0x00, 0x03};
  std::vector<LineCase> cases = {
      {"4D5A900003", true, five, 0},
      {"4D5A90000", false, {}, 0},
      {"4D5A9000034", true, five, 0},  // odd last digit ignored
      {"4D5A900003*", true, five, 0},
      {"4D5A900003*12", false, {}, 0},
      {"4D5A900003**", false, {}, 0},
      {"4D5A900003%", true, five, 0},
      {"4D5A90%0003", false, {}, 0},
      {"??5A900003", false, {}, 0},
      {"4?5A900003", false, {}, 0},
      {"4D ?? 90 00 03", true, {0x4D, 0x00, 0x90, 0x00, 0x03}, 0x0002},
      {"4D5A9?0003", false, {}, 0},  // "?" paired with a digit
      {"4d 5a 90 00 03", true, five, 0},
      {"4D-5A,90:00;03", true, five, 0},
      {"  4D5A  9000  03  ", true, five, 0},
      {"00112233445566778899AABBCCDDEE??", false, {}, 0},  // wildcard in the 16th byte
      {"00112233445566778899AABBCCDD??FF",
       true,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0x00,
        0xFF},
       0x4000},
      // Only 32 characters are decoded; what follows does not matter.
      {"00112233445566778899AABBCCDDEEFF1122??*%",
       true,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
        0xFF},
       0},
      {"", false, {}, 0},
      {"Sample-1", false, {}, 0},
  };
  for (const LineCase& c : cases) {
    MaskedSignatureRecord r{};
    ASSERT_EQ(ParseSignatureLine(c.line, r), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(PlainPattern(r), c.plain) << c.line;
    EXPECT_EQ(r.length, c.plain.size()) << c.line;
    EXPECT_EQ(r.wildcardMask, c.mask) << c.line;
  }
}

TEST(SignatureLineTest, OnlyTheFirst127CharactersAreRead) {
  MaskedSignatureRecord r{};
  EXPECT_TRUE(ParseSignatureLine(std::string(117, ' ') + "4D5A900003", r));
  EXPECT_FALSE(ParseSignatureLine(std::string(118, ' ') + "4D5A900003", r));
  EXPECT_TRUE(ParseSignatureLine("4D5A900003" + std::string(200, ' ') + "*", r));
}

TEST(SignatureLineTest, StoresScrambledBytesAndKeepsNameAndKind) {
  MaskedSignatureRecord r{};
  r.name = {'K', 'e', 'e', 'p'};
  r.kind = 4;
  r.pattern.fill(0x55);  // left over from something earlier
  ASSERT_TRUE(ParseSignatureLine("B4 40 ?? ?? BA 00", r));
  EXPECT_EQ(r.pattern[0], 0xB4 ^ kSignatureKey);
  EXPECT_EQ(r.pattern[2], kSignatureKey);  // a wildcard holds the scrambled zero
  for (size_t k = r.length; k < r.pattern.size(); ++k)
    EXPECT_EQ(r.pattern[k], 0) << k;
  EXPECT_EQ(r.wildcardMask, 0x000C);
  EXPECT_EQ(Name(r), "Keep");
  EXPECT_EQ(r.kind, 4);

  MaskedSignatureRecord before = r;
  EXPECT_FALSE(ParseSignatureLine("4D5A9?0003", r));
  EXPECT_EQ(r.pattern, before.pattern);
  EXPECT_EQ(r.length, before.length);
  EXPECT_EQ(r.wildcardMask, before.wildcardMask);
}

TEST(SignatureKindTest, KeywordsAndTheirPrecedence) {
  struct Case {
    const char* line;
    std::optional<uint16_t> kind;
  };
  std::vector<Case> cases = {
      {"COM", 2},
      {"exe", 4},
      {"com and exe", 6},
      {"EXE+COM", 6},
      {"Boot sector", 1},
      {"BOTH", 6},
      {"boot, com and exe", 1},  // BOOT is looked for first
      {"both com", 6},
      {"Compressed", 2},  // keywords are found inside words
      {"Files", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseSignatureKind(c.line), c.kind) << c.line;
}

TEST(SignatureFileLinesTest, SplitsLikeTextModeReads) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitSignatureFileLines("a\nbc\n"), (Lines{"a", "bc"}));
  EXPECT_EQ(SplitSignatureFileLines("a\r\nbc\r\n\r\n"), (Lines{"a", "bc", ""}));
  EXPECT_EQ(SplitSignatureFileLines("a\nlast"),
            (Lines{"a", "last"}));  // the end of the file ends a line too
  EXPECT_EQ(SplitSignatureFileLines("a\n\x1A"
                                    "b\n"),
            (Lines{"a"}));  // Ctrl-Z ends the text
  EXPECT_EQ(SplitSignatureFileLines(""), Lines{});

  // A read takes at most 253 characters, its line feed included.
  std::string fits(252, 'x');
  EXPECT_EQ(SplitSignatureFileLines(fits + "\nz\n"), (Lines{fits, "z"}));
  std::string overlong = std::string(253, 'x') + "rest";
  EXPECT_EQ(SplitSignatureFileLines(overlong + "\nz\n"), (Lines{"", "rest", "z"}));
  EXPECT_EQ(SplitSignatureFileLines(std::string(253, 'x') + "\n"), (Lines{"", ""}));
}

std::string Entry(const std::string& name, const std::string& kind, const std::string& sig) {
  return name + "\n" + kind + "\n" + sig + "\n";
}

TEST(ExternalSignatureFileTest, ReadsTheExampleEntry) {
  auto load = ParseExternalSignatureText(
      "; my own signatures\r\nSample-1\r\nCOM\r\nB4 40 B9 ?? ?? BA 00 01 CD 21 EB FE\r\n");
  EXPECT_EQ(load.errors, 0);
  ASSERT_EQ(load.records.size(), 1u);
  const auto& r = load.records[0];
  EXPECT_EQ(Name(r), "Sample-1");
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.length, 12);
  EXPECT_EQ(r.wildcardMask, 0x0018);
  EXPECT_EQ(PlainPattern(r), (std::vector<uint8_t>{0xB4, 0x40, 0xB9, 0x00, 0x00, 0xBA, 0x00, 0x01,
                                                   0xCD, 0x21, 0xEB, 0xFE}));
}

TEST(ExternalSignatureFileTest, KeepsAtMost32RecordsWithoutError) {
  std::string text;
  for (int i = 1; i <= 33; ++i)
    text += Entry("Sig-" + std::to_string(i), "EXE", "4D5A900003");
  auto load = ParseExternalSignatureText(text);
  EXPECT_EQ(load.errors, 0);
  ASSERT_EQ(load.records.size(), 32u);
  EXPECT_EQ(Name(load.records.front()), "Sig-1");
  EXPECT_EQ(Name(load.records.back()), "Sig-32");

  // Errors after the limit are still counted.
  load = ParseExternalSignatureText(text + Entry("Bad", "COM", "4D5A90"));
  EXPECT_EQ(load.records.size(), 32u);
  EXPECT_EQ(load.errors, 1);
}

TEST(ExternalSignatureFileTest, MalformedEntriesAreSkippedAndCounted) {
  auto load = ParseExternalSignatureText(
      Entry("First", "COM", "4D5A900003") + Entry("BadSig", "COM", "4D5A90000") +
      Entry("BadKind", "Files", "B8004CCD21") + Entry("Last", "boot", "FA33C08ED0"));
  EXPECT_EQ(load.errors, 2);
  ASSERT_EQ(load.records.size(), 2u);
  EXPECT_EQ(Name(load.records[0]), "First");
  EXPECT_EQ(Name(load.records[1]), "Last");
  EXPECT_EQ(load.records[1].kind, 1);
  EXPECT_EQ(PlainPattern(load.records[1]), (std::vector<uint8_t>{0xFA, 0x33, 0xC0, 0x8E, 0xD0}));
}

TEST(ExternalSignatureFileTest, UnstoredEntryLeavesNothingBehind) {
  // The first entry parses but has no kind; its wildcards must not carry
  // over into the next record.
  auto load = ParseExternalSignatureText(Entry("NoKind", "Files", "4D ?? ?? 00 03 04") +
                                         Entry("Plain", "COM", "4D5A900003"));
  EXPECT_EQ(load.errors, 1);
  ASSERT_EQ(load.records.size(), 1u);
  EXPECT_EQ(Name(load.records[0]), "Plain");
  EXPECT_EQ(load.records[0].wildcardMask, 0);
  EXPECT_EQ(load.records[0].length, 5);
}

TEST(ExternalSignatureFileTest, IgnoredLinesDoNotBreakAnEntry) {
  auto load = ParseExternalSignatureText(
      "Name-1\n; comment\n\ncom\n  indented note\n"
      "4d 5a 90 00 03\n");
  EXPECT_EQ(load.errors, 0);
  ASSERT_EQ(load.records.size(), 1u);
  EXPECT_EQ(Name(load.records[0]), "Name-1");
  EXPECT_EQ(load.records[0].kind, 2);
}

TEST(ExternalSignatureFileTest, NameLineStartingWithSpaceShiftsTheCycle) {
  // " Shifted" is skipped, so "COM" becomes the name, the signature the kind
  // line and "Next" the signature line; the following entry is shifted too.
  auto load = ParseExternalSignatureText(Entry(" Shifted", "COM", "4D5A900003") +
                                         Entry("Next", "EXE", "4D5A900003"));
  EXPECT_EQ(load.records.size(), 0u);
  EXPECT_EQ(load.errors, 3);

  // A good signature line completes the shifted entry "EXE"; its kind line
  // was not understood, so it is dropped without a further error.
  load = ParseExternalSignatureText(Entry(" Shifted", "COM", "4D5A900003") +
                                    Entry("Next", "EXE", "4D5A900003") + "B8004CCD21\n");
  EXPECT_EQ(load.records.size(), 0u);
  EXPECT_EQ(load.errors, 3);
}

TEST(ExternalSignatureFileTest, NamesAreCutTo15Characters) {
  auto load = ParseExternalSignatureText(Entry("A-very-long-virus-name", "COM", "4D5A900003"));
  ASSERT_EQ(load.records.size(), 1u);
  EXPECT_EQ(Name(load.records[0]), "A-very-long-vir");
  EXPECT_EQ(load.records[0].name[15], '\0');
}

TEST(ExternalSignatureFileTest, OverlongLineRestBecomesTheNextLine) {
  // The first 253 characters are one read without a line feed (an empty,
  // ignored line); the rest of the line is the name line.
  auto load = ParseExternalSignatureText(std::string(253, 'x') + "Tail-Name\nCOM\n4D5A900003\n");
  ASSERT_EQ(load.records.size(), 1u);
  EXPECT_EQ(Name(load.records[0]), "Tail-Name");

  // A last signature line without a line feed is the file's last line, not
  // nothing: an editor that drops the final line feed must not drop the entry.
  load = ParseExternalSignatureText("Name\nCOM\n4D5A900003");
  EXPECT_EQ(load.records.size(), 1u);
  EXPECT_EQ(load.errors, 0);
  // An overlong last line still loses its first read.
  load = ParseExternalSignatureText("Name\nCOM\n" + std::string(253, ' ') + "4D5A900003");
  EXPECT_EQ(load.records.size(), 1u);
}

// The file as the start-up loads it: what was kept and whether it was in
// error; the records around a faulty entry stay.
TEST(ExternalSignatureFileTest, LoadingTellsWhatWasKept) {
  test::TempDir dir;
  test::FakeMachine pc(dir.path());
  const std::string good = "Sample\r\ncom\r\nB4 09 BA 09 01 CD 21 CD 20\r\n";
  dir.Write("GOOD.SIG", good);
  dir.Write("BAD.SIG", good + "Broken\r\nneither\r\n12\r\n" + good);
  dir.Write("BIG.SIG", std::string(kSignatureFileLimit + 1, ';'));
  struct Case {
    const char* path;
    ExternalSignatureFileLoad::Outcome outcome;
    int stored;
  } cases[] = {
      {"C:\\GOOD.SIG", ExternalSignatureFileLoad::Outcome::Loaded, 1},
      {"C:\\BAD.SIG", ExternalSignatureFileLoad::Outcome::Faulty, 2},
      {"C:\\BIG.SIG", ExternalSignatureFileLoad::Outcome::TooLarge, 0},
      {"C:\\NONE.SIG", ExternalSignatureFileLoad::Outcome::Faulty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SignatureDatabase db = SignatureDatabase::BuiltIn();
    ExternalSignatureLocation location;
    SetExternalSignatureFile(location, c.path);
    const ExternalSignatureFileLoad load = LoadExternalSignatureFile(pc->dos(), location, db);
    EXPECT_EQ(load.outcome, c.outcome);
    EXPECT_EQ(load.stored, c.stored);
    EXPECT_EQ(db.ExternalCount(), c.stored);
  }
  EXPECT_TRUE(pc.console->text.empty());
}

}  // namespace
}  // namespace qmx::scan
