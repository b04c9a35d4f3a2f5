/*
 * Tests the undo journal. Each record holds one sector's old bytes with its drive, CHS and LBA
 * place, a time and a CRC-32 that seals it. A journal file is a header naming its image, followed
 * by such records. The record tests encode, decode and damage single records. The file tests parse
 * whole journals, where a bad or cut record is reported in its own slot without losing the ones
 * after it. The place tests set up links, pipes, devices, other owners and mismatched headers,
 * then check that both JournalPlaceUsable and UndoJournal::Append refuse them with a message and
 * leave the file as it was.
 */
#include "pc/journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/fakes.h"

namespace qmx::pc {
namespace {

using test::ReadHostFile;
using test::TempDir;

// Puts cylinder, head and sector at the top of their ranges and makes each old byte depend on lba:
// for lba 5, byte 2 is 2*3+5 = 11. Entries for different LBAs therefore differ in their payload,
// and a field mixed up by the encoding would show.
JournalEntry SampleEntry(uint64_t lba) {
  JournalEntry e;
  e.drive = 0x80;
  e.cylinder = 1023;
  e.head = 254;
  e.sector = 63;
  e.lba = lba;
  e.time = 1700000000;
  e.newCrc = 0xDEADBEEF;
  for (size_t i = 0; i < e.old.size(); ++i)
    e.old[i] = static_cast<uint8_t>(i * 3 + lba);
  return e;
}

std::string Bytes(std::span<const uint8_t> b) {
  return std::string(b.begin(), b.end());
}

// A view of the string's own bytes, valid only while the string lives.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The image the journals of these tests belong to, and another one.
constexpr ImageIdentity kImage{false, 0x803, 131077, 737280};
constexpr ImageIdentity kOtherImage{false, 0x803, 131078, 737280};

JournalPlace PlaceAt(const std::filesystem::path& path) {
  return {path.string(), kImage};
}

TEST(JournalRecordTest, ARecordReadsBackAndAnyDamageIsCaught) {
  // The check value of CRC-32 for "123456789".
  EXPECT_EQ(Crc32(AsBytes("123456789")), 0xCBF43926u);

  const JournalEntry e = SampleEntry(16450559);
  auto record = EncodeJournalRecord(e);
  // The decoder refuses a record whose first byte is not the magic's, as the next test shows.
  EXPECT_EQ(Bytes(std::span(record).first(4)), "QMXU");
  const JournalRecord back = DecodeJournalRecord(record);
  ASSERT_TRUE(back.good) << back.problem;
  EXPECT_EQ(back.entry.drive, e.drive);
  EXPECT_EQ(back.entry.cylinder, e.cylinder);
  EXPECT_EQ(back.entry.head, e.head);
  EXPECT_EQ(back.entry.sector, e.sector);
  EXPECT_EQ(back.entry.lba, e.lba);
  EXPECT_EQ(back.entry.time, e.time);
  EXPECT_EQ(back.entry.newCrc, e.newCrc);
  EXPECT_EQ(back.entry.old, e.old);

  // One flipped bit anywhere in the record, checksum included, makes it damaged.
  for (size_t i = 0; i < record.size(); ++i) {
    // Bits 0 and 7 are the lowest and highest of each byte. Each flip is undone at once, so every
    // trial starts from the good record.
    for (int bit : {0, 7}) {
      record[i] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_FALSE(DecodeJournalRecord(record).good) << "byte " << i << " bit " << bit;
      record[i] ^= static_cast<uint8_t>(1 << bit);
    }
  }
  // A record one byte short is refused too. The last check proves that every flip above was
  // undone.
  EXPECT_FALSE(DecodeJournalRecord(std::span(record).first(kJournalRecordSize - 1)).good);
  ASSERT_TRUE(DecodeJournalRecord(record).good);
}

TEST(JournalRecordTest, ARecordWithAValidChecksumButImpossibleFieldsIsRefused) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {{"magic", 0, 'X'}, {"version", 4, 2}, {"reserved", 7, 1}, {"sector 0", 12, 0}};
  for (const Case& c : cases) {
    JournalEntry e = SampleEntry(5);
    auto record = EncodeJournalRecord(e);
    record[c.at] = c.value;
    // The sector field spans bytes 12 and 13, so both are cleared to make it 0, a sector number
    // CHS never uses.
    if (c.at == 12) record[13] = 0;
    // Re-seal, so that only the field itself is wrong.
    const uint32_t crc = Crc32(std::span(record).first(548));
    for (int i = 0; i < 4; ++i)
      record[548 + i] = static_cast<uint8_t>(crc >> (8 * i));
    const JournalRecord r = DecodeJournalRecord(record);
    EXPECT_FALSE(r.good) << c.what;
    EXPECT_FALSE(r.problem.empty()) << c.what;
  }
}

TEST(JournalFileTest, ADamagedRecordCostsOnlyItself) {
  std::string file;
  for (uint64_t lba : {1, 2, 3}) {
    const auto r = EncodeJournalRecord(SampleEntry(lba));
    file += Bytes(r);
  }
  // Flips one bit 100 bytes into the second record. The third must still decode, because records
  // are read at fixed steps of kJournalRecordSize.
  file[kJournalRecordSize + 100] ^= 0x20;
  file += "QMXU";  // an append cut short
  const auto records = ParseJournal(AsBytes(file));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[0].good);
  EXPECT_FALSE(records[1].good);
  // A damaged record keeps its offset, here the start of the second record, so a reader can tell
  // which one was lost.
  EXPECT_EQ(records[1].offset, kJournalRecordSize);
  EXPECT_TRUE(records[2].good);
  EXPECT_EQ(records[2].entry.lba, 3u);
  EXPECT_FALSE(records[3].good);
  EXPECT_NE(records[3].problem.find("cut short"), std::string::npos);
}

TEST(JournalFileTest, AppendsAfterACutRecordStayOnRecordBoundaries) {
  TempDir dir;
  const auto r = EncodeJournalRecord(SampleEntry(7));
  const auto path =
      dir.Write("c.img.qmxundo", Bytes(EncodeJournalHeader(kImage)) + Bytes(r) + "QMXU\x01");
  UndoJournal journal(PlaceAt(path));
  std::string error;
  const JournalEntry more[] = {SampleEntry(8), SampleEntry(9)};
  ASSERT_TRUE(journal.Append(more, error)) << error;
  ASSERT_TRUE(journal.Append(std::span(more).first(1), error)) << error;
  const std::string file = ReadHostFile(path);
  // The cut record's slot is brought to a full record's length before the new records go in:
  // header, old record, cut slot and three new records make six blocks.
  ASSERT_EQ(file.size(), 6 * kJournalRecordSize);
  const auto records = ParseJournal(AsBytes(file));  // the header is not a record
  ASSERT_EQ(records.size(), 5u);
  EXPECT_TRUE(records[0].good);
  EXPECT_FALSE(records[1].good);
  for (size_t i : {2, 3, 4})
    ASSERT_TRUE(records[i].good) << i;
  EXPECT_EQ(records[2].entry.lba, 8u);
  EXPECT_EQ(records[3].entry.lba, 9u);
  // The second Append adds its entry after the first call's two; an entry for the same LBA is kept
  // again, not merged.
  EXPECT_EQ(records[4].entry.lba, 8u);
}

TEST(JournalFileTest, AJournalThatCannotBeWrittenIsReported) {
  // The folder does not exist, so the journal cannot be opened, and the message must carry its
  // path.
  UndoJournal journal(PlaceAt("/nonexistent-dir/c.img.qmxundo"));
  std::string error;
  const JournalEntry e = SampleEntry(1);
  EXPECT_FALSE(journal.Append(std::span(&e, 1), error));
  EXPECT_NE(error.find("/nonexistent-dir/c.img.qmxundo"), std::string::npos) << error;
}

// What lies at a journal's place is written only when it is the journal's
// own regular file: never through a planted link, never into a pipe (which
// would hold the program up), a device or a file with other names.
TEST(JournalFileTest, OnlyARegularFileOfItsOwnIsWritten) {
  TempDir dir;
  const auto victim = dir.Write("victim.txt", "keep me");
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> make;
    const char* inMessage;
  } cases[] = {
      {"a link to another file",
       [&] {
         std::filesystem::create_symlink(victim, dir.path() / "j1");
         return dir.path() / "j1";
       },
       "symbolic link"},
      {"a link to nothing yet",
       [&] {
         std::filesystem::create_symlink(dir.path() / "made-through-link", dir.path() / "j2");
         return dir.path() / "j2";
       },
       "symbolic link"},
      {"a named pipe",
       [&] {
         ::mkfifo((dir.path() / "j3").c_str(), 0600);
         return dir.path() / "j3";
       },
       "named pipe"},
      {"a hard link to another file",
       [&] {
         std::filesystem::create_hard_link(victim, dir.path() / "j4");
         return dir.path() / "j4";
       },
       "other names"},
      {"a device", [] { return std::filesystem::path("/dev/null"); }, "character device"},
      {"a directory", [&] { return dir.MakeDir("j5"); }, ""},
  };
  const JournalEntry e = SampleEntry(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // make creates the object when the case runs, so each case sees its own entry in the TempDir.
    const auto path = c.make();
    std::string error;
    // JournalPlaceUsable must name the kind of object found; Append on the same place must refuse
    // too, naming the path. An empty inMessage, as for the directory, matches any text.
    EXPECT_FALSE(JournalPlaceUsable(PlaceAt(path), error));
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
    UndoJournal journal(PlaceAt(path));
    error.clear();
    EXPECT_FALSE(journal.Append(std::span(&e, 1), error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  }
  // None of the refused places may have let a write reach the victim or create a link's target.
  EXPECT_EQ(ReadHostFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "made-through-link"));
  std::string error;
  // A place with nothing there is usable; after the first append creates the file, the place is
  // still usable because the file is now the journal's own.
  EXPECT_TRUE(JournalPlaceUsable(PlaceAt(dir.path() / "new.qmxundo"), error));
  UndoJournal journal(PlaceAt(dir.path() / "new.qmxundo"));
  ASSERT_TRUE(journal.Append(std::span(&e, 1), error)) << error;
  EXPECT_TRUE(JournalPlaceUsable(PlaceAt(dir.path() / "new.qmxundo"), error)) << error;
}

// A regular file at the journal's place that is not the user's own journal
// of this image gets no record: another user's file or one others may write
// would hand the old sectors to them and take back records they forged; a
// journal of another image, or one that names none, would mix two disks.
TEST(JournalFileTest, OnlyTheUsersOwnJournalOfTheImageIsAppendedTo) {
  TempDir dir;
  const std::string header = Bytes(EncodeJournalHeader(kImage));
  const std::string record = Bytes(EncodeJournalRecord(SampleEntry(5)));
  std::string damaged = header;
  // One bit of byte 40 in the header is changed, so the header fails its check and the journal's
  // image cannot be told.
  damaged[40] ^= 1;
  struct Case {
    const char* what;
    std::string contents;
    mode_t mode;
    uid_t owner;  // -1: the user's
    const char* inMessage;
  } cases[] = {
      {"writable by everyone", header, 0666, uid_t(-1), "writable by other users"},
      {"writable by the group", header, 0620, uid_t(-1), "writable by other users"},
      {"another user's", header, 0600, 65534, "owned by another user"},
      {"another image's", Bytes(EncodeJournalHeader(kOtherImage)), 0600, uid_t(-1),
       "another image"},
      {"an older build's, naming no image", record, 0600, uid_t(-1), "older build"},
      {"a damaged first record", damaged + record, 0600, uid_t(-1), "cannot be told"},
  };
  const JournalEntry e = SampleEntry(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.Write("j.qmxundo", c.contents);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Giving the file to uid 65534 works only as root. Otherwise the case is dropped, and the
    // expectation records that the test was not running as root.
    if (c.owner != uid_t(-1) && ::chown(path.c_str(), c.owner, gid_t(-1)) != 0) {
      // Only root can give a file to another user.
      EXPECT_NE(::geteuid(), 0u) << "could not be set up";
      std::filesystem::remove(path);
      continue;
    }
    std::string error;
    EXPECT_FALSE(JournalPlaceUsable(PlaceAt(path), error));
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
    UndoJournal journal(PlaceAt(path));
    error.clear();
    EXPECT_FALSE(journal.Append(std::span(&e, 1), error));
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
    EXPECT_EQ(ReadHostFile(path), c.contents) << "nothing was added to it";
    std::filesystem::remove(path);
  }
}

// A new journal is the user's alone whatever the umask, and begins by
// naming its image; a later run appends to it; a header cut short by a
// stopped machine holds nothing and is written again.
TEST(JournalFileTest, ANewJournalIsPrivateAndNamesItsImage) {
  TempDir dir;
  const auto path = dir.path() / "n.qmxundo";
  // With umask 0 a plainly created file would be open to everyone, so the 0600 checked below must
  // come from the journal itself.
  const mode_t umaskWas = ::umask(0);
  const JournalEntry e = SampleEntry(2);
  std::string error;
  {
    UndoJournal journal(PlaceAt(path));
    ASSERT_TRUE(journal.Append(std::span(&e, 1), error)) << error;
  }
  ::umask(umaskWas);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // Only the permission and special bits are compared, not the file type.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  {
    UndoJournal again(PlaceAt(path));
    ASSERT_TRUE(again.Append(std::span(&e, 1), error)) << error;
  }
  std::string file = ReadHostFile(path);
  // A header and two records, one from each UndoJournal: the second run appended instead of
  // starting over.
  ASSERT_EQ(file.size(), 3 * kJournalRecordSize);
  EXPECT_EQ(DecodeJournalHeader(AsBytes(file)), kImage);
  EXPECT_EQ(ParseJournal(AsBytes(file)).size(), 2u);

  // Keeps only the first 100 bytes, a header cut short that holds no record.
  dir.Write("n.qmxundo", file.substr(0, 100));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  UndoJournal cut(PlaceAt(path));
  ASSERT_TRUE(cut.Append(std::span(&e, 1), error)) << error;
  file = ReadHostFile(path);
  // Two blocks: the header written again and the one new record. The cut bytes are not kept.
  ASSERT_EQ(file.size(), 2 * kJournalRecordSize);
  EXPECT_EQ(DecodeJournalHeader(AsBytes(file)), kImage);
}

TEST(JournalFileTest, JournalPaths) {
  EXPECT_EQ(DefaultJournalPath("/home/me/c.img", false), "/home/me/c.img.qmxundo");
  // With true only the last name of the path is kept, so the journal lands in the working
  // directory. With false the suffix is added to the full path.
  EXPECT_EQ(DefaultJournalPath("/dev/sdb", true), "sdb.qmxundo");
}

}  // namespace
}  // namespace qmx::pc
