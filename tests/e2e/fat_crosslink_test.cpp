// Diskette images whose tables were damaged on purpose after mkfs.fat and
// mtools made them: -E on a file whose chain runs into another file's or a
// directory's frees nothing that other one needs, a FAT sector that cannot
// be written leaves the image as it was, and directories that many entries
// share are walked once, in bounded time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunTool;

const std::string kTorvain = QMX_TORVAIN;

uint32_t Le16(const std::string& bytes, size_t at) {
  return uint8_t(bytes[at]) | (uint32_t(uint8_t(bytes[at + 1])) << 8);
}

// A FAT12 image's bytes, read and changed where the boot sector says its parts lie.
struct Fat12Image {
  std::string bytes;
  uint32_t Sector(uint32_t n) const { return n * 512; }
  uint32_t Reserved() const { return Le16(bytes, 14); }
  uint32_t Fats() const { return uint8_t(bytes[16]); }
  uint32_t FatSectors() const { return Le16(bytes, 22); }
  uint32_t RootSector() const { return Reserved() + Fats() * FatSectors(); }
  uint32_t DataSector() const { return RootSector() + Le16(bytes, 17) * 32 / 512; }
  uint32_t PerCluster() const { return uint8_t(bytes[13]); }
  size_t ClusterOffset(uint32_t cluster) const {
    return Sector(DataSector() + (cluster - 2) * PerCluster());
  }
  // The first cluster of a root entry by its stored 11-byte name.
  uint32_t FirstCluster(const std::string& name11) const {
    for (size_t at = Sector(RootSector()); at < Sector(DataSector()); at += 32)
      if (bytes.compare(at, 11, name11) == 0) return Le16(bytes, at + 26);
    ADD_FAILURE() << name11 << " is not in the root";
    return 0;
  }
  // Sets a cluster's table entry in every copy of the FAT.
  void SetNext(uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < Fats(); ++copy) {
      const size_t at = Sector(Reserved() + copy * FatSectors()) + cluster + cluster / 2;
      uint32_t pair = Le16(bytes, at);
      pair = (cluster & 1) ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0xFFF);
      bytes[at] = char(pair & 0xFF);
      bytes[at + 1] = char(pair >> 8);
    }
  }
  // A directory entry written at byte `at`.
  void PutEntry(size_t at, const std::string& name11, uint8_t attribute, uint32_t cluster) {
    bytes.replace(at, 32, std::string(32, '\0'));
    bytes.replace(at, 11, name11);
    bytes[at + 11] = char(attribute);
    bytes[at + 26] = char(cluster & 0xFF);
    bytes[at + 27] = char(cluster >> 8);
  }
};

class FatCrossLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdir", "mtype"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    eicar = dir.Write("eicar.com", test::kEicarFile);
    std::string text;
    for (int i = 0; i < 120; ++i)
      text += "line " + std::to_string(i) + " of a file that another one must not take\n";
    data = dir.Write("data.txt", text);
  }
  void Tool(const std::string& tool, const std::vector<std::string>& args) {
    const auto r = RunTool(tool, args);
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
  }
  // A 1.44 MB diskette of one-sector clusters: VIRUS.COM (68 bytes, one
  // cluster), DATA.TXT (several clusters) and SUB holding INNER.TXT.
  std::string Diskette() {
    const std::string i = (dir.path() / "disk.img").string();
    Tool("mkfs.fat", {"-C", "-F", "12", "-s", "1", i, "1440"});
    Tool("mcopy", {"-i", i, eicar.string(), "::VIRUS.COM"});
    Tool("mcopy", {"-i", i, data.string(), "::DATA.TXT"});
    Tool("mmd", {"-i", i, "::SUB"});
    Tool("mcopy", {"-i", i, data.string(), "::SUB/INNER.TXT"});
    return i;
  }
  Fat12Image Read(const std::string& image) { return {test::ReadHostFile(image)}; }
  void Write(const std::string& image, const Fat12Image& fat) {
    std::ofstream(image, std::ios::binary | std::ios::trunc) << fat.bytes;
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    // A walk that does not end is cut off after a minute, and fails.
    return test::RunProcess(args, dir.path().string(), {}, 60);
  }
  test::TempDir dir;
  fs::path eicar, data;
};

TEST_F(FatCrossLinkTest, EraseNeverFreesAClusterAnotherChainReaches) {
  struct Row {
    const char* into;  // the root entry VIRUS.COM's one cluster is made to lead into
    const char* named;
  };
  for (const Row& row : {Row{"DATA    TXT", "\\DATA.TXT"}, Row{"SUB        ", "\\SUB"}}) {
    SCOPED_TRACE(row.named);
    const std::string i = Diskette();
    Fat12Image fat = Read(i);
    fat.SetNext(fat.FirstCluster("VIRUS   COM"), fat.FirstCluster(row.into));
    Write(i, fat);
    const std::string dataBefore = RunTool("mtype", {"-i", i, "::DATA.TXT"}).out;
    const std::string subBefore = RunTool("mdir", {"-/", "-a", "-i", i, "::SUB"}).out;
    const std::string innerBefore = RunTool("mtype", {"-i", i, "::SUB/INNER.TXT"}).out;
    ASSERT_EQ(dataBefore, test::ReadHostFile(data));

    const auto r = Torvain({"--floppy", "A=" + i, "-E", "-P", "A:"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("   Deleted, its directory entry only: its chain of "
                                     "clusters is shared with ") +
                         row.named + ", so none of its clusters was freed.\n"),
              std::string::npos)
        << r.out;
    const std::string root = RunTool("mdir", {"-/", "-a", "-i", i, "::"}).out;
    EXPECT_EQ(root.find("VIRUS"), std::string::npos) << root;
    EXPECT_EQ(RunTool("mtype", {"-i", i, "::DATA.TXT"}).out, dataBefore);
    EXPECT_EQ(RunTool("mdir", {"-/", "-a", "-i", i, "::SUB"}).out, subBefore);
    EXPECT_EQ(RunTool("mtype", {"-i", i, "::SUB/INNER.TXT"}).out, innerBefore);
    fs::remove(i);
    fs::remove(i + ".qmxundo");
  }
}

TEST_F(FatCrossLinkTest, AFatSectorThatCannotBeWrittenLeavesTheFileAndTheImageAsTheyWere) {
  const std::string i = Diskette();
  const Fat12Image fat = Read(i);
  // Both copies hold VIRUS.COM's entry in their first sector: the first copy
  // failing writes nothing, the second failing after the first was written
  // must have the first put back.
  for (uint32_t bad : {fat.Reserved(), fat.Reserved() + fat.FatSectors()}) {
    SCOPED_TRACE(bad);
    Write(i, fat);
    fs::remove(i + ".qmxundo");
    const auto r =
        Torvain({"--floppy", "A=" + i + ",bad=" + std::to_string(bad) + ":04", "-E", "-P", "A:"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("   NOT deleted: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("   Deleted"), std::string::npos) << r.out;
    EXPECT_TRUE(test::ReadHostFile(i) == fat.bytes) << "the image changed";
    EXPECT_EQ(RunTool("mtype", {"-i", i, "::VIRUS.COM"}).out, test::kEicarFile);
  }
}

// A 1.44 MB diskette whose directory D0 holds 14 subdirectories that are all
// the same directory, which holds 14 that are all the next one, 13 deep:
// 14^12 paths through 13 directory clusters.
TEST_F(FatCrossLinkTest, ADirectoryManyEntriesShareIsWalkedOnceInBoundedTime) {
  const std::string i = (dir.path() / "dag.img").string();
  Tool("mkfs.fat", {"-C", "-F", "12", "-s", "1", i, "1440"});
  Tool("mmd", {"-i", i, "::D0"});
  Fat12Image fat = Read(i);
  const uint32_t first = fat.FirstCluster("D0         ");
  constexpr uint32_t kLevels = 13;
  for (uint32_t level = 0; level < kLevels; ++level) {
    const uint32_t cluster = first + level;
    const size_t at = fat.ClusterOffset(cluster);
    fat.bytes.replace(at, 512, std::string(512, '\0'));
    fat.PutEntry(at, ".          ", 0x10, cluster);
    fat.PutEntry(at + 32, "..         ", 0x10, level == 0 ? 0 : cluster - 1);
    for (uint32_t k = 0; k < 14 && level + 1 < kLevels; ++k) {
      const std::string name = "N" + std::to_string(10 + k) + "        ";
      fat.PutEntry(at + 64 + 32 * k, name, 0x10, cluster + 1);
    }
    fat.SetNext(cluster, 0xFFF);
  }
  Write(i, fat);

  const auto r = Torvain({"--floppy", "A=" + i, "-P", "A:"});
  EXPECT_EQ(r.exitCode, 3) << r.out.substr(0, 4000) << r.err;
  const size_t said =
      r.out.find("Cross-linked directory, walked already as A:\\D0\\N10: not entered again.");
  ASSERT_NE(said, std::string::npos) << r.out.substr(0, 4000);
  EXPECT_LT(r.out.find(" A:\\D0\\N11\\ "), said) << r.out.substr(0, 4000);
  // One line for each directory met again (the 12 below D0), and no more.
  size_t lines = 0;
  for (size_t at = r.out.find("Cross-linked"); at != std::string::npos;
       at = r.out.find("Cross-linked", at + 1))
    ++lines;
  EXPECT_EQ(lines, kLevels - 1) << r.out.substr(0, 4000);
  EXPECT_LT(r.out.size(), 20000u);
}

}  // namespace
}  // namespace qmx
