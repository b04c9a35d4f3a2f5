/*
 * Checks the signature database's pattern hash, its 16-byte name fields and the lookup tables it
 * builds over fixed and masked records: the word filter, the sorted hash array, the anchor keys,
 * the first- and fourth-byte flags and the start pairs. Most tests build records with the fixture
 * helpers, index them through testing::IndexedDb and read the tables back through the accessors.
 * Tie orders and binary-search landing points are pinned exactly, so another correct sort or
 * search algorithm would fail these tests. The last two tests cover external records appended
 * before Init and the built-in tables.
 */
#include "scanner/engine/sigdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sig_fixtures.h"

namespace qmx::scan {
namespace {

using testing::FixedRecord;
using testing::MaskedRecord;
using testing::Pattern;
using testing::PatternWithHash;
using testing::SeededPattern;

// Fixed outputs pin PatternHash, so any change to the hash function fails here first.
TEST(PatternHashTest, ReferenceValues) {
  struct Case {
    Pattern bytes;
    uint16_t hash;
  };
  const Case cases[] = {
      {Pattern{}, 0x0000},
      {Pattern{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0x5DA2},
      {Pattern{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'},
       0x6790},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PatternHash(c.bytes), c.hash);
}

// Text shorter than twelve characters is padded with spaces to twelve. Text of twelve to fourteen
// characters is kept as is, and longer text is cut at fourteen. The rest of the 16 bytes is NUL:
// "Aircop" gets six spaces and four NULs, "Red Diavolyata" (14) gets two NULs.
TEST(SignatureNameTest, ShortNamesArePaddedToTwelveLongOnesCutAtFourteen) {
  struct Case {
    const char* text;
    std::string field;  // all 16 bytes
  };
  const Case cases[] = {
      {"Aircop", std::string("Aircop      \0\0\0\0", 16)},
      {"Azusa-like", std::string("Azusa-like  \0\0\0\0", 16)},
      {"Spanish Head", std::string("Spanish Head\0\0\0\0", 16)},
      {"Red Diavolyata", std::string("Red Diavolyata\0\0", 16)},
      {"A name that is far too long", std::string("A name that is\0\0", 16)},
  };
  for (const Case& c : cases) {
    const auto field = MakeSignatureName(c.text);
    EXPECT_EQ(std::string(field.begin(), field.end()), c.field) << c.text;
  }
  // SignatureNameText stops at the first NUL, so the padding spaces stay part of the text.
  EXPECT_EQ(SignatureNameText(MakeSignatureName("Aircop")), "Aircop      ");
}

TEST(SignatureDatabaseTest, WordFilterClearsOneBitPerWordOffset) {
  // Every even offset holds 0x34 then 0x12, which read low byte first is the word 0x1234, so all
  // eight offset bits of that word are cleared.
  Pattern sameWords;
  for (size_t i = 0; i < 16; i += 2) {
    sameWords[i] = 0x34;
    sameWords[i + 1] = 0x12;
  }
  const Pattern counting{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Word 0x0504 is at offset 4 of counting and offset 0 of shifted.
  const Pattern shifted{4,    5,    0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
                        0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E};
  auto db =
      testing::IndexedDb({FixedRecord("Same", 6, sameWords), FixedRecord("Count", 6, counting),
                          FixedRecord("Shift", 6, shifted)});
  // For a word read low byte first, bit 7 - offset/2 of filter[word] is cleared when any pattern
  // holds that word at that even offset; odd offsets clear nothing. Example: 0x0504 sits at offset
  // 4 of counting (bit 5, 0xDF) and offset 0 of shifted (bit 7, 0x7F), which together give 0x5F.
  const auto filter = db.WordFilter();
  // One byte for each possible 16-bit word.
  ASSERT_EQ(filter.size(), 65536u);
  EXPECT_EQ(filter[0x1234], 0x00);  // all eight offsets
  EXPECT_EQ(filter[0x0100], 0x7F);  // offset 0
  EXPECT_EQ(filter[0x0302], 0xBF);  // offset 2
  EXPECT_EQ(filter[0x0F0E], 0xFE);  // offset 14
  EXPECT_EQ(filter[0x0504], 0x5F);  // offset 4 of one pattern, 0 of another
  EXPECT_EQ(filter[0x0201], 0xFF);  // at an odd offset only
  EXPECT_EQ(filter[0xFFFF], 0xFF);
  EXPECT_EQ(filter[0x0000], 0xFF);
}

TEST(SignatureDatabaseTest, HashArrayIsSortedAndParallelToTheTable) {
  std::vector<SignatureRecord> fixed;
  for (uint32_t i = 0; i < 40; ++i) {
    fixed.push_back(FixedRecord("R" + std::to_string(i), 6, SeededPattern(i)));
  }
  auto db = testing::IndexedDb(fixed);
  ASSERT_EQ(db.FixedCount(), 40u);
  // Hashes() runs parallel to the fixed table. Entry i is the hash of record i's pattern after
  // Scramble turns its stored bytes back into the bytes the hash is taken over, and the entries
  // never decrease.
  for (size_t i = 0; i < db.FixedCount(); ++i) {
    Pattern plain;
    for (size_t k = 0; k < 16; ++k)
      plain[k] = Scramble(db.Fixed(i).pattern[k]);
    EXPECT_EQ(db.Hashes()[i], PatternHash(plain));
    if (i > 0) {
      EXPECT_LE(db.Hashes()[i - 1], db.Hashes()[i]);
    }
    // FindHash returning exactly i relies on the 40 seeded patterns having distinct hashes; with
    // equal hashes it can land on another record of that hash, as a later test shows.
    EXPECT_EQ(db.FindHash(db.Hashes()[i]), static_cast<int>(i));
  }
}

// Records with equal keys end up in the order the 8/11 comb sort gives, which
// is neither the stored order nor that of a stable sort.
struct TieCase {
  std::vector<uint16_t> keys;       // in stored order
  std::vector<size_t> sortedOrder;  // stored indexes, in sorted order
};
// In the first case, keys 5, 5, 1 sort to stored indexes 2, 1, 0, so the two records of key 5 come
// out swapped, where a stable sort would give 2, 0, 1.
const TieCase kTieCases[] = {
    {{5, 5, 1}, {2, 1, 0}},
    // 13 records: the gap 13 * 8 / 11 = 9 becomes 11.
    {{1, 3, 3, 1, 2, 3, 2, 3, 3, 1, 3, 1, 2}, {0, 9, 3, 11, 4, 6, 12, 5, 2, 7, 10, 8, 1}},
    // 14 records: the gap 10 becomes 11.
    {{2, 3, 1, 1, 3, 2, 3, 3, 2, 2, 3, 1, 1, 3}, {11, 12, 2, 3, 9, 5, 0, 8, 7, 4, 10, 6, 1, 13}},
};

TEST(SignatureDatabaseTest, MaskedTableTiesFollowTheCombSort) {
  for (const TieCase& c : kTieCases) {
    std::vector<MaskedSignatureRecord> masked;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // The anchor key is stored byte 0 + 256 x stored byte 3: give every
      // record stored byte 0 = 0x10 and stored byte 3 = key.
      masked.push_back(MaskedRecord(
          std::to_string(i), {Scramble(0x10), 0x41, 0x42, Scramble(static_cast<uint8_t>(c.keys[i])),
                              0x43, 0x44, 0x45, 0x46, 0x47, 0x48}));
    }
    auto db = testing::IndexedDb({}, masked);
    ASSERT_EQ(db.MaskedCount(), c.keys.size());
    for (size_t i = 0; i < c.sortedOrder.size(); ++i) {
      EXPECT_EQ(SignatureNameText(db.Masked(i).name),
                SignatureNameText(MakeSignatureName(std::to_string(c.sortedOrder[i]))))
          << "sorted index " << i << " of " << c.keys.size();
      // The anchor keys follow the records in sorted order: 0x10 in the low byte and the record's
      // key in the high byte.
      EXPECT_EQ(db.AnchorKeys()[i], 0x10 | (c.keys[c.sortedOrder[i]] << 8));
    }
  }
}

TEST(SignatureDatabaseTest, FixedTableTiesFollowTheCombSort) {
  // The fixed table sorts by pattern hash with the same comb sort. Here the second case's keys are
  // given as hashes 0x4000 + key, with a different seed per record, so the tie order must match
  // the masked table's.
  const TieCase& c = kTieCases[1];
  std::vector<SignatureRecord> fixed;
  for (size_t i = 0; i < c.keys.size(); ++i) {
    fixed.push_back(FixedRecord(
        std::to_string(i), 6,
        PatternWithHash(static_cast<uint16_t>(0x4000 + c.keys[i]), static_cast<uint32_t>(i))));
  }
  auto db = testing::IndexedDb(fixed);
  for (size_t i = 0; i < c.sortedOrder.size(); ++i) {
    EXPECT_EQ(SignatureNameText(db.Fixed(i).name),
              SignatureNameText(MakeSignatureName(std::to_string(c.sortedOrder[i]))));
  }
}

// With several records of one hash, the binary search lands on one of them:
// lo = 0, hi = n - 1, mid = (lo + hi) / 2.
TEST(SignatureDatabaseTest, BinarySearchLandsOnOneRecordOfAHash) {
  struct Case {
    std::vector<uint16_t> hashes;  // stored order (already sorted here)
    uint16_t probe;
    int landsOn;
  };
  // Worked example for the fifth case: lo = 0 and hi = 5 give mid = 2, which holds 0x070, so lo =
  // 3. Then mid = (3 + 5) / 2 = 4 holds 0x100 and the search stops there rather than at the first
  // match, 3. An empty table or a missing hash gives -1.
  const Case cases[] = {
      {{0x100, 0x100, 0x200}, 0x100, 1},
      {{0x100, 0x100, 0x100, 0x100, 0x200}, 0x100, 2},
      {{0x050, 0x100, 0x100, 0x100, 0x100, 0x200}, 0x100, 2},
      {{0x050, 0x060, 0x100, 0x100, 0x200, 0x300}, 0x100, 2},
      {{0x050, 0x060, 0x070, 0x100, 0x100, 0x300}, 0x100, 4},
      {{0x050, 0x060, 0x070}, 0x065, -1},
      {{0x050}, 0x050, 0},
      {{}, 0x050, -1},
  };
  for (const Case& c : cases) {
    std::vector<SignatureRecord> fixed;
    for (size_t i = 0; i < c.hashes.size(); ++i) {
      fixed.push_back(FixedRecord(std::to_string(i), 6,
                                  PatternWithHash(c.hashes[i], static_cast<uint32_t>(i))));
    }
    auto db = testing::IndexedDb(fixed);
    EXPECT_EQ(db.FindHash(c.probe), c.landsOn) << c.hashes.size() << " records";
  }
}

// FirstByteFlag and FourthByteFlag are indexed by the bytes as passed to MaskedRecord. The anchor
// keys are made of their scrambled form: byte 0 in the low half and byte 3 in the high half.
TEST(SignatureDatabaseTest, ByteSetsAndAnchorKeysOfMaskedRecords) {
  // Byte 3 of the second record is a wildcard: fourth-byte flag 0, and the
  // scrambled zero in the high half of its key.
  auto db = testing::IndexedDb(
      {}, {MaskedRecord("Plain", {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A}),
           MaskedRecord("Wild", {0xE8, 0x01, 0x02, 0x99, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
                        1u << 3)});
  for (int v = 0; v < 256; ++v) {
    // Wild's masked byte 3 counts as 0x00 rather than the 0x99 written there, so only 0x34 and
    // 0x00 are set in the fourth-byte flags.
    EXPECT_EQ(db.FirstByteFlag(static_cast<uint8_t>(v)), v == 0x31 || v == 0xE8) << v;
    EXPECT_EQ(db.FourthByteFlag(static_cast<uint8_t>(v)), v == 0x34 || v == 0x00) << v;
  }
  const uint16_t plainKey = Scramble(0x31) | (Scramble(0x34) << 8);
  const uint16_t wildKey = Scramble(0xE8) | (Scramble(0x00) << 8);
  ASSERT_EQ(db.AnchorKeys().size(), 2u);
  // AnchorKeys is sorted ascending, so the smaller key comes first whichever record it belongs to.
  EXPECT_EQ(db.AnchorKeys()[0], std::min(plainKey, wildKey));
  EXPECT_EQ(db.AnchorKeys()[1], std::max(plainKey, wildKey));
  // FindAnchorKey gives an index into that sorted array, and -1 for a key that no record has.
  EXPECT_EQ(db.FindAnchorKey(wildKey), wildKey < plainKey ? 0 : 1);
  EXPECT_EQ(db.FindAnchorKey(static_cast<uint16_t>(wildKey + 1)), -1);
}

// The start pairs: byte 0 with the byte 1 a record compares, or with any
// byte when its byte 1 is a wildcard or it compares no byte 1 at all.
TEST(SignatureDatabaseTest, StartPairsFollowEachRecordsSecondByte) {
  auto db = testing::IndexedDb(
      {}, {MaskedRecord("Plain", {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A}),
           MaskedRecord("Wild", {0xE8, 0x01, 0x02, 0x99, 0x04, 0x05}, 1u << 1),
           MaskedRecord("Short", {0x90, 0x91, 0x92})});
  // All 65536 pairs are checked. Short, a record of three bytes, opens every pair that starts with
  // its byte 0, just as Wild's wildcard byte 1 does, and not only 0x90 followed by 0x91.
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      const bool expected = (b0 == 0x31 && b1 == 0x32) || b0 == 0xE8 || b0 == 0x90;
      // ASSERT_EQ ends the test at the first wrong pair, so a broken table is reported once rather
      // than for every pair.
      ASSERT_EQ(db.StartPair(static_cast<uint8_t>(b0), static_cast<uint8_t>(b1)), expected)
          << b0 << " " << b1;
    }
  }
}

TEST(SignatureDatabaseTest, FindAnchorKeyGivesTheFirstOfEqualKeys) {
  std::vector<MaskedSignatureRecord> masked;
  // Byte 1 differs per record, so the six records are distinct while sharing only two anchor keys.
  for (int i = 0; i < 6; ++i) {
    const uint8_t b3 = i < 2 ? 0x20 : 0x30;  // keys: two of one, four of another
    masked.push_back(MaskedRecord(std::to_string(i), {0x51, static_cast<uint8_t>(0x60 + i), 0x52,
                                                      b3, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58}));
  }
  auto db = testing::IndexedDb({}, masked);
  // Which key sorts lower depends on the scrambled values, so the expected index is picked at run
  // time. Unlike FindHash, FindAnchorKey gives the first of a run of equal keys: 0 for whichever
  // run comes first, and 4 or 2 for the other run after four or two records.
  EXPECT_EQ(db.FindAnchorKey(Scramble(0x51) | (Scramble(0x20) << 8)),
            Scramble(0x20) < Scramble(0x30) ? 0 : 4);
  EXPECT_EQ(db.FindAnchorKey(Scramble(0x51) | (Scramble(0x30) << 8)),
            Scramble(0x20) < Scramble(0x30) ? 2 : 0);
}

TEST(SignatureDatabaseTest, ExternalRecordsStayInLoadOrderAfterSorting) {
  std::vector<MaskedSignatureRecord> builtIn;
  for (int i = 0; i < 5; ++i) {
    builtIn.push_back(MaskedRecord(
        "B" + std::to_string(i), {static_cast<uint8_t>(0x80 + 7 * i), 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  // The database is built directly rather than through IndexedDb, so records can be appended
  // before Init is called by hand.
  SignatureDatabase db({}, builtIn);
  // Loaded with falling byte 0, so sorting moves every one of them.
  for (int i = 0; i < 32; ++i) {
    // The first 32 appends return 0; the 33rd returns -1 and is not counted, so 5 built-in plus 32
    // external records make 37 masked records.
    ASSERT_EQ(db.AppendExternal(MaskedRecord("X" + std::to_string(i),
                                             {static_cast<uint8_t>(0xF0 - i), 1, 2, 3, 4})),
              0);
  }
  EXPECT_EQ(db.AppendExternal(MaskedRecord("X32", {0x10, 1, 2, 3, 4})), -1);
  EXPECT_EQ(db.ExternalCount(), 32);
  EXPECT_EQ(db.MaskedCount(), 37u);
  // Init indexes all 37 masked records, yet External(i) must still give the i-th record in load
  // order even though sorting moved every one of them.
  db.Init();
  EXPECT_EQ(db.AnchorKeys().size(), 37u);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(SignatureNameText(db.External(i).name),
              SignatureNameText(MakeSignatureName("X" + std::to_string(i))));
  }
  // Once Init has run, appending is refused with -1 and the external count stays at 32.
  EXPECT_EQ(db.AppendExternal(MaskedRecord("Late", {0x10, 1, 2, 3, 4})), -1);
  EXPECT_EQ(db.ExternalCount(), 32);
}

TEST(SignatureDatabaseTest, BuiltInTablesHoldTheEicarRecordScrambled) {
  // BuiltIn is read here before any Init, so index 0 is the first record in stored order.
  auto db = SignatureDatabase::BuiltIn();
  ASSERT_GE(db.FixedCount(), 1u);
  EXPECT_EQ(db.ExternalCount(), 0);
  const uint8_t eicar[16] = {'X', '5', 'O', '!',  'P', '%', '@', 'A',
                             'P', '[', '4', '\\', 'P', 'Z', 'X', '5'};
  const SignatureRecord& first = db.Fixed(0);  // stored order before Init
  EXPECT_EQ(SignatureNameText(first.name), "EICAR-Test  ");
  EXPECT_EQ(first.kind, sigkind::Com | sigkind::Exe);
  for (size_t k = 0; k < 16; ++k) {
    // Each stored byte is the test string's byte XOR kSignatureKey.
    EXPECT_EQ(first.pattern[k], static_cast<uint8_t>(eicar[k] ^ kSignatureKey));
  }
}

}  // namespace
}  // namespace qmx::scan
