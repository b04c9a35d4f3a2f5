// neramond --list as a script runs it: disk images partitioned by sfdisk and
// formatted by mkfs.fat at test time, the list compared with what those
// tools say they wrote, and the image checked to be untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunProcess;
using test::RunTool;

const std::string kNeramond = QMX_NERAMOND;
// One cylinder of sfdisk's 255 heads and 63 sectors per track: the images
// are whole cylinders, so every track the searches read is in them.
constexpr uint64_t kCylinder = 255 * 63;

// A 10 MiB FAT16 volume mkfs.fat writes at `start` (4 sectors per cluster,
// so the repair's hard disk test takes it) with its label and hidden sectors.
struct Volume {
  uint64_t start;
  uint64_t hidden;
  std::string label;
};

struct Disk {
  uint64_t cylinders;
  std::string table;  // sfdisk's input
  std::vector<Volume> volumes;
};

const Disk kPrimaryAndLogical{
    10,
    "label: dos\n"
    "start=2048,size=20480,type=6,bootable\n"
    "start=22528,size=20480,type=4\n"
    "start=43008,type=5\n"
    "start=45056,size=20480,type=6\n"
    "start=67584,size=20480,type=6\n",
    {{2048, 2048, "ONE"}, {22528, 22528, "TWO"}, {45056, 2048, "FIVE"}, {67584, 2048, "SIX"}}};
const Disk kTwoPrimary{6,
                       "label: dos\nstart=63,size=32067,type=6,bootable\n"
                       "start=32130,size=32130,type=6\n",
                       {{63, 63, "ALPHA"}, {32130, 32130, "BETA"}}};

std::string Md5(const fs::path& file) {
  return RunTool("md5sum", {file.string()}).out.substr(0, 32);
}

// "pN start=S size=Z type=T[ boot]" for each partition sfdisk dumps.
std::vector<std::string> SfdiskPartitions(const fs::path& image) {
  std::vector<std::string> lines;
  std::istringstream dump(RunTool("sfdisk", {"--dump", image.string()}).out);
  for (std::string line; std::getline(dump, line);) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string number = line.substr(0, colon);
    number = number.substr(number.find_last_not_of("0123456789") + 1);
    std::map<std::string, std::string> fields;
    std::istringstream words(line.substr(colon + 3));
    for (std::string word; std::getline(words, word, ',');) {
      word.erase(0, word.find_first_not_of(' '));
      const size_t eq = word.find('=');
      fields[word.substr(0, eq)] =
          eq == std::string::npos ? "" : word.substr(word.find_first_not_of(' ', eq + 1));
    }
    lines.push_back("p" + number + " start=" + fields["start"] + " size=" + fields["size"] +
                    " type=" + std::to_string(std::stoi(fields["type"], nullptr, 16)) +
                    (fields.count("bootable") ? " boot" : ""));
  }
  return lines;
}

// The JSON list flattened by Python into the same lines, and a line for each
// boot record and find; fails the test when the JSON does not parse.
constexpr const char* kFlatten = R"(
import json, sys
d = json.load(sys.stdin)
for p in d["partitions"]:
    if p["type"]:
        print("p%d start=%d size=%d type=%d%s" % (p["number"], p["start"]["lba"], p["sectors"],
              p["type"], " boot" if p["boot"] else ""))
for b in d["boot_records"]:
    if b["partition"] > 4:
        print("p%d start=%d size=%d type=%d" % (b["partition"], b["start_lba"], b["sectors"], b["type"]))
    if b["dos_boot_sector"]:
        print("br start=%d oem=%s label=%s hidden=%d fs=%s" % (b["start_lba"], b["oem_name"],
              b["volume_label"], b["hidden_sectors"], b["file_system_type"]))
for f in d["finds"]:
    print("find %s lba=%d chs=%d/%d/%d" % (f["search"], f["lba"], f["cylinder"], f["head"], f["sector"]))
print("geometry %(cylinders)d/%(heads)d/%(sectors_per_track)d %(total_sectors)d" % d["geometry"])
)";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class NeramondListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "md5sum", "python3"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  fs::path Make(const Disk& disk, const std::string& name) {
    const fs::path image = dir.path() / name;
    test::MakeZeroImage(image, disk.cylinders * kCylinder * 512);
    const auto r = RunTool("sfdisk", {"--quiet", image.string()}, disk.table);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const Volume& v : disk.volumes) {
      const auto f =
          RunTool("mkfs.fat", {"--offset", std::to_string(v.start), "-h", std::to_string(v.hidden),
                               "-F", "16", "-s", "4", "-n", v.label, image.string(), "10240"});
      EXPECT_EQ(f.exitCode, 0) << f.err;
    }
    return image;
  }
  // The JSON list through Python, or the lines of the text list.
  test::ProcessResult List(std::vector<std::string> args) {
    args.insert(args.begin(), {kNeramond, "--list"});
    return RunProcess(args, dir.path().string());
  }
  std::vector<std::string> Flatten(const std::string& json) {
    const auto r = RunProcess({FindTool("python3"), "-c", kFlatten}, "", {}, 20, json);
    EXPECT_EQ(r.exitCode, 0) << "the JSON does not parse: " << r.err << "\n" << json;
    return Lines(r.out);
  }
  test::TempDir dir;
};

TEST_F(NeramondListTest, ListsWhatSfdiskAndMkfsWroteAndLeavesTheImageAlone) {
  const fs::path image = Make(kPrimaryAndLogical, "hd.img");
  const std::string md5 = Md5(image);
  const auto json = List({"--disk", "80=" + image.string(), "--format=json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(json.err.empty()) << json.err;
  const std::vector<std::string> flat = Flatten(json.out);
  const std::vector<std::string> dumped = SfdiskPartitions(image);
  ASSERT_EQ(dumped.size(), 5u);
  for (const std::string& line : dumped)
    EXPECT_TRUE(Has(flat, line)) << line << " missing from\n" << json.out;
  EXPECT_TRUE(Has(flat, "geometry 10/255/63 " + std::to_string(10 * kCylinder))) << json.out;
  for (const Volume& v : kPrimaryAndLogical.volumes) {
    const std::string br = "br start=" + std::to_string(v.start) +
                           " oem=mkfs.fat label=" + v.label +
                           " hidden=" + std::to_string(v.hidden) + " fs=FAT16";
    EXPECT_TRUE(Has(flat, br)) << br << " missing from\n" << json.out;
  }
  // The text list says the same to a person.
  const auto text = List({"--disk", "80=" + image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const char* part :
       {"Partition 1: boot yes (status 80h), type 06h (DOS 16-bit FAT above 32 MB), start "
        "0/32/33 LBA 2048, end 1/102/37 LBA 22527, 20480 sectors (10.0 MB)\n",
        "Partition 3: boot no (status 00h), type 05h (extended)",
        "Boot record of partition 6 (type 06h, LBA 67584, 20480 sectors):\n  OEM name:            "
        "mkfs.fat\n",
        "  Volume label:        SIX\n", "Partition 4: boot no (status 00h), type 00h (unused)"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << " missing from\n" << text.out;
  EXPECT_EQ(Md5(image), md5);
  // Nothing beside the image either: no undo journal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(NeramondListTest, SearchesFindWhatAZeroedTableLost) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> finds;  // every find line, in order
  } cases[] = {
      {"br", {"--search", "br"}, {"find br lba=63 chs=0/1/1", "find br lba=32130 chs=2/0/1"}},
      // The real MBR is never a find; nothing else holds a table.
      {"mbr and xpbr", {"--search=mbr", "--search", "xpbr"}, {}},
  };
  const fs::path image = Make(kTwoPrimary, "zeroed.img");
  test::WriteImageSector(image, 0, test::SectorBytes{});
  const std::string md5 = Md5(image);
  // Without a table the geometry cannot be guessed from the image: it is given.
  const std::string disk = "80=" + image.string() + ",chs=6/255/63";
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--disk", disk, "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = List(args);
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    std::vector<std::string> finds;
    for (const std::string& line : Flatten(r.out))
      if (line.rfind("find ", 0) == 0) finds.push_back(line);
    EXPECT_EQ(finds, c.finds) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\"mbr_signature\": false"), std::string::npos) << r.out;
    EXPECT_EQ(Md5(image), md5) << c.name;
  }
  // The same finds in the text list, where and in which search.
  const auto text = List({"--disk", disk, "--search", "br"});
  EXPECT_NE(text.out.find("Search br: 2 found\n  Found at head: 1  cyl: 0  sec: 1  (LBA 63)\n"),
            std::string::npos)
      << text.out;
}

TEST_F(NeramondListTest, ADisketteIsListedByItsBootSector) {
  const fs::path floppy = dir.path() / "fd.img";
  ASSERT_EQ(RunTool("mkfs.fat", {"-C", "-n", "FLOPPY", floppy.string(), "1440"}).exitCode, 0);
  const auto r = List({"--floppy", "A=" + floppy.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"Disk 00h: ", "Geometry: 80 cylinders, 2 heads, 18 sectors per track",
                           "Boot sector of the diskette:\n  OEM name:            mkfs.fat\n",
                           "  Volume label:        FLOPPY\n", "  Media byte:          F0h\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing from\n" << r.out;
  EXPECT_EQ(r.out.find("Partition 1"), std::string::npos) << r.out;
}

TEST_F(NeramondListTest, ProblemsAreOneLineOnStandardErrorAndExit255) {
  const fs::path image = Make(kTwoPrimary, "hd.img");
  const struct {
    std::vector<std::string> args;
    std::string named;  // what the line must name
  } cases[] = {
      {{"--disk", "80=" + (dir.path() / "missing.img").string()}, "missing.img"},
      {{"--disk", "80=" + image.string(), "--bogus"}, "--bogus"},
      {{"--disk", "80=" + image.string(), "--search", "everything"}, "everything"},
      {{"--disk", "80=" + image.string(), "--format=xml"}, "xml"},
      {{}, "--list needs a disk"},
  };
  for (const auto& c : cases) {
    const auto r = List(c.args);
    EXPECT_EQ(r.exitCode, 255) << c.named;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("neramond: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qmx
