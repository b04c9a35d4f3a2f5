// Disks kept as emulator images (VHD, QCOW2, VMDK), made by qemu-img from
// one infected raw disk: each is read as the raw disk would be, as --disk
// and when met in a walk, and is never written; what the libraries cannot
// read alone is refused with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;

const std::string kTorvain = QMX_TORVAIN;
const std::string kConvert = "convert with qemu-img convert -O raw IN OUT.img";

class EmulatorImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"qemu-img", "sfdisk", "mkfs.fat", "mcopy", "truncate", "zip"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    MakeRawDisk();
  }
  void Tool(const std::string& tool, const std::vector<std::string>& args,
            const std::string& input = "") {
    const auto r = test::RunTool(tool, args, input);
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    return test::RunProcess(args, dir.path().string());
  }
  void MakeRawDisk() {
    std::string error;
    ASSERT_TRUE(test::MakeInfectedModernDisk(raw, error)) << error;
  }
  test::TempDir dir;
  const std::string raw = (dir.path() / "raw.img").string();
};

TEST_F(EmulatorImageTest, EachFormatIsReadAsTheDiskItHoldsAndNeverWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> convert;  // qemu-img convert's options before the paths
    const char* file;
    const char* format;  // as the messages name it
    // The data lies in a file of its own beside the descriptor: a raw disk
    // the walk meets too (and -E would clean), so that walk is without -E.
    const char* dataFile = nullptr;
  };
  const Case cases[] = {
      {"fixed VHD", {"-O", "vpc", "-o", "subformat=fixed"}, "disk.vhd", "VHD"},
      {"dynamic VHD", {"-O", "vpc"}, "disk.vhd", "VHD"},
      {"QCOW2 compat 0.10", {"-O", "qcow2", "-o", "compat=0.10"}, "disk.qcow2", "QCOW2"},
      {"QCOW2 compat 1.1", {"-O", "qcow2", "-o", "compat=1.1"}, "disk.qcow2", "QCOW2"},
      {"compressed QCOW2", {"-c", "-O", "qcow2"}, "disk.qcow2", "QCOW2"},
      {"monolithic sparse VMDK",
       {"-O", "vmdk", "-o", "subformat=monolithicSparse"},
       "disk.vmdk",
       "VMDK"},
      {"flat VMDK",
       {"-O", "vmdk", "-o", "subformat=monolithicFlat"},
       "disk.vmdk",
       "VMDK",
       "disk-flat.vmdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / "walk";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string image = (folder / c.file).string();
    std::vector<std::string> args = {"convert", "-q", "-f", "raw"};
    args.insert(args.end(), c.convert.begin(), c.convert.end());
    args.insert(args.end(), {raw, image});
    Tool("qemu-img", args);
    const std::string before = test::ReadHostFile(image);

    auto r = Torvain({"--disk", "80=" + image, "-P", "C:"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" C:\\EICAR.COM                             INFECTED\n"
                         "   EICAR-Test    found.\n"),
              std::string::npos)
        << r.out;

    // -E removes nothing, and says why: the format is only read here.
    const std::string why = std::string("the disk is a ") + c.format +
                            " image, read-only here; to clean it, convert it to a raw image "
                            "(qemu-img convert -O raw IN OUT.img).\n";
    r = Torvain({"--disk", "80=" + image, "-E", "-P", "C:"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Virus is NOT removed: " + why), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   NOT deleted: " + why), std::string::npos) << r.out;
    EXPECT_EQ(test::ReadHostFile(image), before);
    EXPECT_FALSE(fs::exists(image + ".qmxundo"));

    // Met in a walk, it is opened as a disk of its own, whatever -E says
    // (a flat VMDK's descriptor finds its data beside it, though the walk
    // opens the descriptor through its file handle).
    r = Torvain({"--format=lines", "--host-paths", c.dataFile ? "-P" : "-E", folder.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    if (c.dataFile) {
      EXPECT_NE(
          r.out.find((folder / c.dataFile).string() + "/PART1/EICAR.COM: EICAR-Test @0x0 FOUND"),
          std::string::npos)
          << r.out;
    }
    EXPECT_NE(r.out.find(image + " (master boot record): EICAR-Test @0x40 FOUND"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(image + "/PART1/EICAR.COM: EICAR-Test @0x0 FOUND"), std::string::npos)
        << r.out;
    EXPECT_EQ(test::ReadHostFile(image), before);
  }
}

TEST_F(EmulatorImageTest, WhatCannotBeReadAloneIsRefusedWithItsReason) {
  const std::string base = (dir.path() / "base.qcow2").string();
  Tool("qemu-img", {"convert", "-q", "-f", "raw", "-O", "qcow2", raw, base});
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"QCOW2 with a backing file",
       [&](const std::string& image) {
         Tool("qemu-img", {"create", "-q", "-f", "qcow2", "-b", base, "-F", "qcow2", image});
       },
       "QCOW2 with a backing file: needs it; " + kConvert},
      {"stream-optimized VMDK",
       [&](const std::string& image) {
         Tool("qemu-img", {"convert", "-q", "-f", "raw", "-O", "vmdk", "-o",
                           "subformat=streamOptimized", raw, image});
       },
       "a VMDK that is neither monolithic sparse nor flat; " + kConvert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / "walk";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string image = (folder / "disk.img").string();
    c.make(image);
    auto r = Torvain({"--disk", "80=" + image, "-P", "C:"});
    EXPECT_EQ(r.exitCode, 128) << r.out << r.err;
    EXPECT_EQ(r.err, "torvain: --disk 80: " + image + ": " + c.reason + "\n");
    // In a walk: one error line, the image counted as not checked.
    r = Torvain({"--format=lines", "--host-paths", folder.string()});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find(image + ": ERROR " + c.reason + "\n"), std::string::npos) << r.out;
  }
}

// The libraries read only files of the host: an image inside an archive is
// said as not opened, never scanned as raw sectors.
TEST_F(EmulatorImageTest, AnImageInsideAnArchiveIsSaidAsNotOpened) {
  const fs::path folder = dir.path() / "walk";
  fs::create_directory(folder);
  Tool("qemu-img",
       {"convert", "-q", "-f", "raw", "-O", "qcow2", raw, (dir.path() / "DISK.QCOW2").string()});
  const auto zipped = test::RunProcess(
      {FindTool("zip"), "-q", (folder / "DISKS.ZIP").string(), "DISK.QCOW2"}, dir.path().string());
  ASSERT_EQ(zipped.exitCode, 0) << zipped.out << zipped.err;
  const auto r = Torvain({"--format=lines", "--host-paths", folder.string()});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("DISK.QCOW2: ERROR a QCOW2 image inside an archive is not opened; "
                       "extract it to scan it\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qmx
