// The disk searches and the disk parameters on disks made as people make
// them, by truncate, sfdisk and mkfs.fat, whose sizes leave a partial last
// cylinder: every search runs to the true end of the disk without a disk
// error, and finds what lies past the last whole cylinder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "action_checks.h"
#include "support/boot_fixtures.h"
#include "support/process.h"

namespace qmx::repair {
namespace {

using test::FindTool;
using test::kFirstActionWait;
using test::kLeave;
using test::MessageBoxes;
using test::ProgramOptions;
using test::ProgramRig;
using test::RunTool;
namespace fs = std::filesystem;

// Steps of one disk: the tool and its arguments ("IMG" stands for the image).
struct Step {
  const char* tool;
  std::vector<std::string> args;
  std::string input;
};

bool Make(const fs::path& image, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    std::replace(args.begin(), args.end(), std::string("IMG"), image.string());
    const test::ProcessResult r = RunTool(step.tool, args, step.input);
    EXPECT_EQ(r.exitCode, 0) << step.tool << ": " << r.out << r.err;
    if (r.exitCode != 0) return false;
  }
  return true;
}

// The answer to the start-up question about a partition type that is not DOS's.
std::string NonDos(const char* type) {
  return std::string(type) == "6" ? "" : "n";
}

// The progress line of a search at a find.
std::string Progress(const test::ScreenShot& s) {
  return s.Text(6, 12, 40);
}

class SearchToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"truncate", "sfdisk", "mkfs.fat"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  test::TempDir work;
};

TEST_F(SearchToolsTest, EverySearchEndsAtTheEndOfTheDiskAndFindsAnMbrCopyInItsLastSector) {
  struct Case {
    const char* size;
    uint64_t sectors;
    const char* type;
    std::vector<std::string> format;  // mkfs.fat's own arguments
    int cylinders;                    // whole cylinders of 255 heads and 63 sectors
    int bootSectors;                  // what "Find BR" finds: the boot sector and its backup
    const char* last;                 // the last sector's place in the progress line
  } cases[] = {
      {"32M", 65536, "6", {"-F", "16", "-s", "4"}, 4, 1, " HEAD = 20     CYL = 4      SEC = 16 "},
      {"64M", 131072, "6", {"-F", "16", "-s", "4"}, 8, 1, " HEAD = 40     CYL = 8      SEC = 32 "},
      {"4G",
       8388608,
       "c",
       {"-F", "32", "-s", "8"},
       522,
       2,
       " HEAD = 42     CYL = 522    SEC = 32 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path image = work.path() / (std::string(c.size) + ".img");
    std::vector<std::string> format = c.format;
    format.insert(format.end(), {"--offset", "2048", "IMG"});
    ASSERT_TRUE(
        Make(image, {{"truncate", {"-s", c.size, "IMG"}, ""},
                     {"sfdisk",
                      {"--quiet", "IMG"},
                      std::string("label: dos\nstart=2048, type=") + c.type + ", bootable\n"},
                     {"mkfs.fat", format, ""}}));
    {
      ProgramOptions options;
      options.imageFile = image;
      ProgramRig p(std::move(options));
      // FAT32 (0Ch) is no DOS type of its day: N to the start-up question.
      p.Type(NonDos(c.type));
      // Each action from the main menu: the parameters, the three searches.
      p.Type("DHx\x1b").Type("PLF\x1b").Type("BF");
      for (int i = 0; i < c.bootSectors; ++i)
        p.Type("any");
      p.Type(kLeave);
      ASSERT_EQ(p.Main(), 0);
      EXPECT_EQ(p.program->repairGeometry.cylinders, c.cylinders);
      EXPECT_TEXT_AT(p.Shot(kFirstActionWait + NonDos(c.type).size()), 6, 13,
                     " Number of Cylinders : " + std::to_string(c.cylinders + 1));
      EXPECT_EQ(MessageBoxes(p), (std::vector<std::string>{"Search failed.", "Search failed."}))
          << "no disk error; the boot sector found";
      uint64_t end = 0;
      for (size_t i = 0; i < p.calls->calls.size(); ++i) {
        if (p.calls->calls[i].op == 'L')
          end = std::max(end, p.calls->calls[i].lba + uint64_t(p.calls->counts[i]));
      }
      EXPECT_EQ(end, c.sectors) << "every search reads to the last sector";
    }
    // An MBR copy in the last sector, where tools keep one.
    test::WriteImageSector(image, c.sectors - 1, test::ReadImageSector(image, 0));
    ProgramOptions options;
    options.imageFile = image;
    ProgramRig p(std::move(options));
    p.Type(NonDos(c.type)).Type("PL").Type("any").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    ASSERT_EQ(p.Waits(), 8u + NonDos(c.type).size()) << "one find";
    EXPECT_EQ(Progress(p.Shot(kFirstActionWait + NonDos(c.type).size() + 1)).substr(0, 37), c.last);
    EXPECT_TRUE(p.rig->Pauses().empty());
    fs::remove(image);
  }
}

// An extended partition of three logical drives on a 64 MiB disk: its
// records at the first sectors of tracks other than head 0 (sfdisk puts
// each in the sector before its drive), the last one past the last whole
// cylinder. "Find XPBR" finds each, in the order of the disk.
TEST_F(SearchToolsTest, FindXpbrFindsEveryRecordOfAnSfdiskChain) {
  const fs::path image = work.path() / "chain.img";
  const struct { int start, sectors; } drives[] = {{16317, 30000}, {54496, 30000}, {129151, 1921}};
  std::vector<Step> steps = {
      {"truncate", {"-s", "64M", "IMG"}, ""},
      {"sfdisk",
       {"--quiet", "IMG"},
       "label: dos\nstart=2048, size=14000, type=6, bootable\nstart=16254, type=5\n"
       "start=16317, size=30000, type=6\nstart=54496, size=30000, type=6\n"
       "start=129151, type=6\n"}};
  for (const auto& d : drives) {
    steps.push_back(
        {"mkfs.fat",
         {"-s", "4", "--offset", std::to_string(d.start), "IMG", std::to_string(d.sectors / 2)},
         ""});
  }
  ASSERT_TRUE(Make(image, steps));
  ProgramOptions options;
  options.imageFile = image;
  ProgramRig p(std::move(options));
  p.Type("PF").Type("any").Type("any").Type("any").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 2u + 3 * 3 + 3) << "three finds";
  const std::string progress[] = {" HEAD = 3      CYL = 1      SEC = 1     ",
                                  " HEAD = 100    CYL = 3      SEC = 1     ",
                                  " HEAD = 10     CYL = 8      SEC = 1     "};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 1 + 3 * i)), progress[i]) << i;
  EXPECT_TRUE(p.rig->Pauses().empty()) << "no disk error, no failed search";
}

}  // namespace
}  // namespace qmx::repair
