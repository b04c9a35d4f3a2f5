#include "scanner/app/archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archive_fixtures.h"
#include "support/programs.h"

namespace qmx::scan {
namespace {

using test::MakeZip;
using test::ZipEntry;

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One member as the reader gave it: name, what reading it gave, its bytes.
struct Read {
  std::string name;
  ArchiveProblem problem = ArchiveProblem::None;
  std::string bytes;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << r.name << ":" << static_cast<int>(r.problem) << ":" << r.bytes.size();
}

// Every member of an archive in memory, read in turn; the problem that ended
// the archive (None at a clean end) goes to `ended`.
std::vector<Read> ReadAll(const std::string& archive, const ArchiveLimits& limits,
                          ArchiveProblem& ended) {
  ArchiveBudget budget;
  budget.limits = limits;
  ArchiveReader reader(budget);
  std::vector<Read> out;
  ended = reader.OpenMemory(Bytes(archive));
  if (ended != ArchiveProblem::None) return out;
  ArchiveMember member;
  std::vector<uint8_t> bytes;
  ArchiveReader::Step step = ArchiveReader::Step::End;
  while ((step = reader.Next(member)) == ArchiveReader::Step::Member) {
    if (!member.file) continue;
    const ArchiveProblem problem =
        member.encrypted ? ArchiveProblem::Encrypted : reader.Read(bytes);
    out.push_back({member.name, problem, std::string(bytes.begin(), bytes.end())});
    if (EndsArchive(problem)) {
      ended = problem;
      return out;
    }
  }
  ended = step == ArchiveReader::Step::Failed ? reader.problem() : ArchiveProblem::None;
  return out;
}

TEST(ArchiveNameTest, TheLastExtensionTellsAnArchive) {
  struct Case {
    const char* name;
    bool archive;
  } cases[] = {{"PACK.ZIP", true},  {"pack.zip", true}, {"GAME.LZH", true},
               {"Game.Lha", true},  {"A.B.ZIP", true},  {"PACK.ZIP.EXE", false},
               {"ZIP", false},      {"PACK.ZI", false}, {"PACK.ZIPX", false},
               {"PACK.VIP", false}, {".ZIP", true},     {"PACK.", false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsArchiveName(c.name), c.archive) << c.name;
}

TEST(ArchiveReaderTest, StoredAndDeflatedZipMembersAndLzhMembersComeOutWhole) {
  const std::string& eicar = test::kEicarFile;
  const std::string game = test::LzhGame(test::kHelloProgram);
  const std::vector<ZipEntry> entries = {
      {"GAMES/", "", true}, {"GAMES/EICAR.COM", eicar}, {"GAME.COM", game}, {"EMPTY.TXT", ""}};
  const std::vector<Read> expected = {{"GAMES/EICAR.COM", ArchiveProblem::None, eicar},
                                      {"GAME.COM", ArchiveProblem::None, game},
                                      {"EMPTY.TXT", ArchiveProblem::None, ""}};
  const std::string zip = MakeZip(entries);
  const std::string stored = MakeZip(entries, {.deflate = false});
  ASSERT_FALSE(zip.empty());
  ASSERT_FALSE(stored.empty());
  // The deflated members are not in the archive's bytes as they are; the stored ones are.
  EXPECT_EQ(zip.find(eicar), std::string::npos);
  EXPECT_NE(stored.find(eicar), std::string::npos);
  ArchiveProblem ended = ArchiveProblem::Damaged;
  EXPECT_EQ(ReadAll(zip, {}, ended), expected);
  EXPECT_EQ(ended, ArchiveProblem::None);
  EXPECT_EQ(ReadAll(stored, {}, ended), expected);
  EXPECT_EQ(ended, ArchiveProblem::None);

  EXPECT_EQ(ReadAll(test::LzhFixture(), {}, ended),
            (std::vector<Read>{{"EICAR.COM", ArchiveProblem::None, eicar},
                               {"GAME.COM", ArchiveProblem::None, game}}));
  EXPECT_EQ(ended, ArchiveProblem::None);

  // The member's time stamp becomes its DOS date (8 March 1992 here).
  ArchiveBudget budget;
  ArchiveReader reader(budget);
  ASSERT_EQ(reader.OpenMemory(Bytes(zip)), ArchiveProblem::None);
  ArchiveMember member;
  ASSERT_EQ(reader.Next(member), ArchiveReader::Step::Member);
  EXPECT_FALSE(member.file);
  ASSERT_EQ(reader.Next(member), ArchiveReader::Step::Member);
  EXPECT_EQ(member.date, pc::PackDosDate(700000000));
  EXPECT_EQ(member.date >> 9, 12);
  EXPECT_TRUE(member.sizeKnown);
  EXPECT_EQ(member.size, eicar.size());
}

TEST(ArchiveReaderTest, EachLimitStopsWhatItGuards) {
  const std::string zeros(100000, '\0');
  const std::string small(2000, 'x');
  struct Case {
    const char* what;
    ArchiveLimits limits;
    std::string archive;
    std::vector<Read> reads;
    ArchiveProblem ended;
  } cases[] = {
      // A member over the size limit is passed over; the next is still read.
      {"member",
       {.memberBytes = 1000},
       MakeZip({{"A.COM", small}, {"B.COM", "b"}}),
       {{"A.COM", ArchiveProblem::MemberTooLarge, ""}, {"B.COM", ArchiveProblem::None, "b"}},
       ArchiveProblem::None},
      // The total ends the archive in the member that passes it.
      {"total",
       {.totalBytes = 3000},
       MakeZip({{"A.COM", small}, {"B.COM", small}, {"C.COM", "c"}}),
       {{"A.COM", ArchiveProblem::None, small}, {"B.COM", ArchiveProblem::TotalTooLarge, ""}},
       ArchiveProblem::TotalTooLarge},
      // 100000 zeros deflate to a few hundred bytes: far beyond 50 to 1.
      {"ratio",
       {.ratio = 50, .ratioFloor = 10000},
       MakeZip({{"A.COM", zeros}, {"B.COM", "b"}}),
       {{"A.COM", ArchiveProblem::RatioTooHigh, ""}},
       ArchiveProblem::RatioTooHigh},
      // Below the floor the ratio is not asked.
      {"floor",
       {.ratio = 50, .ratioFloor = 200000},
       MakeZip({{"A.COM", zeros}}),
       {{"A.COM", ArchiveProblem::None, zeros}},
       ArchiveProblem::None},
      // A ZIP lists its members at its end: one that lists too many is
      // refused before a member is read.
      {"count",
       {.members = 2},
       MakeZip({{"A.COM", "a"}, {"B.COM", "b"}, {"C.COM", "c"}}),
       {},
       ArchiveProblem::ListsTooManyMembers},
      {"count met",
       {.members = 3},
       MakeZip({{"A.COM", "a"}, {"B.COM", "b"}, {"C.COM", "c"}}),
       {{"A.COM", ArchiveProblem::None, "a"},
        {"B.COM", ArchiveProblem::None, "b"},
        {"C.COM", ArchiveProblem::None, "c"}},
       ArchiveProblem::None},
      // An LZH has no such list: its members are counted as they come.
      {"count, LZH",
       {.members = 1},
       test::LzhFixture(),
       {{"EICAR.COM", ArchiveProblem::None, test::kEicarFile}},
       ArchiveProblem::TooManyMembers},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.archive.empty()) << c.what;
    ArchiveProblem ended = ArchiveProblem::Damaged;
    EXPECT_EQ(ReadAll(c.archive, c.limits, ended), c.reads) << c.what;
    EXPECT_EQ(ended, c.ended) << c.what;
  }
}

// Read from the end record of a ZIP without a comment.
uint64_t DirectoryBytes(const std::string& zip) {
  const auto* end = reinterpret_cast<const uint8_t*>(zip.data() + zip.size() - 22);
  return end[12] | (end[13] << 8) | (end[14] << 16) | (uint64_t(end[15]) << 24);
}
uint64_t DirectoryOffset(const std::string& zip) {
  const auto* end = reinterpret_cast<const uint8_t*>(zip.data() + zip.size() - 22);
  return end[16] | (end[17] << 8) | (end[18] << 16) | (uint64_t(end[19]) << 24);
}

// A ZIP64 end record and its locator put before the end record of `zip`
// (which has no comment), stating `entries` and a directory of `bytes`.
std::string WithZip64End(std::string zip, uint64_t entries, uint64_t bytes) {
  const size_t end = zip.size() - 22;
  std::string record = "PK\x06\x06";
  auto put = [&record](uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      record += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(44, 8);  // size of the rest of the record
  put(45, 2);
  put(45, 2);
  put(0, 4);
  put(0, 4);
  put(entries, 8);
  put(entries, 8);
  put(bytes, 8);
  put(DirectoryOffset(zip), 8);
  record += "PK\x06\x07";
  put(0, 4);
  put(end, 8);  // where the ZIP64 end record starts
  put(1, 4);
  return zip.insert(end, record);
}

// What a ZIP's end records say is checked against the members the budget
// has left, nested archives' members included, before libarchive sees it.
TEST(ArchiveReaderTest, AZipListingMoreThanTheBudgetLeavesIsRefusedAtOpening) {
  const std::string three = MakeZip({{"A.COM", "a"}, {"B.COM", "b"}, {"C.COM", "c"}});
  ASSERT_FALSE(three.empty());
  struct Case {
    const char* what;
    std::string zip;
    uint64_t spent;  // members already read from the archives around it
    ArchiveProblem opened;
  } cases[] = {
      {"fits", three, 7, ArchiveProblem::None},
      {"one too many", three, 8, ArchiveProblem::ListsTooManyMembers},
      // The ZIP64 figures count, even where the classic ones look small.
      {"ZIP64 count", WithZip64End(three, 11, 200), 0, ArchiveProblem::ListsTooManyMembers},
      {"ZIP64 size", WithZip64End(three, 3, 11 * kZipDirectoryBytesPerMember), 0,
       ArchiveProblem::ListsTooManyMembers},
      {"ZIP64 within", WithZip64End(three, 3, DirectoryBytes(three)), 0, ArchiveProblem::None},
  };
  for (const Case& c : cases) {
    ArchiveBudget budget;
    budget.limits.members = 10;
    budget.members = c.spent;
    ArchiveReader reader(budget);
    EXPECT_EQ(reader.OpenMemory(Bytes(c.zip)), c.opened) << c.what;
  }
}

TEST(ArchiveReaderTest, TheBudgetIsSharedByNestedArchivesAndNeverOverrunByMoreThanABlock) {
  // Two readers on one budget: what the first unpacked counts for the second,
  // which alone would stay one byte under the limit.
  const std::string inner = MakeZip({{"A.COM", std::string(100000, 'a')}});
  const std::string outer = MakeZip({{"IN.ZIP", inner}}, {.deflate = false});
  ArchiveBudget budget;
  budget.limits.totalBytes = inner.size() + 100000 - 1;
  ArchiveReader reader(budget);
  ASSERT_EQ(reader.OpenMemory(Bytes(outer)), ArchiveProblem::None);
  ArchiveMember member;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.Next(member), ArchiveReader::Step::Member);
  ASSERT_EQ(reader.Read(bytes), ArchiveProblem::None);
  ArchiveReader nested(budget);
  ASSERT_EQ(nested.OpenMemory(bytes), ArchiveProblem::None);
  ASSERT_EQ(nested.Next(member), ArchiveReader::Step::Member);
  std::vector<uint8_t> more;
  EXPECT_EQ(nested.Read(more), ArchiveProblem::TotalTooLarge);
  EXPECT_LE(budget.unpackedBytes, budget.limits.totalBytes + 64 * 1024);
  EXPECT_EQ(nested.Next(member), ArchiveReader::Step::Failed);
  EXPECT_TRUE(EndsArchive(ArchiveProblem::TotalTooLarge));
}

TEST(ArchiveReaderTest, DamagedAndEncryptedArchivesAreSaidNeverReadAsEmpty) {
  const std::string& eicar = test::kEicarFile;
  const std::string good = MakeZip({{"A.COM", std::string(5000, 'a')}, {"B.COM", eicar}});
  ASSERT_FALSE(good.empty());
  ArchiveProblem ended = ArchiveProblem::None;

  // Not an archive at all, and an archive cut short.
  EXPECT_TRUE(ReadAll("just some text, not an archive", {}, ended).empty());
  EXPECT_EQ(ended, ArchiveProblem::Unreadable);
  EXPECT_TRUE(ReadAll(good.substr(0, 40), {}, ended).empty());
  EXPECT_EQ(ended, ArchiveProblem::Unreadable);
  // No bytes at all: an empty archive, nothing to read and nothing wrong.
  EXPECT_TRUE(ReadAll("", {}, ended).empty());
  EXPECT_EQ(ended, ArchiveProblem::None);

  // A deflated stream with a hole in it: that member cannot be unpacked,
  // the next one still is (libarchive gives up on the archive; it is opened
  // again past the damage).
  std::string holed = good;
  const auto le16 = [&](size_t at) {
    return static_cast<uint8_t>(good[at]) | static_cast<uint8_t>(good[at + 1]) << 8;
  };
  const size_t data =
      30 + le16(26) + le16(28);  // past the first local header, its name and extra field
  for (size_t i = data + 4; i < data + 14; ++i)
    holed[i] = static_cast<char>(0xFF);
  const auto reads = ReadAll(holed, {}, ended);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].problem, ArchiveProblem::MemberDamaged);
  EXPECT_EQ(reads[1], (Read{"B.COM", ArchiveProblem::None, eicar}));

  // An LZH cut in its second member: the first is whole, then the damage is said.
  const std::string lzh = test::LzhFixture();
  const auto lzhReads = ReadAll(lzh.substr(0, lzh.size() - 20), {}, ended);
  ASSERT_FALSE(lzhReads.empty());
  EXPECT_EQ(lzhReads[0], (Read{"EICAR.COM", ArchiveProblem::None, eicar}));
  EXPECT_TRUE(ended != ArchiveProblem::None || lzhReads.back().problem != ArchiveProblem::None);

  const std::string locked =
      MakeZip({{"SECRET.COM", eicar}, {"OTHER.COM", "other"}}, {.password = "secret"});
  if (locked.empty()) GTEST_SKIP() << "libarchive cannot write encrypted ZIPs here";
  EXPECT_EQ(ReadAll(locked, {}, ended),
            (std::vector<Read>{{"SECRET.COM", ArchiveProblem::Encrypted, ""},
                               {"OTHER.COM", ArchiveProblem::Encrypted, ""}}));
  EXPECT_EQ(ended, ArchiveProblem::None);
}

}  // namespace
}  // namespace qmx::scan
