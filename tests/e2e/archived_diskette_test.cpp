// Diskettes kept as ImageDisk and Teledisk files (written by dsktrans and by
// the test from the formats' layouts, compressed Teledisk ones checked by
// dsktrans to give the diskette back) read as the diskettes they hold: in A:
// and met in a walk, the infected file found under its DOS path, -E leaving
// the file as it was and saying why; damaged ones refused in a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/imd_writer.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/td0_writer.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunTool;

// Path of the scanner program, fixed at build time; each run in this file starts it through
// Torvain below.
const std::string kTorvain = QMX_TORVAIN;

// SetUp builds one FAT12 diskette image holding EICAR.COM; each test converts that raw image into
// ImageDisk or Teledisk files and checks that the scanner finds the file through them.
class ArchivedDisketteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp ends SetUp, and the test body is then not run.
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    raw = dir.path() / "raw.img";
    ASSERT_EQ(RunTool("mkfs.fat", {"-C", "-F", "12", raw.string(), "1440"}).exitCode, 0);
    const fs::path eicar = dir.Write("eicar.com", test::kEicarFile);
    // "::EICAR.COM" is the image's root, so the scanner must report the file as A:\EICAR.COM or
    // under the image's name in a walk.
    ASSERT_EQ(RunTool("mcopy", {"-i", raw.string(), eicar.string(), "::EICAR.COM"}).exitCode, 0);
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    // Runs in the temporary directory, with the scanner's own path put before the given arguments.
    return test::RunProcess(args, dir.path().string());
  }
  test::TempDir dir;
  fs::path raw;
};

// dsktrans writing `type` from the raw diskette.
bool Dsktrans(const char* type, const fs::path& from, const fs::path& to) {
  // False when dsktrans is missing or fails; the caller then skips that row with continue instead
  // of failing.
  if (FindTool("dsktrans").empty()) return false;
  return RunTool("dsktrans", {"-itype", "raw", from.string(), "-otype", type, to.string()})
             .exitCode == 0;
}

TEST_F(ArchivedDisketteTest, ArchivedDisketteFilesAreScannedInADriveAndInAWalkButNeverWritten) {
  const struct {
    const char* maker;
    const char* name;
    const char* article;  // and format, as the line that refuses writing names it
    std::function<bool(const fs::path&, const fs::path&)> make;
  } makers[] = {
      {"dsktrans", "DISK.IMD", "an ImageDisk",
       [](const fs::path& from, const fs::path& to) { return Dsktrans("imd", from, to); }},
      {"dsktrans Teledisk", "DISK.TD0", "a Teledisk",
       [](const fs::path& from, const fs::path& to) { return Dsktrans("tele", from, to); }},
      {"compressed Teledisk by the test", "GAME.TD0", "a Teledisk",
       [this](const fs::path& from, const fs::path& to) {
         const std::string raw = test::ReadHostFile(from);
         // dir.Write takes a path relative to the temporary directory, hence fs::relative on the
         // full target path.
         dir.Write(fs::relative(to, dir.path()).string(),
                   test::Td0FromRaw(raw, {2, 18, true, "Game disk 1 of 1"}));
         // libdsk's own reader must give the same diskette back.
         if (FindTool("dsktrans").empty()) return true;
         const fs::path back = dir.path() / "td0-back.img";
         // EXPECT rather than ASSERT: ASSERT macros return void on failure and cannot be used in a
         // lambda that returns bool.
         EXPECT_EQ(
             RunTool("dsktrans", {"-itype", "tele", to.string(), "-otype", "raw", back.string()})
                 .exitCode,
             0);
         EXPECT_TRUE(test::ReadHostFile(back) == raw) << "dsktrans reads another diskette";
         return true;
       }},
      {"interleaved by the test", "DISK.IMD", "an ImageDisk",
       [this](const fs::path& from, const fs::path& to) {
         // The list is the sector order handed to ImdFromRaw; the file must still be found, so the
         // reading cannot go by a sector's position in the track.
         const test::ImdLayout interleaved{
             2, 18, {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18}, true};
         dir.Write(fs::relative(to, dir.path()).string(),
                   test::ImdFromRaw(test::ReadHostFile(from), interleaved));
         return true;
       }},
  };
  // Incremented before make runs, so a skipped row still uses up a folder name and the next row
  // never meets its leftovers.
  int made = 0;
  for (const auto& m : makers) {
    SCOPED_TRACE(m.maker);
    const fs::path folder = dir.MakeDir(std::string("coll-") + std::to_string(made++));
    const fs::path imd = folder / m.name;
    if (!m.make(raw, imd)) continue;
    const std::string before = test::ReadHostFile(imd);
    const auto inA = Torvain({"--floppy", "A=" + imd.string(), "-P", "A:"});
    EXPECT_EQ(inA.exitCode, 1) << inA.out << inA.err;
    EXPECT_NE(inA.out.find("A:\\EICAR.COM"), std::string::npos) << inA.out;
    // The folder is drive D:, so the image is met as a file in the walk and its contents are
    // reported under D:\NAME\.
    const auto walked = Torvain({"--drive", "D=" + folder.string(), "-P", "D:\\"});
    EXPECT_EQ(walked.exitCode, 1) << walked.out << walked.err;
    EXPECT_NE(walked.out.find("D:\\" + std::string(m.name) + "\\EICAR.COM"), std::string::npos)
        << walked.out;
    for (const auto& erase :
         {std::vector<std::string>{"--floppy", "A=" + imd.string(), "A:"},
          std::vector<std::string>{"--drive", "D=" + folder.string(), "D:\\"}}) {
      std::vector<std::string> args = erase;
      // Inserted before the last element, the drive, so -E and -P come before the target as in the
      // other runs.
      args.insert(args.end() - 1, {"-E", "-P"});
      const auto r = Torvain(args);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(std::string(m.article) +
                           " image is only read here, never written; convert it to a "
                           "raw image (dsktrans -otype raw " +
                           imd.string()),
                std::string::npos)
          << r.out;
      EXPECT_EQ(test::ReadHostFile(imd), before) << "the diskette file was written";
      // Neither a changed byte nor an undo journal next to the image is allowed.
      EXPECT_FALSE(fs::exists(imd.string() + ".qmxundo"));
    }
  }
}

TEST_F(ArchivedDisketteTest, DamagedFilesAreRefusedInOneLine) {
  const std::string good = test::ImdFromRaw(test::ReadHostFile(raw), {});
  std::string badCount = good;
  badCount[good.find('\x1A') + 4] = '\x7F';  // the first track's sector count
  // A bare header and 600 zero bytes, which the SUM.TD0 row expects to be refused for its check
  // sum.
  const std::string teledisk = std::string("TD\0\0\x15\0\0\0\0\x02\0\0", 12) + std::string(600, 0);
  const std::string cutTeledisk = test::Td0FromRaw(test::ReadHostFile(raw), {2, 18, true, ""});
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"CUT.IMD", good.substr(0, good.size() / 2), "a damaged ImageDisk image: the file ends"},
      {"COUNT.IMD", badCount, "a damaged ImageDisk image: "},
      {"SUM.TD0", teledisk, "a damaged Teledisk image: the header's check sum does not match"},
      {"CUT.TD0", cutTeledisk.substr(0, cutTeledisk.size() / 3),
       "a damaged Teledisk image: the file ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder per case, so the walk on D: meets only that damaged file.
    const fs::path folder = dir.MakeDir(std::string("bad-") + c.name);
    const fs::path file =
        dir.Write(fs::relative(folder, dir.path()).string() + "/" + c.name, c.bytes);
    const auto inA = Torvain({"--floppy", "A=" + file.string(), "-P", "A:"});
    // A damaged image must make the scanner stop, not hang until the process runner gives up.
    EXPECT_FALSE(inA.timedOut);
    EXPECT_NE(inA.exitCode, 0);
    // In A: the refusal goes to stderr; met in a walk it is a line on stdout and the run ends with
    // 3.
    EXPECT_NE(inA.err.find(c.why), std::string::npos) << inA.out << inA.err;
    const auto walked = Torvain({"--drive", "D=" + folder.string(), "-P", "D:\\"});
    EXPECT_EQ(walked.exitCode, 3) << "nothing found, one image not checked" << walked.out;
    EXPECT_NE(walked.out.find(c.why), std::string::npos) << walked.out;
  }
}

}  // namespace
}  // namespace qmx
