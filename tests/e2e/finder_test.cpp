// What found a file, and what -E does about it: an exact or masked record's
// hit is deleted, a special detector's hit (a decryptor's shape, which a clean
// program can also have) is moved into quarantine, never deleted outright.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;

using test::Bytes;
using test::ComWith;
using test::kDetectorOnly;
// Matched by the list's masked record below through its wildcard (77).
const std::string kWildHit =
    ComWith(Bytes({0xE8, 0x00, 0x00, 0x5D, 0x81, 0xED, 0x77, 0x01, 0xB4, 0x4E, 0xCD, 0x21}));
const std::string kWildList = "masked com+exe \"Wild.One\" E8 00 00 5D 81 ED ?? 01 B4 4E CD 21\n";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree();
    list = dir.Write("wild.sig", kWildList).string();
  }
  void WriteTree() {
    dir.Write("tree/SETUP.COM", kDetectorOnly);
    dir.Write("tree/EICAR.COM", test::kEicarFile);
    dir.Write("tree/WILD.COM", kWildHit);
  }
  test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {kTorvain, "--drive", "C=" + dir.path().string(), "-Q", "-N",
                               "--signatures", list});
    return RunProcess(args, dir.path().string());
  }
  TempDir dir;
  std::string list;
};

// Each finder is named in the JSON record; with -E only the detector's file
// is kept, as a copy in the quarantine directory made in the current one.
TEST_F(FinderTest, JsonNamesTheFinderAndEraseMovesOnlyDetectorHits) {
  const auto r = Run({"-E", "-P", "--format=json", "--infected", "C:\\tree"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const struct {
    std::string file;
    std::string json;  // from the name on
  } cases[] = {
      {"SETUP.COM",
       "\"name\":\"VxPx-like\",\"detector\":\"detector\",\"detector_name\":\"VxPx-like\","
       "\"offset\":null,\"actions\":[\"Moved to C:\\\\QMX-QUAR\\\\SETUP.VOM\"]}\n"},
      {"EICAR.COM",
       "\"name\":\"EICAR-Test\",\"detector\":\"signature\",\"offset\":0,\"actions\":[\"Deleted.\"]}"
       "\n"},
      {"WILD.COM",
       "\"name\":\"Wild.One\",\"detector\":\"masked\",\"offset\":32,\"actions\":[\"Deleted.\"]}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Has(r.out, "{\"path\":\"C:\\\\tree\\\\" + c.file + "\"")) << c.file << r.out;
    EXPECT_TRUE(Has(r.out, "\"verdict\":\"infected\"," + c.json)) << c.file << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "tree" / c.file)) << c.file;
  }
  // The copy holds the file as it was; nothing else went to quarantine.
  EXPECT_EQ(test::ReadHostFile(dir.path() / "QMX-QUAR/SETUP.VOM"), kDetectorOnly);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir.path() / "QMX-QUAR"), fs::directory_iterator()), 1);
}

// Where the move goes and what the screen and the lines say, by setting.
TEST_F(FinderTest, TheMoveGoesToTheQuarantineDirectoryOrBesideTheLog) {
  dir.MakeDir("logs");
  const struct {
    std::string what;
    std::string ini;
    std::vector<std::string> args;
    std::string copy;  // host path below the directory
    std::vector<std::string> lines;
  } cases[] = {
      {"QUARANTINE= set",
       "QUARANTINE=C:\\CELL\r\n",
       {"-E", "-P", "C:\\tree"},
       "CELL/SETUP.VOM",
       {"   VxPx-like     found.\n   Copied to C:\\CELL\\SETUP.VOM\n"
        "   Moved to C:\\CELL\\SETUP.VOM\n"}},
      {"beside the report log",
       "",
       {"-E", "-P", "-RC:\\logs\\SCAN.LOG", "C:\\tree"},
       "logs/QMX-QUAR/SETUP.VOM",
       {"   VxPx-like     found.\n   Moved to C:\\logs\\QMX-QUAR\\SETUP.VOM\n"}},
      {"lines format",
       "",
       {"-E", "-P", "--format=lines", "C:\\tree"},
       "QMX-QUAR/SETUP.VOM",
       {"C:\\tree\\SETUP.COM: VxPx-like (detector) FOUND\n"
        "C:\\tree\\SETUP.COM: Moved to C:\\QMX-QUAR\\SETUP.VOM\n",
        "C:\\tree\\WILD.COM: Wild.One @0x20 (masked) FOUND\nC:\\tree\\WILD.COM: Deleted.\n",
        "C:\\tree\\EICAR.COM: EICAR-Test @0x0 FOUND\nC:\\tree\\EICAR.COM: Deleted.\n"}},
  };
  for (const auto& c : cases) {
    WriteTree();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--settings", dir.Write("settings.ini", c.ini).string()});
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << c.what << r.out << r.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Has(r.out, line)) << c.what << ": " << line << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "tree/SETUP.COM")) << c.what;
    EXPECT_EQ(test::ReadHostFile(dir.path() / c.copy), kDetectorOnly) << c.what;
  }
  // The log tells the move too.
  EXPECT_TRUE(Has(test::ReadHostFile(dir.path() / "logs/SCAN.LOG"),
                  "   Moved to C:\\logs\\QMX-QUAR\\SETUP.VOM"));
}

// When the copy cannot be made the file stays where it is.
TEST_F(FinderTest, AFileWhoseCopyFailedIsNotMovedOrDeleted) {
  dir.Write("QMX-QUAR", "a file where the directory would be");
  const auto r = Run({"-E", "-P", "C:\\tree"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(test::ReadHostFile(dir.path() / "tree/SETUP.COM"), kDetectorOnly);
  EXPECT_TRUE(Has(r.out, "   NOT copied to the quarantine directory: ")) << r.out;
  EXPECT_TRUE(Has(r.out, "   NOT deleted: its quarantine copy failed.")) << r.out;
  EXPECT_FALSE(Has(r.out, "Moved to")) << r.out;
}

// A run over the current directory with its host path alone: the moved file
// lands in the quarantine directory made there, which the walk, then and in
// the next run, passes over.
TEST(FinderHostTest, TheQuarantineMadeInsideTheWalkedTreeIsPassedOver) {
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    dir.Write("SETUP.COM", kDetectorOnly);
    const auto r = RunProcess({kTorvain, "-E", "-P", "--format=json", "."}, dir.path().string());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\"detector\":\"detector\",\"detector_name\":\"VxPx-like\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"actions\":[\"Moved to ")) << r.out;
    EXPECT_FALSE(Has(r.out, "SETUP.VOM\",")) << "run " << run << ": " << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "SETUP.COM"));
    EXPECT_EQ(test::ReadHostFile(dir.path() / "QMX-QUAR/SETUP.VOM"), kDetectorOnly);
  }
}

}  // namespace
}  // namespace qmx
