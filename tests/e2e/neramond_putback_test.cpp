// A disk whose partition records were lost, rescued with neramond's
// searches on a terminal: the finds put back, the table sfdisk reads
// afterwards is the one it wrote, every file system still checks clean, and
// the undo journal gives the damaged disk back byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <tuple>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/pty.h"

namespace qmx {
namespace {

using test::FindTool;
using test::PtyStep;
using test::RunProcess;
using test::RunTool;
using test::TempDir;
namespace fs = std::filesystem;

constexpr uint64_t kDiskSectors = 131072;  // 64 MiB: 8 whole cylinders of 255 heads, 63 sectors

struct Partition {
  uint64_t start, size;
  std::string type;
  friend bool operator==(const Partition&, const Partition&) = default;
  friend bool operator<(const Partition& a, const Partition& b) { return a.start < b.start; }
  friend void PrintTo(const Partition& p, std::ostream* out) {
    *out << "start=" << p.start << " size=" << p.size << " type=" << p.type;
  }
};

// The partitions of `sfdisk --dump`, in the order of the disk.
std::vector<Partition> Dump(const fs::path& image) {
  const auto r = RunTool("sfdisk", {"--dump", image.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  static const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=(\w+))");
  std::vector<Partition> parts;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
       it != std::sregex_iterator(); ++it)
    parts.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
  std::sort(parts.begin(), parts.end());
  return parts;
}

// fsck.fat -n on the bytes of one partition, copied out of the image.
void ExpectCleanFat(const fs::path& image, const Partition& p, const fs::path& work) {
  const std::string bytes = test::ReadHostFile(image);
  const fs::path part = work / ("part" + std::to_string(p.start));
  {
    std::ofstream out(part, std::ios::binary);
    out << bytes.substr(p.start * 512, p.size * 512);
  }
  const auto r = RunTool("fsck.fat", {"-n", part.string()});
  EXPECT_EQ(r.exitCode, 0) << "partition at " << p.start << ": " << r.out << r.err;
}

// The keys of one find put back: the find's own screen, no file, Y to the
// offer, the table, Y to the write.
void PutBackSteps(std::vector<PtyStep>& steps, const std::string& findScreen,
                  const std::string& offer) {
  steps.insert(steps.end(), {{findScreen, " "},
                             {"copy found sector to a file (Y/N)?", "n"},
                             {offer, "y"},
                             {"[ PARTITION TABLE ]", " "},
                             {"Write this partition table (Y/N)?", "y"}});
}

struct Rescue {
  const char* name;
  std::string table;                              // sfdisk's script
  std::vector<std::vector<std::string>> formats;  // mkfs.fat's arguments
  uint64_t zeroed;                                // the sector the damage zeroes
  std::string menu;                               // the keys to the search
  std::string submenu;                            // the title of the menu of its second key
  std::vector<std::pair<std::string, std::string>> finds;  // screen, offer
};

TEST(NeramondPutBackTest, LostRecordsArePutBackAsSfdiskWroteThem) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "fsck.fat"})
    if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const std::string bpb = "[ BIOS PARAMETER BLOCK ]", table = "[ PARTITION TABLE ]";
  // The first logical drive is as large as its file system (mkfs.fat rounds
  // down to whole 32-sector tracks): its rebuilt entry takes the boot
  // sector's count.
  const std::string chain =
      "label: dos\nstart=16254, type=5\nstart=16317, size=29984, type=4\n"
      "start=54496, size=30000, type=4\nstart=129151, type=1\n";
  const std::vector<std::vector<std::string>> drives = {
      {"-F", "16", "-s", "4", "--offset", "16317", "IMG", "14992"},
      {"-F", "16", "-s", "4", "--offset", "54496", "IMG", "15000"},
      {"-F", "12", "-s", "4", "--offset", "129151", "IMG", "960"}};
  const Rescue rescues[] = {
      {"two primaries, MBR zeroed",
       "label: dos\nstart=63, size=32000, type=4\nstart=32130, size=4000, type=1\n",
       {{"-F", "16", "-s", "4", "--offset", "63", "IMG", "16000"},
        {"-F", "12", "-s", "4", "--offset", "32130", "IMG", "2000"}},
       0,
       "BF",
       "[ BR OPERATIONS MENU ]",
       {{bpb, "Add this partition to the partition table (Y/N)?"},
        {bpb, "Add this partition to the partition table (Y/N)?"}}},
      {"three logical drives, MBR zeroed",
       chain,
       drives,
       0,
       "PF",
       "[ PARTITION RECORD OPS ]",
       {{table, "Add this extended partition to the partition table (Y/N)?"}}},
      {"three logical drives, first extended record zeroed",
       chain,
       drives,
       16254,
       "BF",
       "[ BR OPERATIONS MENU ]",
       {{bpb, "Rebuild the extended partition's first record (Y/N)?"}}},
  };
  for (const Rescue& c : rescues) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path image = work.path() / "hd.img";
    test::MakeZeroImage(image, kDiskSectors * 512);
    ASSERT_EQ(RunTool("sfdisk", {"--quiet", image.string()}, c.table).exitCode, 0);
    for (std::vector<std::string> args : c.formats) {
      std::replace(args.begin(), args.end(), std::string("IMG"), image.string());
      const auto r = RunTool("mkfs.fat", args);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    const std::vector<Partition> original = Dump(image);
    test::WriteImageSector(image, c.zeroed, test::SectorBytes{});
    const std::string damaged = test::ReadHostFile(image);

    std::vector<PtyStep> steps = {{"[ MAIN MENU ]", c.menu.substr(0, 1)},
                                  {c.submenu, c.menu.substr(1)}};
    for (const auto& [screen, offer] : c.finds) {
      PutBackSteps(steps, screen, offer);
      steps.push_back({"continue the search?", "y"});
    }
    // The last find's writes are done once the question shows.
    steps.back() = {"continue the search?", "", SIGTERM};
    const auto r =
        test::RunInPty({QMX_NERAMOND, "--disk", "80=" + image.string() + ",chs=8/255/63"}, steps,
                       {"LANG=C.UTF-8"}, 120);
    ASSERT_FALSE(r.timedOut) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000
                                                                       : 0);

    EXPECT_EQ(Dump(image), original);
    for (const Partition& p : original)
      if (p.type != "5") ExpectCleanFat(image, p, work.path());
    const auto undo = RunProcess({QMX_UNDO, "restore", image.string() + ".qmxundo", "all"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_TRUE(test::ReadHostFile(image) == damaged) << "the undo journal restores the damage";
  }
}

}  // namespace
}  // namespace qmx
