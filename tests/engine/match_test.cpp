#include "scanner/engine/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sig_fixtures.h"

namespace qmx::scan {
namespace {

using testing::Buffer;
using testing::FixedRecord;
using testing::IndexedDb;
using testing::MaskedRecord;
using testing::Pattern;
using testing::PatternWithHash;
using testing::SeededPattern;
using testing::Vec;

std::string Match(const SignatureDatabase& db, const std::vector<uint8_t>& buffer,
                  ScanKind scanKind) {
  std::string name = "untouched";
  const int found = MatchSignatures(db, buffer, name, scanKind);
  EXPECT_EQ(found == 1, name != "untouched");
  return found ? name : "";
}

// A block of the full pass: masked records anywhere.
std::string MatchAnywhere(const SignatureDatabase& db, const std::vector<uint8_t>& buffer,
                          ScanKind scanKind) {
  std::string name = "untouched";
  const int found = MatchSignaturesAnywhere(db, buffer, name, scanKind);
  EXPECT_EQ(found == 1, name != "untouched");
  return found ? name : "";
}

std::string MatchMemory(const SignatureDatabase& db, const std::vector<uint8_t>& buffer) {
  std::string name = "untouched";
  const int found = MatchMemorySignatures(db, buffer, name, ScanKind::Memory);
  EXPECT_EQ(found == 1, name != "untouched");
  return found ? name : "";
}

// --- Fixed patterns -------------------------------------------------------

TEST(MatchFixedTest, FindsAPatternWhereverItLiesWhollyInTheBuffer) {
  const Pattern p = SeededPattern(1);
  const auto db =
      IndexedDb({FixedRecord("Aircop", 6, p), FixedRecord("Other", 6, SeededPattern(2))});
  struct Case {
    size_t size;
    size_t at;
  };
  const Case cases[] = {{16, 0},      {4096, 0},    {4096, 1},     {4096, 777},
                        {4096, 4080}, {4095, 4079}, {65535, 65519}};
  for (const Case& c : cases) {
    EXPECT_EQ(Match(db, Buffer(c.size, {{c.at, Vec(p)}}), ScanKind::Any), "Aircop      ")
        << "size " << c.size << " at " << c.at;
  }
  // Fifteen bytes of it, at the start or cut off by the end, are not enough.
  std::vector<uint8_t> cut(p.begin(), p.end() - 1);
  EXPECT_EQ(Match(db, cut, ScanKind::Any), "");
  auto tail = Buffer(100, {});
  std::copy(p.begin(), p.end() - 1, tail.end() - 15);
  EXPECT_EQ(Match(db, tail, ScanKind::Any), "");
  EXPECT_EQ(Match(db, Buffer(4096, {}), ScanKind::Any), "");
}

TEST(MatchFixedTest, ScanKindRefusesOnlyRecordsOfExactlyTheOtherProgramKind) {
  struct Case {
    uint16_t recordKind;
    ScanKind scanKind;
    bool found;
  };
  const Case cases[] = {
      {2, ScanKind::Com, true},  {4, ScanKind::Com, false}, {6, ScanKind::Com, true},
      {1, ScanKind::Com, true},  {3, ScanKind::Com, true},  {7, ScanKind::Com, true},
      {2, ScanKind::Exe, false}, {4, ScanKind::Exe, true},  {6, ScanKind::Exe, true},
      {1, ScanKind::Exe, true},  {3, ScanKind::Exe, true},  {5, ScanKind::Exe, true},
      {2, ScanKind::Any, true},  {4, ScanKind::Any, true},  {1, ScanKind::Any, true},
      {2, ScanKind::Boot, true}, {4, ScanKind::Boot, true}, {1, ScanKind::Boot, true},
  };
  const Pattern p = SeededPattern(3);
  for (const Case& c : cases) {
    const auto db = IndexedDb({FixedRecord("V", c.recordKind, p)});
    EXPECT_EQ(Match(db, Buffer(512, {{0, Vec(p)}}), c.scanKind) != "", c.found)
        << "record kind " << c.recordKind << ", scan kind " << static_cast<int>(c.scanKind);
  }
  // Memory blocks take every fixed record.
  for (uint16_t kind : {1, 2, 4, 6}) {
    const auto db = IndexedDb({FixedRecord("V", kind, p)});
    EXPECT_EQ(MatchMemory(db, Buffer(32768, {{30000, Vec(p)}})), "V           ") << kind;
  }
}

TEST(MatchFixedTest, TheWindowThatStartsFirstIsReported) {
  const Pattern a = SeededPattern(4);
  const Pattern b = SeededPattern(5);
  const auto db = IndexedDb({FixedRecord("A", 6, a), FixedRecord("B", 6, b)});
  EXPECT_EQ(Match(db, Buffer(4096, {{100, Vec(a)}, {50, Vec(b)}}), ScanKind::Any), "B           ");
  EXPECT_EQ(Match(db, Buffer(4096, {{100, Vec(a)}, {116, Vec(b)}}), ScanKind::Any), "A           ");
}

TEST(MatchFixedTest, AFailedCandidateDoesNotHideAnOverlappingOne) {
  // ExeOnly and ComOnly overlap: ComOnly is ExeOnly's bytes 2..15 plus two more.
  std::vector<uint8_t> bytes = Vec(SeededPattern(6));
  bytes.push_back(0x5A);
  bytes.push_back(0xA5);
  Pattern exeOnly;
  Pattern comOnly;
  std::copy(bytes.begin(), bytes.begin() + 16, exeOnly.begin());
  std::copy(bytes.begin() + 2, bytes.end(), comOnly.begin());
  const auto db =
      IndexedDb({FixedRecord("ExeOnly", 4, exeOnly), FixedRecord("ComOnly", 2, comOnly)});
  const auto buffer = Buffer(300, {{17, bytes}});
  EXPECT_EQ(Match(db, buffer, ScanKind::Com), "ComOnly     ");
  EXPECT_EQ(Match(db, buffer, ScanKind::Exe), "ExeOnly     ");
  EXPECT_EQ(Match(db, buffer, ScanKind::Any), "ExeOnly     ");
}

TEST(MatchFixedTest, OnlyTheRecordTheHashSearchLandsOnIsCompared) {
  // Three records, two sharing a hash. Sorted they stay in stored order and
  // the search for the shared hash lands on index 1.
  const Pattern first = PatternWithHash(0x1234, 10);
  const Pattern second = PatternWithHash(0x1234, 11);
  const Pattern third = PatternWithHash(0x2000, 12);
  ASSERT_NE(first, second);
  const auto db = IndexedDb({FixedRecord("First", 6, first), FixedRecord("Second", 6, second),
                             FixedRecord("Third", 6, third)});
  EXPECT_EQ(Match(db, Buffer(64, {{3, Vec(first)}}), ScanKind::Any), "");
  EXPECT_EQ(Match(db, Buffer(64, {{3, Vec(second)}}), ScanKind::Any), "Second      ");
  const auto swapped = IndexedDb({FixedRecord("Second", 6, second), FixedRecord("First", 6, first),
                                  FixedRecord("Third", 6, third)});
  EXPECT_EQ(Match(swapped, Buffer(64, {{3, Vec(first)}}), ScanKind::Any), "First       ");
  EXPECT_EQ(Match(swapped, Buffer(64, {{3, Vec(second)}}), ScanKind::Any), "");
}

TEST(MatchFixedTest, WindowsThatPassTheFilterButMatchNoRecordAreNotReported) {
  // Mixing the words of two patterns at their offsets passes the word filter.
  const Pattern a = SeededPattern(20);
  const Pattern b = SeededPattern(21);
  Pattern mix = a;
  for (size_t k = 2; k < 16; k += 4) {
    mix[k] = b[k];
    mix[k + 1] = b[k + 1];
  }
  const auto db = IndexedDb({FixedRecord("A", 6, a), FixedRecord("B", 6, b)});
  EXPECT_EQ(Match(db, Buffer(64, {{5, Vec(mix)}}), ScanKind::Any), "");
  EXPECT_EQ(Match(db, Buffer(64, {{5, Vec(mix)}, {40, Vec(b)}}), ScanKind::Any), "B           ");
}

// --- Masked patterns ------------------------------------------------------

const std::vector<uint8_t> kTwelve = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                      0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};

// In an entry window; a block of the full pass has them at every offset,
// up to the one that ends with its last byte.
TEST(MatchMaskedTest, AnchorsCountOnlyInTheFirst1024Bytes) {
  const auto db = IndexedDb({}, {MaskedRecord("Masked", kTwelve)});
  struct Case {
    size_t at;
    bool found;
  };
  const Case cases[] = {{0, true},     {1000, true},  {1020, true}, {1023, true},
                        {1024, false}, {2000, false}, {4084, false}};
  for (const Case& c : cases) {
    const auto buffer = Buffer(4096, {{c.at, kTwelve}});
    EXPECT_EQ(Match(db, buffer, ScanKind::Any) != "", c.found) << c.at;
    EXPECT_EQ(MatchAnywhere(db, buffer, ScanKind::Any), "Masked      ") << c.at;
  }
}

TEST(MatchMaskedTest, ARecordIsConfirmedUpToLMinus2BytesAfterItsAnchor) {
  // An anchor at 1020 (its byte and the byte three on give the record's key)
  // tries the record at starts 1020..1030, past the 1024 limit.
  const auto db = IndexedDb({}, {MaskedRecord("Masked", kTwelve)});
  const std::vector<uint8_t> decoy = {0x11, 0x00, 0x00, 0x44};
  EXPECT_EQ(Match(db, Buffer(4096, {{1020, decoy}, {1026, kTwelve}}), ScanKind::Any),
            "Masked      ");
  EXPECT_EQ(Match(db, Buffer(4096, {{1020, decoy}, {1030, kTwelve}}), ScanKind::Any),
            "Masked      ");
  EXPECT_EQ(Match(db, Buffer(4096, {{1020, decoy}, {1031, kTwelve}}), ScanKind::Any), "");
  EXPECT_EQ(Match(db, Buffer(4096, {{1026, kTwelve}}), ScanKind::Any), "");
}

TEST(MatchMaskedTest, TheLastTwoPatternBytesAreNeverCompared) {
  const auto db = IndexedDb({}, {MaskedRecord("Twelve", kTwelve)});
  struct Case {
    size_t changed;  // pattern byte replaced in the buffer
    bool found;
  };
  const Case cases[] = {{11, true}, {10, true}, {9, false}, {4, false}, {1, false}};
  for (const Case& c : cases) {
    auto bytes = kTwelve;
    bytes[c.changed] ^= 0xFF;
    EXPECT_EQ(Match(db, Buffer(512, {{40, bytes}}), ScanKind::Any) != "", c.found) << c.changed;
  }
  // The compared bytes must lie in the buffer; the last two need not.
  std::vector<uint8_t> end(kTwelve.begin(), kTwelve.end() - 2);
  EXPECT_EQ(Match(db, Buffer(20, {{10, end}}), ScanKind::Any), "Twelve      ");
  end.pop_back();
  EXPECT_EQ(Match(db, Buffer(20, {{11, end}}), ScanKind::Any), "");
}

TEST(MatchMaskedTest, WildcardsMatchAnyByte) {
  const auto db = IndexedDb(
      {}, {MaskedRecord("Wild", {0x21, 0x31, 0x41, 0x51, 0x61, 0x71, 0x81, 0x91, 0xA1, 0xB1, 0xC1},
                        (1u << 2) | (1u << 6))});
  auto bytes =
      std::vector<uint8_t>{0x21, 0x31, 0x99, 0x51, 0x61, 0x71, 0x98, 0x91, 0xA1, 0xB1, 0xC1};
  EXPECT_EQ(Match(db, Buffer(512, {{7, bytes}}), ScanKind::Any), "Wild        ");
  bytes[5] = 0x00;
  EXPECT_EQ(Match(db, Buffer(512, {{7, bytes}}), ScanKind::Any), "");
}

TEST(MatchMaskedTest, AWildcardFourthByteIsProbedAsZero) {
  // Wild3 has a wildcard at byte 3; Other makes 0x5A a fourth byte. At a
  // position whose fourth byte is no record's, the probe uses 0 and reaches
  // Wild3; where the fourth byte is 0x5A the probe key is Other's and Wild3
  // is not tried.
  const std::vector<uint8_t> wild = {0x21, 0x31, 0x41, 0x00, 0x51, 0x61, 0x71, 0x81, 0x91, 0xA1};
  const auto db = IndexedDb(
      {}, {MaskedRecord("Wild3", wild, 1u << 3),
           MaskedRecord("Other", {0x99, 0x98, 0x97, 0x5A, 0x96, 0x95, 0x94, 0x93, 0x92, 0x91})});
  auto bytes = wild;
  bytes[3] = 0x77;
  EXPECT_EQ(Match(db, Buffer(512, {{9, bytes}}), ScanKind::Any), "Wild3       ");
  bytes[3] = 0x00;
  EXPECT_EQ(Match(db, Buffer(512, {{9, bytes}}), ScanKind::Any), "Wild3       ");
  bytes[3] = 0x5A;
  EXPECT_EQ(Match(db, Buffer(512, {{9, bytes}}), ScanKind::Any), "");
}

TEST(MatchMaskedTest, BootScansCountMaskedMatchesOnlyInA512ByteBuffer) {
  const Pattern fixed = SeededPattern(30);
  const auto db = IndexedDb({FixedRecord("Fixed", 1, fixed)}, {MaskedRecord("Masked", kTwelve)});
  struct Case {
    size_t size;
    ScanKind scanKind;
    const char* name;
  };
  const Case cases[] = {
      {512, ScanKind::Boot, "Masked      "},
      {4096, ScanKind::Boot, ""},
      {511, ScanKind::Boot, ""},
      {513, ScanKind::Boot, ""},
      {4096, ScanKind::Any, "Masked      "},
      {511, ScanKind::Com, "Masked      "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(db, Buffer(c.size, {{100, kTwelve}}), c.scanKind), c.name)
        << c.size << " bytes, scan kind " << static_cast<int>(c.scanKind);
  }
  // Fixed patterns still count in a .BOO file window.
  EXPECT_EQ(Match(db, Buffer(4096, {{100, kTwelve}, {3000, Vec(fixed)}}), ScanKind::Boot),
            "Fixed       ");
}

TEST(MatchMaskedTest, AnchorSearchStopsWhenTenOrFewerBytesRemain) {
  // Five-byte record (confirmed on three). A failed anchor at 9 leaves
  // p = 10: with 20 bytes only 10 remain and the search ends before the real
  // pattern at 13; with 21 bytes it goes on and finds it.
  const std::vector<uint8_t> five = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
  const auto db = IndexedDb({}, {MaskedRecord("Five", five)});
  const std::vector<uint8_t> decoy = {0xA1, 0x00, 0x00, 0xD4};
  struct Case {
    size_t size;
    bool withDecoy;
    bool found;
  };
  const Case cases[] = {{20, true, false}, {21, true, true}, {20, false, true}};
  for (const Case& c : cases) {
    auto buffer =
        c.withDecoy ? Buffer(c.size, {{9, decoy}, {13, five}}) : Buffer(c.size, {{13, five}});
    EXPECT_EQ(Match(db, buffer, ScanKind::Any) != "", c.found) << c.size << " " << c.withDecoy;
    // A full-pass block goes on to its end.
    EXPECT_EQ(MatchAnywhere(db, buffer, ScanKind::Any), "Five        ")
        << c.size << " " << c.withDecoy;
  }
  EXPECT_EQ(Match(db, Buffer(10, {{0, five}}), ScanKind::Any), "");
  EXPECT_EQ(MatchAnywhere(db, Buffer(10, {{0, five}}), ScanKind::Any), "Five        ");
  EXPECT_EQ(Match(db, Buffer(11, {{0, five}}), ScanKind::Any), "Five        ");
  // An anchor whose fourth byte would lie past the end is no candidate, even
  // though the three confirmed bytes fit.
  EXPECT_EQ(Match(db, Buffer(11, {{8, {0xA1, 0xB2, 0xC3}}}), ScanKind::Any), "");
  EXPECT_EQ(MatchAnywhere(db, Buffer(11, {{8, {0xA1, 0xB2, 0xC3}}}), ScanKind::Any), "");
  EXPECT_EQ(Match(db, Buffer(12, {{8, {0xA1, 0xB2, 0xC3, 0xD4}}}), ScanKind::Any), "Five        ");
}

TEST(MatchMaskedTest, RecordsSharingAnAnchorAreTriedInSortedOrder) {
  // Equal keys: with two records the comb sort exchanges nothing, so they are
  // tried in stored order. Long is confirmed on ten bytes, Short on eight.
  const auto longer = MaskedRecord(
      "Long", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C});
  const auto shorter =
      MaskedRecord("Short", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A});
  const std::vector<uint8_t> eight = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
  const std::vector<uint8_t> ten = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A};
  const auto longFirst = IndexedDb({}, {longer, shorter});
  const auto shortFirst = IndexedDb({}, {shorter, longer});
  EXPECT_EQ(Match(longFirst, Buffer(512, {{0, eight}}), ScanKind::Any), "Short       ");
  EXPECT_EQ(Match(longFirst, Buffer(512, {{0, ten}}), ScanKind::Any), "Long        ");
  EXPECT_EQ(Match(shortFirst, Buffer(512, {{0, ten}}), ScanKind::Any), "Short       ");
}

TEST(MatchMaskedTest, FixedPatternsComeFirstAnywhereInTheBuffer) {
  const Pattern fixed = SeededPattern(40);
  const auto db = IndexedDb({FixedRecord("Fixed", 6, fixed)}, {MaskedRecord("Masked", kTwelve)});
  EXPECT_EQ(Match(db, Buffer(4096, {{0, kTwelve}, {4000, Vec(fixed)}}), ScanKind::Any),
            "Fixed       ");
}

TEST(MatchMaskedTest, ExternalRecordsTakePartInFileScans) {
  const auto db = IndexedDb({}, {}, {MaskedRecord("Ext", {0x4D, 0x5A, 0x90, 0x00, 0x03})});
  EXPECT_EQ(Match(db, Buffer(4096, {{200, {0x4D, 0x5A, 0x90, 0x00, 0x03}}}), ScanKind::Exe),
            "Ext         ");
  EXPECT_EQ(Match(db, Buffer(4096, {{2000, {0x4D, 0x5A, 0x90, 0x00, 0x03}}}), ScanKind::Exe), "");
}

// --- Memory ---------------------------------------------------------------

TEST(MatchMemoryTest, ExternalRecordsAloneAreSearchedThroughTheWholeBlock) {
  const std::vector<uint8_t> builtIn = kTwelve;
  const std::vector<uint8_t> ext = {0xB8, 0x21, 0x35, 0xCD, 0x21, 0x89, 0x1E, 0x00, 0x01, 0x8C};
  const auto db = IndexedDb({}, {MaskedRecord("BuiltIn", builtIn)}, {MaskedRecord("Ext", ext)});
  EXPECT_EQ(MatchMemory(db, Buffer(32768, {{30000, ext}})), "Ext         ");
  EXPECT_EQ(MatchMemory(db, Buffer(32768, {{0, builtIn}})), "");
  // The compared bytes may end at the last byte of the block.
  EXPECT_EQ(MatchMemory(db, Buffer(100, {{92, std::vector<uint8_t>(ext.begin(), ext.end() - 2)}})),
            "Ext         ");
  EXPECT_EQ(MatchMemory(db, Buffer(100, {{93, std::vector<uint8_t>(ext.begin(), ext.end() - 3)}})),
            "");
  // Blocks shorter than ten bytes are not searched for external records.
  const auto shortDb = IndexedDb({}, {}, {MaskedRecord("Five", {0xA1, 0xB2, 0xC3, 0xD4, 0xE5})});
  EXPECT_EQ(MatchMemory(shortDb, Buffer(10, {{1, {0xA1, 0xB2, 0xC3}}})), "Five        ");
  EXPECT_EQ(MatchMemory(shortDb, Buffer(9, {{1, {0xA1, 0xB2, 0xC3}}})), "");
}

TEST(MatchMemoryTest, ExternalRecordsAreTriedInLoadOrder) {
  // Late sorts before Early (its anchor key is lower) and lies earlier in the
  // block, but Early was loaded first.
  const std::vector<uint8_t> early = {0x11, 0x02, 0x03, 0x04, 0x05};
  const std::vector<uint8_t> late = {0xF1, 0x02, 0x03, 0x04, 0x05};
  ASSERT_LT(Scramble(late[0]), Scramble(early[0]));
  const auto buffer = Buffer(1000, {{10, late}, {900, early}});
  EXPECT_EQ(
      MatchMemory(IndexedDb({}, {}, {MaskedRecord("Early", early), MaskedRecord("Late", late)}),
                  buffer),
      "Early       ");
  EXPECT_EQ(
      MatchMemory(IndexedDb({}, {}, {MaskedRecord("Late", late), MaskedRecord("Early", early)}),
                  buffer),
      "Late        ");
}

TEST(MatchMemoryTest, WithoutExternalRecordsOnlyFixedPatternsAreFound) {
  const Pattern fixed = SeededPattern(50);
  const auto db = IndexedDb({FixedRecord("Fixed", 2, fixed)}, {MaskedRecord("Masked", kTwelve)});
  EXPECT_EQ(MatchMemory(db, Buffer(32768, {{0, kTwelve}})), "");
  EXPECT_EQ(MatchMemory(db, Buffer(32768, {{0, kTwelve}, {32752, Vec(fixed)}})), "Fixed       ");
}

TEST(MatchTest, ADatabaseThatWasNeverIndexedFindsNothing) {
  const Pattern p = SeededPattern(60);
  const SignatureDatabase db({FixedRecord("A", 6, p)}, {MaskedRecord("M", kTwelve)});
  EXPECT_EQ(Match(db, Buffer(512, {{0, Vec(p)}, {100, kTwelve}}), ScanKind::Boot), "");
  EXPECT_EQ(MatchMemory(db, Buffer(512, {{0, Vec(p)}})), "");
}

}  // namespace
}  // namespace qmx::scan
