// The sector tools on a disk made by sfdisk and mkfs.fat, checked with the
// tools people use: dd reads what "Copy sector to file" wrote and what
// "Write file to sector" put on the disk, xxd shows the editor's saved byte,
// fsck.fat notices a zeroed FAT sector, and qmx-undo puts every write back.
#include <gtest/gtest.h>

#include <filesystem>

#include "action_rig.h"
#include "layout/sector.h"
#include "repair/sector.h"
#include "support/boot_fixtures.h"
#include "support/process.h"

namespace qmx::repair {
namespace {

using test::ActionRig;
using test::FindTool;
using test::ProgramOptions;
using test::RunTool;
namespace fs = std::filesystem;

const std::string kUndo = QMX_UNDO;

class RealToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "dd", "xxd", "fsck.fat"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    const fs::path made = work.path() / "made.img";
    std::string error;
    ASSERT_TRUE(test::MakeFatPartitionDisk(made, error)) << error;
    original = test::ReadHostFile(made);
    ProgramOptions o;
    o.image = original;
    o.journal = true;
    p = std::make_unique<ActionRig>(std::move(o));
    image = p->dir.path() / "hd.img";
  }

  // The location keys of a sector by its number, as the program's geometry counts.
  std::string LocationKeys(uint32_t lba) const {
    const common::DiskGeometry& g = p->R().repairGeometry;
    const uint32_t perCylinder = uint32_t(g.maxHead + 1) * uint32_t(g.sectorsPerTrack);
    const uint32_t cylinder = lba / perCylinder,
                   head = lba % perCylinder / uint32_t(g.sectorsPerTrack),
                   sector = lba % uint32_t(g.sectorsPerTrack) + 1;
    return std::to_string(head) + "\r" + std::to_string(cylinder) + "\r" + std::to_string(sector) +
           "\r";
  }
  // dd's copy of one sector of the image.
  std::string Dd(uint32_t lba) {
    const fs::path out = work.path() / "dd.bin";
    const auto r = RunTool("dd", {"if=" + image.string(), "of=" + out.string(), "bs=512",
                                  "skip=" + std::to_string(lba), "count=1", "status=none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return test::ReadHostFile(out);
  }
  // fsck.fat -n on the partition, taken out of the image (fsck.fat reads no partition tables).
  test::ProcessResult Fsck() {
    const fs::path part = work.path() / "part.img";
    RunTool("dd", {"if=" + image.string(), "of=" + part.string(), "bs=512",
                   "skip=" + std::to_string(test::kTestPartitionStart),
                   "count=" + std::to_string(test::kTestPartitionSectors), "status=none"});
    return RunTool("fsck.fat", {"-n", part.string()});
  }
  test::ProcessResult Undo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kUndo};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv);
  }
  fs::path CDrive() const { return p->rig->dir.path() / "c"; }

  test::TempDir work;
  std::string original;
  std::unique_ptr<ActionRig> p;
  fs::path image;
};

TEST_F(RealToolsTest, TheDiskIsSfdisksWithItsGeometry) {
  EXPECT_EQ(p->R().repairGeometry.maxHead, 254);
  EXPECT_EQ(p->R().repairGeometry.sectorsPerTrack, 63);
}

TEST_F(RealToolsTest, CopySectorToFileGivesWhatDdReads) {
  // The boot sector, a FAT sector, and one on another cylinder and head.
  bool first = true;
  for (uint32_t lba : {63u, 67u, 16065u + 63u * 7u + 12u}) {
    SCOPED_TRACE(lba);
    p->Type(LocationKeys(lba)).Type("c:\\sector.bin\r");
    if (!first) p->Type("y");  // the last one is replaced
    first = false;
    ASSERT_TRUE(p->Do([&] { CopySectorToFile(p->R()); }));
    EXPECT_EQ(test::ReadHostFile(CDrive() / "SECTOR.BIN"), Dd(lba));
    EXPECT_EQ(Dd(lba).size(), 512u);
  }
  EXPECT_EQ(test::ReadHostFile(image), original);
  EXPECT_FALSE(fs::exists(image.string() + ".qmxundo"));  // nothing was written
}

TEST_F(RealToolsTest, WriteFileToSectorPutsTheFilesBytesWhereDdFindsThem) {
  std::string bytes(layout::kSectorSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 13 + 5);
  p->rig->dir.Write("c/Payload.Bin", bytes);
  const uint32_t lba = 16065u * 1 + 63u * 3 + 40;  // a data sector of the partition
  p->Type("y").Type("c\r").Type("\r").Type(LocationKeys(lba));
  ASSERT_TRUE(p->Do([&] { WriteFileToSector(p->R()); }));
  EXPECT_EQ(Dd(lba), bytes);
  std::string expected = original;
  expected.replace(size_t(lba) * layout::kSectorSize, layout::kSectorSize, bytes);
  EXPECT_EQ(test::ReadHostFile(image), expected);

  const auto list = Undo({"list", image.string() + ".qmxundo"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("1 record"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("LBA " + std::to_string(lba)), std::string::npos) << list.out;
  const auto restore = Undo({"restore", image.string() + ".qmxundo", "all"});
  EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  EXPECT_EQ(test::ReadHostFile(image), original);
}

TEST_F(RealToolsTest, AZeroedFatCopyIsFoundByFsckAndUndone) {
  const auto clean = Fsck();
  ASSERT_EQ(clean.exitCode, 0) << clean.out;
  // The second FAT starts after the reserved sectors and the first FAT.
  const uint8_t* boot = reinterpret_cast<const uint8_t*>(original.data()) +
                        test::kTestPartitionStart * layout::kSectorSize;
  const uint32_t reserved = boot[14] | boot[15] << 8;  // BPB: reserved sectors
  const uint32_t perFat = boot[22] | boot[23] << 8;    // BPB: sectors per FAT
  const uint32_t secondFat = test::kTestPartitionStart + reserved + perFat;
  p->Type(LocationKeys(secondFat)).Type("y");
  ASSERT_TRUE(p->Do([&] { ZeroOutSector(p->R()); }));
  EXPECT_EQ(Dd(secondFat), std::string(layout::kSectorSize, '\0'));
  const auto damaged = Fsck();
  EXPECT_EQ(damaged.exitCode, 1) << damaged.out;
  EXPECT_NE(damaged.out.find("FATs differ"), std::string::npos) << damaged.out;

  const auto restore = Undo({"restore", image.string() + ".qmxundo", "all"});
  EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  const auto again = Fsck();
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(test::ReadHostFile(image), original);
}

TEST_F(RealToolsTest, TheEditorsSavedByteIsWhatXxdShows) {
  // Byte 3 of the boot sector, the "m" of mkfs.fat's name, becomes 4Dh ("M").
  const uint32_t lba = test::kTestPartitionStart;
  ASSERT_EQ(original[lba * layout::kSectorSize + 3], 'm');
  p->Type(LocationKeys(lba));
  for (int i = 0; i < 6; ++i)
    p->Press(pc::key::Right);
  p->Type("4d").Press(pc::key::Escape).Type("y");
  ASSERT_TRUE(p->Do([&] { EditSector(p->R()); }));
  const auto xxd = RunTool("xxd", {"-p", "-s", std::to_string(lba * layout::kSectorSize + 2), "-l",
                                   "3", image.string()});
  EXPECT_EQ(xxd.out, "904d6b\n");
  std::string expected = original;
  expected[lba * layout::kSectorSize + 3] = 'M';
  EXPECT_EQ(test::ReadHostFile(image), expected);
  const auto restore = Undo({"restore", image.string() + ".qmxundo", "1"});
  EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  EXPECT_EQ(test::ReadHostFile(image), original);
}

}  // namespace
}  // namespace qmx::repair
