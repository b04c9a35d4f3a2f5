/*
 * Tests the undo tool for disk-image write journals. Each test writes sectors through
 * ImageBiosDisks with journaling on, which records each sector's old contents in a journal file.
 * It then runs the `list` and `restore` commands, either in-process through RunUndoCommand with
 * captured streams or as the built program. It checks exit codes (0 done, 1 partly refused or
 * damaged, 2 wrong use or an untrusted journal), message text, and the image bytes afterwards. The
 * fixture keeps a copy of the untouched image, so a full restore can be compared byte for byte.
 */
#include "pc/undo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "layout/sector.h"
#include "pc/biosdisk.h"
#include "pc/journal.h"
#include "support/fakes.h"
#include "support/process.h"

namespace qmx::pc {
namespace {

using test::ReadHostFile;
using test::TempDir;

struct UndoRun {
  int exitCode;
  std::string out, err;
};

// Runs the command in-process. Both streams must be closed before their buffers are read, because
// open_memstream only updates the buffer pointer and size on flush or close. The strings are
// copied into UndoRun before the buffers are freed.
UndoRun Undo(const std::vector<std::string>& args) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = ::open_memstream(&outText, &outSize);
  std::FILE* err = ::open_memstream(&errText, &errSize);
  const int rc = RunUndoCommand(args, out, err);
  std::fclose(out);
  std::fclose(err);
  UndoRun run{rc, outText, errText};
  std::free(outText);
  std::free(errText);
  return run;
}

// Builds whole sectors of one value, for example Filled(0x22, 3) gives 3 * kSectorSize bytes of
// 0x22.
std::vector<uint8_t> Filled(uint8_t value, int sectors = 1) {
  return std::vector<uint8_t>(sectors * kSectorSize, value);
}

// A 720K diskette image with a different byte in every position, and the
// machine's disks over it with journaling on.
class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(737280, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 31 / 7);
    image = dir.Write("a.img", bytes);
    // Kept so a full restore can be compared against the image as it was before any write.
    original = bytes;
    DiskImageConfig disk;
    disk.drive = 0x00;
    disk.images = {image.string()};
    std::string error;
    // The image is attached as drive 00h, and the writes in each test go through this attachment.
    ASSERT_TRUE(disks.Attach(disk, error)) << error;
  }
  // The journal is the image path with ".qmxundo" appended, the name used when the disk config
  // names no journal.
  std::string Journal() const { return image.string() + ".qmxundo"; }

  TempDir dir;
  std::filesystem::path image;
  std::string original;
  // true turns journaling on; UndoJournalingTest uses false to show that no journal appears.
  ImageBiosDisks disks{true};
};

TEST_F(UndoTest, RestoringEveryRecordGivesBackTheImageByteForByte) {
  ASSERT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0x11)), biosstatus::Ok);
  // On this 720K geometry (9 sectors, 2 heads), C/H/S 5/1/8 is LBA (5*2+1)*9 + 7 = 106. The three
  // sectors fall at 106, 107 and 108, and 108 is 6/0/1.
  ASSERT_EQ(disks.Write(0x00, 5, 1, 8, 3, Filled(0x22, 3)),
            biosstatus::Ok);  // runs onto the next cylinder
  ASSERT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0x33)), biosstatus::Ok);  // the same sector again
  EXPECT_NE(ReadHostFile(image), original);

  const UndoRun list = Undo({"list", Journal()});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Three writes of 1, 3 and 1 sectors give five records, one per sector. The header naming the
  // image is not counted.
  EXPECT_NE(list.out.find("5 records"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("drive 00h C/H/S 5/1/8 LBA 106"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("drive 00h C/H/S 6/0/1 LBA 108"), std::string::npos) << list.out;

  // The image's own name finds its journal too.
  const UndoRun restore = Undo({"restore", image.string(), "all"});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  // Restoring all records, including two for the same sector, must end with the oldest contents.
  EXPECT_EQ(ReadHostFile(image), original);
}

TEST_F(UndoTest, TheCommandRestoresOneRecord) {
  const std::string program = QMX_BUILD_DIR "/pc/undo/qmx-undo";
  // The out-of-process test needs the program built under QMX_BUILD_DIR, so it skips rather than
  // fails without it.
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  // 79/1/9 is LBA (79*2+1)*9 + 8 = 1439, the last sector of the 720K image.
  ASSERT_EQ(disks.Write(0x00, 79, 1, 9, 1, Filled(0x44)), biosstatus::Ok);
  const auto run = test::RunProcess({program, "restore", Journal(), "1"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("restored"), std::string::npos) << run.out;
  EXPECT_EQ(ReadHostFile(image), original);
  // An unknown subcommand counts as wrong use, which gives exit code 2.
  EXPECT_EQ(test::RunProcess({program, "frobnicate"}).exitCode, 2);
}

TEST_F(UndoTest, AnOlderRecordIsNotAppliedOverALaterWriteUnlessForced) {
  ASSERT_EQ(disks.Write(0x00, 1, 0, 1, 1, Filled(0x55)), biosstatus::Ok);
  ASSERT_EQ(disks.Write(0x00, 1, 0, 1, 1, Filled(0x66)), biosstatus::Ok);
  const std::string written = ReadHostFile(image);
  UndoRun run = Undo({"restore", Journal(), "1"});
  // Record 1 holds the sector before 0x55, but the sector now holds 0x66, not what that write
  // left. The restore is refused with code 1 and the image is left as it was.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("changed after this write"), std::string::npos) << run.err;
  EXPECT_EQ(ReadHostFile(image), written);

  run = Undo({"restore", Journal(), "1", "--force"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadHostFile(image), original);
  // Already back: nothing to do, nothing written.
  run = Undo({"restore", Journal(), "1"});
  // After the forced restore the sector already equals the record's old contents, so this is
  // reported and exits 0.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("already holds"), std::string::npos) << run.out;
}

TEST_F(UndoTest, ADamagedRecordIsReportedAndNeverApplied) {
  ASSERT_EQ(disks.Write(0x00, 0, 0, 2, 1, Filled(0x77)), biosstatus::Ok);
  ASSERT_EQ(disks.Write(0x00, 0, 0, 3, 1, Filled(0x88)), biosstatus::Ok);
  // One byte of the old contents in the second record (after the header
  // naming the image) goes bad.
  std::string journal = ReadHostFile(Journal());
  // Two one-sector writes give three record-sized blocks: the header and two records.
  ASSERT_EQ(journal.size(), 3 * kJournalRecordSize);
  // Offset 2 * kJournalRecordSize lands in the third block, the second record. The flipped byte
  // lies inside that record.
  journal[2 * kJournalRecordSize + 36 + 10] ^= 0x01;
  dir.Write("a.img.qmxundo", journal);
  const std::string written = ReadHostFile(image);

  UndoRun run = Undo({"restore", Journal(), "2"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
  EXPECT_EQ(ReadHostFile(image), written);

  run = Undo({"list", Journal()});
  // list exits 1 when any record is damaged, while still printing the listing.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("DAMAGED"), std::string::npos) << run.out;

  // "all" puts back what it can and says what it could not.
  run = Undo({"restore", Journal(), "all"});
  EXPECT_EQ(run.exitCode, 1);
  std::string expected = written;
  // Record 1 (0/0/2, LBA 1) is put back, and record 2 (0/0/3) stays written. So only bytes
  // kSectorSize..2*kSectorSize return to the original.
  expected.replace(kSectorSize, kSectorSize, original, kSectorSize, kSectorSize);
  EXPECT_EQ(ReadHostFile(image), expected);
}

TEST_F(UndoTest, WrongUseIsRefused) {
  ASSERT_EQ(disks.Write(0x00, 0, 0, 2, 1, Filled(0x77)), biosstatus::Ok);
  const std::string written = ReadHostFile(image);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"restore", Journal()},
           {"restore", Journal(), "2"},
           {"restore", Journal(), "0"},
           {"restore", Journal(), "x"},
           {"restore", Journal(), "1", "--bogus"},
           {"list", (dir.path() / "none.img").string()},
           {"restore", Journal(), "1", "--image", (dir.path() / "none.img").string()},
       }) {
    EXPECT_EQ(Undo(args).exitCode, 2) << testing::PrintToString(args);
  }
  EXPECT_EQ(ReadHostFile(image), written);
}

// A journal that is not the user's own journal of the image is refused
// before anything is written, --force or not: one planted by another user
// (simulated by another owner, a mode that lets others write it, a link or a
// named pipe in its place) or the journal of another image put beside it.
TEST_F(UndoTest, AJournalNotTheUsersOwnOfTheImageIsRefused) {
  ASSERT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0x99)), biosstatus::Ok);
  const std::string own = ReadHostFile(Journal());
  const std::string written = ReadHostFile(image);
  // b.img gets the same bytes as a.img, so only the journal's header naming the image can tell the
  // two apart.
  const auto other = dir.Write("b.img", written);  // the same bytes, another file
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false: cannot be set up here
    fs::path target;
    const char* inMessage;
  } cases[] = {
      {"writable by everyone", [&] { return ::chmod(Journal().c_str(), 0666) == 0; }, image,
       "writable by other users"},
      {"writable by the group", [&] { return ::chmod(Journal().c_str(), 0620) == 0; }, image,
       "writable by other users"},
      {"another user's", [&] { return ::chown(Journal().c_str(), 65534, gid_t(-1)) == 0; }, image,
       "owned by another user"},
      {"a link to a journal",
       [&] {
         fs::rename(Journal(), dir.path() / "elsewhere");
         fs::create_symlink(dir.path() / "elsewhere", Journal());
         return true;
       },
       image, "symbolic link"},
      {"a named pipe",
       [&] {
         fs::remove(Journal());
         return ::mkfifo(Journal().c_str(), 0600) == 0;
       },
       image, "named pipe"},
      {"copied beside another image",
       [&] {
         fs::copy_file(Journal(), other.string() + ".qmxundo");
         return true;
       },
       other, "another image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the real journal, with any link target or copy beside
    // b.img removed.
    fs::remove(Journal());
    fs::remove(dir.path() / "elsewhere");
    fs::remove(other.string() + ".qmxundo");
    dir.Write("a.img.qmxundo", own);
    // A planting step that fails is accepted only when not running as root.
    if (!c.plant()) {
      // Only root can give a file to another user.
      EXPECT_NE(::geteuid(), 0u) << "could not be set up";
      continue;
    }
    for (const bool force : {false, true}) {
      std::vector<std::string> args = {"restore", c.target.string(), "all"};
      if (force) args.emplace_back("--force");
      const UndoRun run = Undo(args);
      // The refusal holds with and without --force, and gives code 2 rather than the 1 of a
      // refused record.
      EXPECT_EQ(run.exitCode, 2) << force;
      EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
      // The error must be a single line, and the target image must be unchanged.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(ReadHostFile(c.target), written);
    }
  }
}

// A journal begun by an older build names no image: its records are still
// put back where each sector holds what the write put there, but --force,
// which would skip that last check, is refused.
TEST_F(UndoTest, AnOlderJournalWithoutHeaderIsReadButNotForced) {
  ASSERT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0x99)), biosstatus::Ok);
  const std::string written = ReadHostFile(image);
  // Dropping the first record-sized block removes the header, leaving the headerless journal an
  // older build wrote.
  dir.Write("a.img.qmxundo", ReadHostFile(Journal()).substr(kJournalRecordSize));
  UndoRun run = Undo({"list", Journal()});
  EXPECT_NE(run.out.find("1 record,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("older build"), std::string::npos) << run.out;
  run = Undo({"restore", Journal(), "all", "--force"});
  // With no header naming the image, --force is refused outright with code 2. A plain restore
  // still succeeds, because the sector still holds what the write put there.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--force is not taken"), std::string::npos) << run.err;
  EXPECT_EQ(ReadHostFile(image), written);
  run = Undo({"restore", Journal(), "all"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadHostFile(image), original);
}

TEST(UndoJournalingTest, NoJournalWithoutWritesOrWithJournalingOff) {
  TempDir dir;
  const auto image = dir.Write("a.img", std::string(368640, '\x5A'));
  DiskImageConfig disk;
  disk.drive = 0x00;
  disk.images = {image.string()};
  std::string error;
  {
    ImageBiosDisks disks(true);
    ASSERT_TRUE(disks.Attach(disk, error)) << error;
    std::vector<uint8_t> sector(kSectorSize);
    ASSERT_EQ(disks.Read(0x00, 0, 0, 1, 1, sector), biosstatus::Ok);
  }
  // A read alone never creates a journal.
  EXPECT_FALSE(std::filesystem::exists(image.string() + ".qmxundo"));
  {
    ImageBiosDisks disks(false);
    ASSERT_TRUE(disks.Attach(disk, error)) << error;
    ASSERT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0)), biosstatus::Ok);
  }
  // With journaling off, the write reaches the image and still no journal is made.
  EXPECT_FALSE(std::filesystem::exists(image.string() + ".qmxundo"));
  EXPECT_EQ(ReadHostFile(image).substr(0, layout::kSectorSize),
            std::string(layout::kSectorSize, '\0'));
}

TEST(UndoJournalingTest, ASectorIsNotWrittenWhenItsJournalCannotBe) {
  TempDir dir;
  const auto image = dir.Write("a.img", std::string(368640, '\x5A'));
  DiskImageConfig disk;
  disk.drive = 0x00;
  disk.images = {image.string()};
  disk.journal = (dir.path() / "missing-dir/a.qmxundo").string();
  ImageBiosDisks disks(true);
  std::string error;
  ASSERT_TRUE(disks.Attach(disk, error)) << error;
  // The journal's directory does not exist, so the journal record cannot be written. The sector
  // write fails with WriteFault and the image keeps its 0x5A bytes.
  EXPECT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0)), biosstatus::WriteFault);
  EXPECT_EQ(ReadHostFile(image), std::string(368640, '\x5A'));

  // A named journal gets the records, and the image is found with --image.
  disk.journal = (dir.path() / "a.qmxundo").string();
  // Attaching again with a journal path that can be created lets the same write succeed.
  ASSERT_TRUE(disks.Attach(disk, error)) << error;
  ASSERT_EQ(disks.Write(0x00, 0, 0, 1, 1, Filled(0)), biosstatus::Ok);
  // A journal named apart from the image cannot find its image by name, so --image supplies it.
  EXPECT_EQ(Undo({"restore", disk.journal, "1", "--image", image.string()}).exitCode, 0);
  EXPECT_EQ(ReadHostFile(image), std::string(368640, '\x5A'));
}

}  // namespace
}  // namespace qmx::pc
