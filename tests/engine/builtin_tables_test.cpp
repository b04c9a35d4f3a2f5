// The tables the build generated: they hold what the generator chose (its
// plain listing sits beside the generated source in the build tree), every
// chosen record is found, and no plain pattern made it into the engine.
// With the shared scan-string list built in (QMX_SIGNATURE_SOURCES), the
// records are also checked against that list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "layout/sector.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"
#include "support/shared_list.h"
#include "tests/engine/builtin_listing.h"
#include "tools/sigsource.h"

namespace qmx::scan {
namespace {

using siggen::SourceRecord;
using siggen::Table;

// Each byte is the low 8 bits of one draw. A fixed seed gives the same buffers on every run.
std::vector<uint8_t> RandomBytes(size_t size, std::mt19937& rng) {
  std::vector<uint8_t> out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// A Com scan refuses Exe records and an Exe scan refuses Com records. Every other pairing is
// allowed.
bool Refused(uint16_t recordKind, ScanKind scanKind) {
  return (scanKind == ScanKind::Com && recordKind == sigkind::Exe) ||
         (scanKind == ScanKind::Exe && recordKind == sigkind::Com);
}

class BuiltInTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_ = testing::ReadBuiltInListing();
    // GTEST_FAIL returns from SetUp, so db_ is then left uninitialized and the test body still
    // runs.
    if (!listing_) GTEST_FAIL() << "no listing at " << testing::BuiltInListingPath();
    db_ = SignatureDatabase::BuiltIn();
    db_.Init();
  }
  std::optional<testing::BuiltInListing> listing_;
  SignatureDatabase db_;
};

TEST_F(BuiltInTablesTest, TheProgramHoldsTheListedRecordsScrambled) {
  // A fresh copy without Init, so its indexes line up with the listing's stored order; db_ is the
  // one prepared for matching.
  const auto stored = SignatureDatabase::BuiltIn();  // stored order
  // The counts are asserted first so the index loops below stay in range for both sides.
  ASSERT_EQ(stored.FixedCount(), listing_->fixed.size());
  ASSERT_EQ(stored.MaskedCount(), listing_->masked.size());
  for (size_t i = 0; i < listing_->fixed.size(); ++i) {
    const SourceRecord& want = listing_->fixed[i];
    const SignatureRecord& have = stored.Fixed(i);
    EXPECT_EQ(have.name, MakeSignatureName(want.name)) << want.name;
    EXPECT_EQ(have.kind, want.kind) << want.name;
    // Fixed patterns are compared over 16 bytes, each byte stored as Scramble of the listed byte.
    for (size_t k = 0; k < 16; ++k)
      EXPECT_EQ(have.pattern[k], Scramble(want.bytes[k])) << want.name;
  }
  for (size_t i = 0; i < listing_->masked.size(); ++i) {
    const SourceRecord& want = listing_->masked[i];
    const MaskedSignatureRecord& have = stored.Masked(i);
    EXPECT_EQ(have.name, MakeSignatureName(want.name)) << want.name;
    EXPECT_EQ(have.kind, want.kind);
    EXPECT_EQ(have.length, want.bytes.size());
    EXPECT_EQ(have.wildcardMask, want.mask);
    for (size_t k = 0; k < 16; ++k) {
      // Wildcard positions (mask bit k set) are stored as Scramble(0), and positions past the
      // length as plain 0. For a 10-byte record with bit 3 set, pattern[3] is Scramble(0) and
      // pattern[12] is 0.
      const uint8_t plain = k < want.bytes.size() && !((want.mask >> k) & 1) ? want.bytes[k] : 0;
      EXPECT_EQ(have.pattern[k], k < want.bytes.size() ? Scramble(plain) : 0) << want.name;
    }
  }
  // The committed data: the EICAR test file is always there.
  ASSERT_FALSE(listing_->fixed.empty());
  EXPECT_EQ(listing_->fixed[0].name, "EICAR-Test");
}

TEST_F(BuiltInTablesTest, EveryFixedRecordIsFoundAtTheEntryOfAFile) {
  std::mt19937 rng(1994);
  for (const SourceRecord& r : listing_->fixed) {
    const std::string name = SignatureNameText(MakeSignatureName(r.name));
    for (ScanKind scanKind : {ScanKind::Com, ScanKind::Exe, ScanKind::Any, ScanKind::Boot}) {
      // The record is copied to offset 0 of random bytes: one sector for boot scans, 4096 bytes
      // for the rest.
      auto file = RandomBytes(scanKind == ScanKind::Boot ? layout::kSectorSize : 4096, rng);
      std::copy(r.bytes.begin(), r.bytes.end(), file.begin());
      std::string found;
      const int result = MatchSignatures(db_, file, found, scanKind);
      if (Refused(r.kind, scanKind)) {
        // When a refused record is copied in, the random bytes may still match another record;
        // only a match under this record's name fails.
        EXPECT_TRUE(result == 0 || found != name)
            << r.name << " in scan kind " << static_cast<int>(scanKind);
      } else {
        EXPECT_EQ(result, 1) << r.name << " (" << r.note << ") in scan kind "
                             << static_cast<int>(scanKind);
        EXPECT_EQ(found, name) << r.note;
      }
    }
  }
}

TEST_F(BuiltInTablesTest, RecordsPickedAtRandomAreFoundAnywhereInABuffer) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 300 && !listing_->fixed.empty(); ++i) {
    const SourceRecord& r = listing_->fixed[rng() % listing_->fixed.size()];
    auto buffer = RandomBytes(65535, rng);
    // The offset stays within the buffer less 15 bytes, so a 16-byte record fits: at most 65519,
    // ending at 65535.
    const size_t at = rng() % (buffer.size() - 15);
    std::copy(r.bytes.begin(), r.bytes.end(), buffer.begin() + static_cast<long>(at));
    std::string found;
    EXPECT_EQ(MatchMemorySignatures(db_, buffer, found, ScanKind::Memory), 1)
        << r.name << " at " << at;
    EXPECT_EQ(found, SignatureNameText(MakeSignatureName(r.name))) << r.note << " at " << at;
  }
}

TEST_F(BuiltInTablesTest, EveryMaskedRecordIsFoundNearTheEntryOfAFile) {
  std::mt19937 rng(1995);
  for (const SourceRecord& r : listing_->masked) {
    // Each masked record is tried at offset 0 and at one random offset below 1000, well inside the
    // 4096-byte file.
    for (size_t at : {size_t{0}, size_t{rng() % 1000}}) {
      auto file = RandomBytes(4096, rng);
      for (size_t k = 0; k < r.bytes.size(); ++k)
        file[at + k] = r.bytes[k];  // wildcards as 0
      std::string found;
      EXPECT_EQ(MatchSignatures(db_, file, found, ScanKind::Any), 1) << r.name << " at " << at;
      EXPECT_EQ(found, SignatureNameText(MakeSignatureName(r.name))) << r.note << " at " << at;
    }
  }
}

// A plain pattern in the engine library would end up in the program.
TEST_F(BuiltInTablesTest, NoPlainPatternIsInTheEngineLibrary) {
  // The whole static library is read into one string and searched as raw bytes.
  const std::string path = std::string(QMX_BUILD_DIR) + "/scanner/engine/libqmx_engine.a";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::ostringstream content;
  content << in.rdbuf();
  const std::string library = content.str();
  const auto holds = [&library](const std::vector<uint8_t>& bytes) {
    return library.find(std::string(bytes.begin(), bytes.end())) != std::string::npos;
  };
  for (const SourceRecord& r : listing_->fixed) {
    std::vector<uint8_t> scrambled;
    for (uint8_t b : r.bytes)
      scrambled.push_back(Scramble(b));
    // Finding the scrambled bytes shows the search can see the tables, which makes the absence of
    // the plain bytes below meaningful.
    EXPECT_TRUE(holds(scrambled)) << r.name;  // the search does see the tables
    EXPECT_FALSE(holds(r.bytes)) << r.name;
  }
  for (const SourceRecord& r : listing_->masked) {
    // The plain bytes up to the first wildcard.
    std::vector<uint8_t> plain;
    for (size_t k = 0; k < r.bytes.size() && !((r.mask >> k) & 1); ++k)
      plain.push_back(r.bytes[k]);
    // Only plain prefixes of 8 bytes or more are searched for.
    if (plain.size() >= 8) {
      EXPECT_FALSE(holds(plain)) << r.name;
    }
  }
}

// --- With the shared scan-string list built in ------------------------------

class SharedListTablesTest : public BuiltInTablesTest {
 protected:
  void SetUp() override {
    BuiltInTablesTest::SetUp();
    // If the base SetUp failed, listing_ is empty and the test stops there. HasSource wraps the
    // list in ", " and "," so that "viruses.db" matches a whole entry, not the tail of a longer
    // name.
    if (!listing_ || listing_->HasSource("viruses.db")) return;
    // Configuring fails when a named source is missing, so a build that named
    // the list and does not hold it lost it on the way: not a skip.
    if (test::SharedListNamedForBuild())
      GTEST_FAIL()
          << "QMX_SIGNATURE_SOURCES names viruses.db, but the built-in tables were made from: "
          << listing_->sources;
    GTEST_SKIP() << "the shared list is not built in (QMX_SIGNATURE_SOURCES does not name it)";
  }
};

TEST_F(SharedListTablesTest, TablesAreFull) {
  // The shared list gives 988 fixed and 132 masked records.
  EXPECT_EQ(db_.FixedCount(), 988u);
  EXPECT_EQ(db_.MaskedCount(), 132u);
  std::vector<uint16_t> hashes(db_.Hashes().begin(), db_.Hashes().end());
  // adjacent_find reports only neighbouring equal hashes.
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end())
      << "two fixed records share a hash; one of them can never be reported";
}

TEST_F(SharedListTablesTest, ChosenRecordsAreWindowsOfTheirScanStrings) {
  std::ifstream in(test::SharedListPath());
  QMX_NEED_SHARED_LIST(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  size_t fromList = 0;
  for (const auto* table : {&listing_->fixed, &listing_->masked}) {
    for (const SourceRecord& r : *table) {
      // rfind at position 0 is a prefix test, so only records whose note starts with "viruses.db:"
      // are checked.
      if (r.note.rfind("viruses.db:", 0) != 0) continue;
      ++fromList;
      // note: viruses.db:<line>+<offset> <name as listed>
      const size_t colon = r.note.find(':');
      const size_t plus = r.note.find('+');
      const size_t space = r.note.find(' ');
      ASSERT_TRUE(plus != std::string::npos && space != std::string::npos) << r.note;
      const size_t lineNo = std::stoul(r.note.substr(colon + 1, plus - colon - 1));
      // For the note "viruses.db:12+3 Name": colon is at 10, lineNo parses "12", offset parses
      // "3", and the name starts after the first space.
      const size_t offset = std::stoul(r.note.substr(plus + 1, space - plus - 1));
      ASSERT_GE(lineNo, 1u);
      ASSERT_LE(lineNo, lines.size());
      // Line numbers in the note count from 1.
      const std::string& line = lines[lineNo - 1];
      const size_t eq = line.rfind('=');
      // The text before the last '=' on the list line must be the name given in the note.
      EXPECT_EQ(line.substr(0, eq), r.note.substr(space + 1));
      std::string hex;
      for (uint8_t b : r.bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      }
      // The offset counts bytes, so the window starts two hex digits per byte after '='. Offset 3
      // starts six characters in.
      EXPECT_EQ(line.substr(eq + 1 + 2 * offset, hex.size()), hex) << r.note;
    }
  }
  // 988 + 132 − 1 = 1119 records come from the list; the EICAR record is the only one that does
  // not.
  EXPECT_EQ(fromList, 988u + 132u - 1u);  // all but the EICAR record
}

}  // namespace
}  // namespace qmx::scan
