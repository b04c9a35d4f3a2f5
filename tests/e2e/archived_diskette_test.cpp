// Diskettes kept as ImageDisk files (written by dsktrans and by the test
// from the format's layout) read as the diskettes they hold: in A: and met
// in a walk, the infected file found under its DOS path, -E leaving the file
// as it was and saying why; damaged ones and Teledisk ones refused in a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/imd_writer.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunTool;

const std::string kTorvain = QMX_TORVAIN;

class ArchivedDisketteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    raw = dir.path() / "raw.img";
    ASSERT_EQ(RunTool("mkfs.fat", {"-C", "-F", "12", raw.string(), "1440"}).exitCode, 0);
    const fs::path eicar = dir.Write("eicar.com", test::kEicarFile);
    ASSERT_EQ(RunTool("mcopy", {"-i", raw.string(), eicar.string(), "::EICAR.COM"}).exitCode, 0);
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    return test::RunProcess(args, dir.path().string());
  }
  test::TempDir dir;
  fs::path raw;
};

TEST_F(ArchivedDisketteTest, ImageDiskFilesAreScannedInADriveAndInAWalkButNeverWritten) {
  const struct {
    const char* maker;
    std::function<bool(const fs::path&, const fs::path&)> make;
  } makers[] = {
      {"dsktrans",
       [](const fs::path& from, const fs::path& to) {
         if (FindTool("dsktrans").empty()) return false;
         return RunTool("dsktrans", {"-itype", "raw", from.string(), "-otype", "imd", to.string()})
                    .exitCode == 0;
       }},
      {"interleaved by the test",
       [this](const fs::path& from, const fs::path& to) {
         const test::ImdLayout interleaved{
             2, 18, {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18}, true};
         dir.Write(fs::relative(to, dir.path()).string(),
                   test::ImdFromRaw(test::ReadHostFile(from), interleaved));
         return true;
       }},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.maker);
    const fs::path folder = dir.MakeDir(std::string("coll-") + m.maker[0]);
    const fs::path imd = folder / "DISK.IMD";
    if (!m.make(raw, imd)) continue;
    const std::string before = test::ReadHostFile(imd);
    const auto inA = Torvain({"--floppy", "A=" + imd.string(), "-P", "A:"});
    EXPECT_EQ(inA.exitCode, 1) << inA.out << inA.err;
    EXPECT_NE(inA.out.find("A:\\EICAR.COM"), std::string::npos) << inA.out;
    const auto walked = Torvain({"--drive", "D=" + folder.string(), "-P", "D:\\"});
    EXPECT_EQ(walked.exitCode, 1) << walked.out << walked.err;
    EXPECT_NE(walked.out.find("D:\\DISK.IMD\\EICAR.COM"), std::string::npos) << walked.out;
    for (const auto& erase :
         {std::vector<std::string>{"--floppy", "A=" + imd.string(), "A:"},
          std::vector<std::string>{"--drive", "D=" + folder.string(), "D:\\"}}) {
      std::vector<std::string> args = erase;
      args.insert(args.end() - 1, {"-E", "-P"});
      const auto r = Torvain(args);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("an ImageDisk image is only read here, never written; convert it to a "
                           "raw image (dsktrans -otype raw " +
                           imd.string()),
                std::string::npos)
          << r.out;
      EXPECT_EQ(test::ReadHostFile(imd), before) << "the ImageDisk file was written";
      EXPECT_FALSE(fs::exists(imd.string() + ".qmxundo"));
    }
  }
}

TEST_F(ArchivedDisketteTest, DamagedAndTelediskFilesAreRefusedInOneLine) {
  const std::string good = test::ImdFromRaw(test::ReadHostFile(raw), {});
  std::string badCount = good;
  badCount[good.find('\x1A') + 4] = '\x7F';  // the first track's sector count
  const std::string teledisk = std::string("TD\0\0\x15\0\0\0\0\x02\0\0", 12) + std::string(600, 0);
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"CUT.IMD", good.substr(0, good.size() / 2), "a damaged ImageDisk image: the file ends"},
      {"COUNT.IMD", badCount, "a damaged ImageDisk image: "},
      {"OLD.TD0", teledisk, "a Teledisk image is not read here; convert it to a raw image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.MakeDir(std::string("bad-") + c.name);
    const fs::path file =
        dir.Write(fs::relative(folder, dir.path()).string() + "/" + c.name, c.bytes);
    const auto inA = Torvain({"--floppy", "A=" + file.string(), "-P", "A:"});
    EXPECT_FALSE(inA.timedOut);
    EXPECT_NE(inA.exitCode, 0);
    EXPECT_NE(inA.err.find(c.why), std::string::npos) << inA.out << inA.err;
    const auto walked = Torvain({"--drive", "D=" + folder.string(), "-P", "D:\\"});
    EXPECT_EQ(walked.exitCode, 3) << "nothing found, one image not checked" << walked.out;
    EXPECT_NE(walked.out.find(c.why), std::string::npos) << walked.out;
  }
}

}  // namespace
}  // namespace qmx
