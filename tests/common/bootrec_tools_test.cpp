// The boot record formats against images made by the real disk tools:
// sfdisk (fdisk), mkfs.fat and fsck.fat (dosfstools), mformat and minfo
// (mtools). Each test skips when a tool it needs is missing.
#include <gtest/gtest.h>

#include <sstream>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "layout/sector.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"

namespace qmx::common {
namespace {

using namespace layout;  // the boot sector layouts these tests build sectors from

using test::SectorBytes;

#define SKIP_WITHOUT(tool) \
  if (test::FindTool(tool).empty()) GTEST_SKIP() << tool " is not installed"

// sfdisk's geometry for image files, which the partition entries' C/H/S use.
constexpr int kHeads = 255;
constexpr int kSectorsPerTrack = 63;

// Stands in for the programs' ActiveBootSectorPasses: reads the entry's first
// sector from the image at its C/H/S address and applies the rule set's test.
ActiveBootSectorCheck ReadFromImage(const std::filesystem::path& image,
                                    const BootRecordRules& rules) {
  return [image, rules](const PartitionEntry& e) {
    const uint64_t lba =
        (uint64_t{CylinderOf(e.startCylSec)} * kHeads + e.startHead) * kSectorsPerTrack +
        SectorOf(e.startCylSec) - 1;
    EXPECT_EQ(lba, e.rba) << "C/H/S and sector number of the entry disagree";
    return PassesBootSectorTest(test::ReadImageSector(image, lba), rules);
  };
}

TEST(BootRecordToolsTest, SfdiskAndMkfsFatDiskIsValidUnderBothRuleSets) {
  SKIP_WITHOUT("sfdisk");
  SKIP_WITHOUT("mkfs.fat");
  test::TempDir dir;
  const auto disk = dir.path() / "disk.img";
  std::string error;
  ASSERT_TRUE(test::MakeFatPartitionDisk(disk, error)) << error;

  const auto scanner = BootRecordRules::ForScanner();
  // 32 MiB with 255 heads and 63 sectors per track: 4 whole cylinders.
  const auto repair = BootRecordRules::ForRepair(DiskGeometry{kHeads - 1, 4, kSectorsPerTrack});
  SectorBytes mbr = test::ReadImageSector(disk, 0);
  const PartitionEntry entry = ReadPartitionEntry(mbr, 0);
  EXPECT_EQ(entry.status, 0x80);
  EXPECT_EQ(entry.type, 0x06);
  EXPECT_EQ(entry.rba, test::kTestPartitionStart);
  EXPECT_EQ(entry.total, test::kTestPartitionSectors);
  EXPECT_TRUE(IsPlausiblePartitionEntry(entry));
  EXPECT_TRUE(IsValidMbr(mbr, scanner, ReadFromImage(disk, scanner)));
  EXPECT_TRUE(IsValidMbr(mbr, repair, ReadFromImage(disk, repair)));

  // Still valid once our code is in it.
  BuildCleanMbr(mbr, mbr);
  EXPECT_TRUE(IsValidMbr(mbr, scanner, ReadFromImage(disk, scanner)));

  // The partition's boot sector as mkfs.fat wrote it.
  const SectorBytes boot = test::ReadImageSector(disk, test::kTestPartitionStart);
  EXPECT_TRUE(IsDosBootSector(boot));
  EXPECT_TRUE(IsHardDiskBootSector(boot));
  const BiosParameterBlock bpb = ReadBiosParameterBlock(boot);
  EXPECT_EQ(bpb.bytesPerSector, layout::kSectorSize);
  EXPECT_EQ(bpb.sectorsPerCluster, 4);
  EXPECT_EQ(bpb.mediaDescriptor, 0xF8);
  // mkfs.fat rounds the size down to whole tracks of its own geometry.
  const uint32_t total = uint32_t{bpb.totalSectors} + bpb.totalSectorsLarge;
  EXPECT_LE(total, test::kTestPartitionSectors);
  EXPECT_GT(total, test::kTestPartitionSectors - 64);

  // Without a boot sector on the partition the record is not valid.
  test::WriteImageSector(disk, test::kTestPartitionStart, SectorBytes{});
  EXPECT_FALSE(IsValidMbr(mbr, scanner, ReadFromImage(disk, scanner)));
  EXPECT_FALSE(IsValidMbr(mbr, repair, ReadFromImage(disk, repair)));
}

TEST(BootRecordToolsTest, ParameterBlockAsMkfsFatAndMformatWriteIt) {
  SKIP_WITHOUT("mkfs.fat");
  SKIP_WITHOUT("mformat");
  SKIP_WITHOUT("minfo");
  test::TempDir dir;
  {
    SCOPED_TRACE("mkfs.fat with every field chosen");
    const auto image = dir.path() / "mkfs.img";
    // -a: no rounding of the reserved area and root directory to clusters.
    const auto r =
        test::RunTool("mkfs.fat", {"-a", "-C",   "-S", "1024", "-s",           "8",    "-R", "6",
                                   "-f", "1",    "-r", "128",  "-M",           "0xF9", "-h", "77",
                                   "-g", "7/27", "-F", "12",   image.string(), "20480"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const SectorBytes boot = test::ReadImageSector(image, 0);
    const BiosParameterBlock b = ReadBiosParameterBlock(boot);
    EXPECT_EQ(b.bytesPerSector, 1024);
    EXPECT_EQ(b.sectorsPerCluster, 8);
    EXPECT_EQ(b.reservedSectors, 6);
    EXPECT_EQ(b.fatCount, 1);
    EXPECT_EQ(b.rootEntries, 128);
    EXPECT_EQ(b.totalSectors, 20480);  // 20 MiB in 1024-byte sectors
    EXPECT_EQ(b.totalSectorsLarge, 0u);
    EXPECT_EQ(b.mediaDescriptor, 0xF9);
    const auto info = test::RunTool("minfo", {"-i", image.string(), "::"});
    EXPECT_NE(info.out.find("sectors per fat: " + std::to_string(b.sectorsPerFat) + "\n"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(b.sectorsPerTrack, 27);
    EXPECT_EQ(b.heads, 7);
    EXPECT_EQ(b.hiddenSectors, 77u);
    EXPECT_TRUE(IsDosBootSector(boot));
    EXPECT_FALSE(IsHardDiskBootSector(boot)) << "one FAT, media F9h";
  }
  {
    SCOPED_TRACE("mformat 1.44 MB diskette");
    const auto image = dir.path() / "mformat.img";
    const auto r = test::RunTool("mformat", {"-C", "-f", "1440", "-i", image.string(), "::"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const SectorBytes boot = test::ReadImageSector(image, 0);
    EXPECT_EQ(ReadBiosParameterBlock(boot),
              (BiosParameterBlock{512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0}));
    EXPECT_TRUE(IsDosBootSector(boot));
    EXPECT_FALSE(IsHardDiskBootSector(boot));
  }
}

TEST(BootRecordToolsTest, RebuiltMbrKeepsWhatSfdiskSees) {
  SKIP_WITHOUT("sfdisk");
  test::TempDir dir;
  const auto disk = dir.path() / "disk.img";
  test::MakeZeroImage(disk, 64u << 20);
  const auto made = test::RunTool("sfdisk", {"--quiet", disk.string()},
                                  "label: dos\nlabel-id: 0x5eedc0de\n"
                                  "start=2048, size=20480, type=6, bootable\n"
                                  "start=22528, size=40960, type=83\n"
                                  "start=63488, type=5\n"
                                  "start=65536, size=8192, type=b\n");
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto before = test::RunTool("sfdisk", {"--dump", disk.string()});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  ASSERT_NE(before.out.find("label-id: 0x5eedc0de"), std::string::npos) << before.out;

  SectorBytes mbr = test::ReadImageSector(disk, 0);
  const SectorBytes old = mbr;
  BuildCleanMbr(mbr, mbr);
  test::WriteImageSector(disk, 0, mbr);
  ASSERT_NE(mbr, old) << "sfdisk's own boot code area is zero, ours is not";

  const auto after = test::RunTool("sfdisk", {"--dump", disk.string()});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_TRUE(std::equal(mbr.begin(), mbr.begin() + 440, CleanMbrImage().begin()));
}

// What fsck.fat -n reports beyond its banner, its summary and one remark it
// makes about every FAT12/16 boot sector without the extended boot signature
// 29h at offset 38: such a sector has no volume label field, and fsck.fat 4.2
// then calls the empty label invalid. Our diskette boot sector has code where
// that field would be, as DOS boot sectors before the extended signature had.
std::vector<std::string> FsckFindings(const std::filesystem::path& image, std::string& summary) {
  const auto r = test::RunTool("fsck.fat", {"-n", image.string()});
  std::vector<std::string> findings;
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged.")
      continue;
    if (line.rfind(image.string() + ": ", 0) == 0) {
      summary = line.substr(image.string().size() + 2);
      continue;
    }
    if (line == "Label '' stored in boot sector is not valid." ||
        line == "  Auto-removing label from boot sector.")
      continue;
    findings.push_back(line);
  }
  if (r.exitCode != 0 && r.exitCode != 1)
    findings.push_back("exit code " + std::to_string(r.exitCode));
  return findings;
}

TEST(BootRecordToolsTest, RebuiltDisketteBootSectorPassesFsckAndMinfo) {
  SKIP_WITHOUT("mkfs.fat");
  SKIP_WITHOUT("fsck.fat");
  SKIP_WITHOUT("minfo");
  SKIP_WITHOUT("mcopy");
  SKIP_WITHOUT("mdir");
  test::TempDir dir;
  const auto diskette = dir.path() / "diskette.img";
  auto r = test::RunTool("mkfs.fat", {"-C", diskette.string(), "1440"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto file = dir.Write("KEEP.TXT", "still here\r\n");
  r = test::RunTool("mcopy", {"-i", diskette.string(), file.string(), "::KEEP.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const SectorBytes old = test::ReadImageSector(diskette, 0);
  SectorBytes rebuilt{};
  BuildFloppyBootSector(std::span<const uint8_t, kBpbSize>(old.data() + kBpbOffset, kBpbSize),
                        rebuilt);
  test::WriteImageSector(diskette, 0, rebuilt);

  std::string summary;
  EXPECT_EQ(FsckFindings(diskette, summary), std::vector<std::string>{});
  EXPECT_EQ(summary, "1 files, 1/2847 clusters");
  r = test::RunTool("minfo", {"-i", diskette.string(), "::"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("banner:\"IBM QMX \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("small size: 2880 sectors"), std::string::npos) << r.out;
  r = test::RunTool("mdir", {"-i", diskette.string(), "::"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("KEEP     TXT"), std::string::npos) << r.out;

  // The image's own 360 KB block on this 1.44 MB diskette is what the rebuild
  // must replace; fsck.fat finds the file system broken with it.
  SectorBytes bare;
  std::copy(FloppyBootImage().begin(), FloppyBootImage().end(), bare.begin());
  test::WriteImageSector(diskette, 0, bare);
  EXPECT_NE(FsckFindings(diskette, summary), std::vector<std::string>{});
}

TEST(BootRecordToolsTest, FsckRemarksOnEveryBootSectorWithoutExtendedSignature) {
  // The control for the remark FsckFindings leaves out: mkfs.fat's own
  // sector draws it too once its extended signature is cleared.
  SKIP_WITHOUT("mkfs.fat");
  SKIP_WITHOUT("fsck.fat");
  test::TempDir dir;
  const auto diskette = dir.path() / "diskette.img";
  auto r = test::RunTool("mkfs.fat", {"-C", diskette.string(), "1440"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = test::RunTool("fsck.fat", {"-n", diskette.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  SectorBytes boot = test::ReadImageSector(diskette, 0);
  ASSERT_EQ(boot[38], 0x29);
  boot[38] = 0;
  test::WriteImageSector(diskette, 0, boot);
  r = test::RunTool("fsck.fat", {"-n", diskette.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Label '' stored in boot sector is not valid."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qmx::common
