// Real boot loaders from the Debian packages installed here, put where they
// belong on a disk or diskette image. The boot check may call one suspicious
// (syslinux's master boot records set up their stack as some boot viruses
// do), so the table records which habit fires on which loader; whatever it
// says, `torvain -E -P` must leave every image byte for byte as it was. A
// virus record planted into a loader is still cleaned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/bootcode.h"
#include "layout/bootsector.h"
#include "scanner/engine/bootscan.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using scan::BootCodeHabit;
using test::FindTool;
using test::SectorBytes;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;

struct Loader {
  const char* name;
  // A master boot record's code, copied over the first bytes of a partitioned
  // disk's sector 0 as its installers do ("" for the cases below).
  const char* mbrFile;
  // Otherwise a tool that writes its own boot record into the image: on the
  // partitioned disk when `disk`, else on a fresh 1.44 MB diskette image.
  const char* tool;
  std::vector<std::string> toolArgs;  // "@" stands for the image
  bool disk;
  BootCodeHabit habit;  // the first the boot check finds, None for a clean record
};

std::ostream& operator<<(std::ostream& out, const Loader& l) {
  return out << l.name;
}

const std::string kSyslinux = "/usr/lib/syslinux/mbr/";

const Loader kLoaders[] = {
    {"syslinux_mbr", "/usr/lib/syslinux/mbr/mbr.bin", "", {}, true, BootCodeHabit::StackAt7C00},
    {"syslinux_altmbr",
     "/usr/lib/syslinux/mbr/altmbr.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_gptmbr",
     "/usr/lib/syslinux/mbr/gptmbr.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_mbr_c",
     "/usr/lib/syslinux/mbr/extra/mbr_c.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_mbr_f",
     "/usr/lib/syslinux/mbr/extra/mbr_f.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_altmbr_c",
     "/usr/lib/syslinux/mbr/extra/altmbr_c.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_altmbr_f",
     "/usr/lib/syslinux/mbr/extra/altmbr_f.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_gptmbr_c",
     "/usr/lib/syslinux/mbr/extra/gptmbr_c.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"syslinux_gptmbr_f",
     "/usr/lib/syslinux/mbr/extra/gptmbr_f.bin",
     "",
     {},
     true,
     BootCodeHabit::StackAt7C00},
    {"grub_boot_img", "/usr/lib/grub/i386-pc/boot.img", "", {}, true, BootCodeHabit::None},
    {"mbr_package_file", "/usr/lib/mbr/mbr.bin", "", {}, true, BootCodeHabit::None},
    {"mbr_package_install_mbr", "", "install-mbr", {"--force", "@"}, true, BootCodeHabit::None},
    {"mkfs_fat_diskette", "", "mkfs.fat", {"-C", "@", "1440"}, false, BootCodeHabit::None},
    {"mformat_diskette",
     "",
     "mformat",
     {"-C", "-f", "1440", "-i", "@", "::"},
     false,
     BootCodeHabit::None},
};

class RealBootLoaderTest : public ::testing::TestWithParam<Loader> {
 protected:
  // The image with the loader in place, or "" with `skip` saying what is missing.
  fs::path Install(const Loader& l, std::string& skip) {
    const fs::path image = dir.path() / (l.disk ? "hd.img" : "fd.img");
    if (l.disk) {
      for (const char* tool : {"sfdisk", "mkfs.fat"})
        if (FindTool(tool).empty()) skip = std::string(tool) + " is not installed";
      if (!skip.empty()) return {};
      std::string error;
      EXPECT_TRUE(test::MakeFatPartitionDisk(image, error)) << error;
    }
    if (*l.mbrFile) {
      if (!fs::exists(l.mbrFile)) skip = std::string(l.mbrFile) + " is not installed";
      if (!skip.empty()) return {};
      const std::string code = test::ReadHostFile(l.mbrFile);
      // Only the code: the disk keeps its signature and partition table.
      SectorBytes mbr = test::ReadImageSector(image, 0);
      std::copy_n(code.begin(), std::min(code.size(), layout::kDiskSignatureOffset), mbr.begin());
      test::WriteImageSector(image, 0, mbr);
      return image;
    }
    if (FindTool(l.tool).empty()) {
      skip = std::string(l.tool) + " is not installed";
      return {};
    }
    std::vector<std::string> args = l.toolArgs;
    std::replace(args.begin(), args.end(), std::string("@"), image.string());
    const auto r = test::RunTool(l.tool, args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return image;
  }
  test::ProcessResult Torvain(const Loader& l, const fs::path& image) {
    const std::string letter = l.disk ? "C:" : "A:";
    const std::string option = l.disk ? "--disk" : "--floppy";
    const std::string target = (l.disk ? "80=" : "A=") + image.string();
    return test::RunProcess({kTorvain, option, target, "-E", "-P", letter}, dir.path().string());
  }
  TempDir dir;
};

TEST_P(RealBootLoaderTest, ReportedAsTheCheckSeesItAndNeverRewritten) {
  const Loader& l = GetParam();
  std::string skip;
  const fs::path image = Install(l, skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(image.empty());
  const SectorBytes boot = test::ReadImageSector(image, 0);
  EXPECT_EQ(scan::FindBootCodeHabit(boot), l.habit);

  const std::string before = test::ReadHostFile(image);
  const auto r = Torvain(l, image);
  const bool suspicious = l.habit != BootCodeHabit::None;
  EXPECT_EQ(r.out.find(" Scanning MBR/BR for viruses . . .        SUSPICIOUS\n   A known boot "
                       "loader may look like this.\n Virus is NOT removed: only a known virus is "
                       "removed unattended.\n") != std::string::npos,
            suspicious)
      << r.out << r.err;
  EXPECT_EQ(r.out.find(" Scanning MBR/BR for viruses . . .        OK\n") != std::string::npos,
            !suspicious)
      << r.out;
  EXPECT_EQ(r.exitCode, suspicious ? 1 : 0) << r.out;
  EXPECT_EQ(test::ReadHostFile(image), before);
  EXPECT_FALSE(fs::exists(image.string() + ".qmxundo"));
}

INSTANTIATE_TEST_SUITE_P(Installed, RealBootLoaderTest, ::testing::ValuesIn(kLoaders),
                         [](const auto& info) { return std::string(info.param.name); });

// A virus record inside a real loader is named exactly, so -E cleans it even
// unattended: the code becomes ours and the partition table stays.
TEST(PlantedInALoaderTest, AVirusRecordPlantedInALoaderIsStillRewritten) {
  const std::string file = kSyslinux + "mbr.bin";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";
  for (const char* tool : {"sfdisk", "mkfs.fat"})
    if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const fs::path image = dir.path() / "hd.img";
  std::string error;
  ASSERT_TRUE(test::MakeFatPartitionDisk(image, error)) << error;
  SectorBytes mbr = test::ReadImageSector(image, 0);
  const std::string code = test::ReadHostFile(file);
  std::copy_n(code.begin(), std::min(code.size(), layout::kDiskSignatureOffset), mbr.begin());
  std::copy(test::kEicarRecord.begin(), test::kEicarRecord.end(), mbr.begin() + 0x100);
  test::WriteImageSector(image, 0, mbr);

  const auto r = test::RunProcess({kTorvain, "--disk", "80=" + image.string(), "-E", "-P", "C:"},
                                  dir.path().string());
  EXPECT_NE(r.out.find(" INFECTED\n   EICAR-Test    found.\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find(" Virus is removed.\n"), std::string::npos) << r.out;
  const SectorBytes cleaned = test::ReadImageSector(image, 0);
  const auto clean = common::CleanMbrImage().first(layout::kDiskSignatureOffset);
  EXPECT_TRUE(std::equal(clean.begin(), clean.end(), cleaned.begin()));
  EXPECT_TRUE(std::equal(mbr.begin() + layout::kDiskSignatureOffset, mbr.end(),
                         cleaned.begin() + layout::kDiskSignatureOffset));
}

}  // namespace
}  // namespace qmx
