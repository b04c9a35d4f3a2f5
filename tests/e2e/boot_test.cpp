// The scanner on disk and memory images made by real tools: boot records
// checked and cleaned (with the undo journal), diskette stacks, the stealth
// test, and a memory dump of a PC that QEMU booted. Runs that expect a boot
// record to be rewritten give -E, the switch that asks for removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/bootcode.h"
#include "layout/bootsector.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

using test::FindTool;
using test::RunProcess;
using test::SectorBytes;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;
const std::string kUndo = QMX_UNDO;
const std::string& kTestRecord = test::kEicarRecord;

void Plant(SectorBytes& sector, size_t at, const std::string& bytes) {
  std::copy(bytes.begin(), bytes.end(), sector.begin() + static_cast<long>(at));
}

class BootImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    disk = dir.path() / "hd.img";
    std::string error;
    ASSERT_TRUE(test::MakeFatPartitionDisk(disk, error)) << error;
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    return RunProcess(args, dir.path().string());
  }
  std::string SfdiskDump() { return test::RunTool("sfdisk", {"--dump", disk.string()}).out; }
  TempDir dir;
  std::filesystem::path disk;
};

TEST_F(BootImageTest, ACleanDiskIsReportedOkAndNeverWritten) {
  const std::string before = test::ReadHostFile(disk);
  const auto r = Torvain({"--disk", "80=" + disk.string(), "-P", "C:"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Scanning MBR/BR for viruses . . .        OK\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("There are no files to scan."), std::string::npos);
  EXPECT_EQ(test::ReadHostFile(disk), before);
  EXPECT_FALSE(std::filesystem::exists(disk.string() + ".qmxundo"));
}

TEST_F(BootImageTest, AnInfectedMbrIsReplacedKeepingTheTableAndCanBeUndone) {
  SectorBytes mbr = test::ReadImageSector(disk, 0);
  Plant(mbr, 0x40, kTestRecord);
  test::WriteImageSector(disk, 0, mbr);
  const std::string table = SfdiskDump();
  // Without a terminal -E asks for the removal.
  const auto r = Torvain({"--disk", "80=" + disk.string(), "-E", "-P", "C:"});
  EXPECT_NE(r.out.find(" INFECTED\n   EICAR-Test    found.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Attempting to remove the virus . . .\n Virus is removed.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("MBR/BR infection!"), std::string::npos);
  EXPECT_EQ(r.exitCode, 1);  // a boot record finding counts as a file finding does

  const SectorBytes cleaned = test::ReadImageSector(disk, 0);
  EXPECT_EQ(std::string(cleaned.begin() + 0x40, cleaned.begin() + 0x50).find("X5O!"),
            std::string::npos);
  EXPECT_EQ(SfdiskDump(), table);  // partitions and disk identifier unchanged
  // The journal puts the old sector back byte for byte.
  const auto undo = RunProcess({kUndo, "restore", disk.string(), "all"});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(test::ReadImageSector(disk, 0), mbr);
}

TEST_F(BootImageTest, SuspiciousCodeReadOnlyImagesAndInfectedBootSectors) {
  SectorBytes mbr = test::ReadImageSector(disk, 0);
  Plant(mbr, 0,
        std::string("\x8E\xD8\x8E\xD0\xBC\x00\x7C", 7));  // sets its stack below 7C00h itself
  test::WriteImageSector(disk, 0, mbr);
  // Code found by its habits alone is reported but not rewritten unattended, even with -E.
  const std::string untouched = test::ReadHostFile(disk);
  auto r = Torvain({"--disk", "80=" + disk.string(), "-E", "-P", "C:"});
  EXPECT_NE(r.out.find(" SUSPICIOUS\n   A known boot loader may look like this.\n Virus is NOT "
                       "removed: only a known virus is removed unattended.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("MBR/BR infection!"), std::string::npos);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(test::ReadHostFile(disk), untouched);
  EXPECT_FALSE(std::filesystem::exists(disk.string() + ".qmxundo"));

  // Read-only: nothing may be written, and the user is told.
  Plant(mbr, 0x40, kTestRecord);
  test::WriteImageSector(disk, 0, mbr);
  r = Torvain({"--disk", "80=" + disk.string() + ",ro", "-E", "-P", "C:"});
  EXPECT_NE(r.out.find(" INFECTED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Virus is NOT removed.\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadImageSector(disk, 0), mbr);
  r = Torvain({"--disk", "80=" + disk.string(), "--no-journal", "-E", "-P", "C:"});
  EXPECT_NE(r.out.find(" Virus is removed.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(disk.string() + ".qmxundo"));

  // The DOS boot sector is only reported, with advice; nothing is written.
  SectorBytes boot = test::ReadImageSector(disk, test::kTestPartitionStart);
  Plant(boot, 0x80, kTestRecord);
  test::WriteImageSector(disk, test::kTestPartitionStart, boot);
  const std::string before = test::ReadHostFile(disk);
  r = Torvain({"--disk", "80=" + disk.string(), "-P", "C:"});
  EXPECT_NE(
      r.out.find(
          " INFECTED\n   EICAR-Test    found.\n Boot from a clean DOS diskette, and run SYS C: to "
          "remove the virus.\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(test::ReadHostFile(disk), before);
}

// sfdisk puts a partition at sector 63 and ends it where its size says, not
// on a cylinder boundary; the geometry comes from the table's addresses, so
// the scanner finds the DOS boot sector and repairs the MBR.
TEST(TodaysToolsBootTest, TheMbrOfAnSfdiskImageIsRepaired) {
  for (const char* tool : {"sfdisk", "mkfs.fat"})
    if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const auto disk = dir.path() / "hd.img";
  test::MakeZeroImage(disk, 32u << 20);
  auto r = test::RunTool("sfdisk", {"--quiet", disk.string()},
                         "label: dos\nstart=63, size=60000, type=6, bootable\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = test::RunTool("mkfs.fat", {"-F", "16", "-h", "63", "-g", "255/63", "--offset", "63",
                                 disk.string(), "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  SectorBytes mbr = test::ReadImageSector(disk, 0);
  Plant(mbr, 0x40, kTestRecord);
  test::WriteImageSector(disk, 0, mbr);
  r = RunProcess({kTorvain, "--disk", "80=" + disk.string(), "-E", "-P", "C:"},
                 dir.path().string());
  EXPECT_NE(r.out.find(" INFECTED\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(" Virus is removed.\n"), std::string::npos) << r.out;
  const SectorBytes cleaned = test::ReadImageSector(disk, 0);
  EXPECT_NE(cleaned, mbr);
  const auto code = common::CleanMbrImage().first(layout::kDiskSignatureOffset);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), cleaned.begin()));            // our clean code
  EXPECT_TRUE(std::equal(mbr.begin() + 446, mbr.end(), cleaned.begin() + 446));  // the table stays
}

class FloppyImageTest : public ::testing::Test {
 protected:
  std::filesystem::path Floppy(const std::string& name, bool infected) {
    const auto path = dir.path() / name;
    const auto r = test::RunTool("mkfs.fat", {"-C", path.string(), "1440"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (infected) {
      SectorBytes boot = test::ReadImageSector(path, 0);
      Plant(boot, 0x100, kTestRecord);
      test::WriteImageSector(path, 0, boot);
    }
    return path;
  }
  void SetUp() override {
    if (FindTool("mkfs.fat").empty()) GTEST_SKIP() << "mkfs.fat is not installed";
  }
  TempDir dir;
};

TEST_F(FloppyImageTest, AnInfectedDisketteGetsAFreshBootSectorWithItsOwnParameters) {
  const auto image = Floppy("fd.img", true);
  const SectorBytes before = test::ReadImageSector(image, 0);
  const auto r = RunProcess({kTorvain, "--floppy", "A=" + image.string(), "-E", "-P", "A:"},
                            dir.path().string());
  EXPECT_NE(r.out.find(" INFECTED\n   EICAR-Test    found.\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find(" Virus is removed.\n"), std::string::npos) << r.out;
  const SectorBytes after = test::ReadImageSector(image, 0);
  EXPECT_TRUE(
      std::equal(before.begin() + 11, before.begin() + 36, after.begin() + 11));  // the BPB stays
  EXPECT_EQ(std::string(after.begin() + 3, after.begin() + 11), "IBM QMX ");
  if (const std::string minfo = FindTool("minfo"); !minfo.empty()) {
    const auto info = RunProcess({minfo, "-i", image.string(), "::"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
  }
}

TEST_F(FloppyImageTest, AStackOfDisketteImagesIsWorkedThroughUnattended) {
  // A stack is the option repeated, in order; a comma is part of a name.
  const auto one = Floppy("one.img", false);
  const auto two = Floppy("Two, The (1990)(Disk 2 of 3).img", true);
  const auto three = Floppy("three.img", false);
  const auto r =
      RunProcess({kTorvain, "--floppy", "A=" + one.string(), "--floppy", "A=" + two.string(),
                  "--floppy", "A=" + three.string(), "-M", "-E", "-P", "A:"},
                 dir.path().string());
  size_t checks = 0;
  for (size_t at = 0; (at = r.out.find("Scanning MBR/BR for viruses", at)) != std::string::npos;
       ++at)
    ++checks;
  EXPECT_EQ(checks, 3u) << r.out;
  // Each diskette is named before its own lines, in the stack's order.
  size_t named = 0;
  for (const auto& image : {one, two, three}) {
    const size_t at = r.out.find(" Diskette image: " + image.string() + "\n", named);
    ASSERT_NE(at, std::string::npos) << image << "\n" << r.out;
    const size_t check = r.out.find("Scanning MBR/BR for viruses", at);
    EXPECT_LT(check, r.out.find(" Diskette image: ", at + 1)) << r.out;
    named = at + 1;
  }
  EXPECT_NE(r.out.find("Would you like to scan another disk (Y/N)?N"), std::string::npos) << r.out;
  const SectorBytes cleaned = test::ReadImageSector(two, 0);
  EXPECT_EQ(std::string(cleaned.begin() + 3, cleaned.begin() + 11), "IBM QMX ");
}

// A memory image whose DOS kept a pointer to the BIOS disk handler, so the
// scanner finds the handler and can compare what the INT 13h vector answers.
std::string MemoryWithLocatableHandler() {
  std::string memory(0x100000, '\0');
  memory[0x413] = static_cast<char>(0x80);  // 640 KB base memory (0280h)
  memory[0x414] = 0x02;
  const uint32_t entry = 0xF0000 + 0x1234;
  memory[entry] = static_cast<char>(0x80);
  memory[entry + 1] = static_cast<char>(0xFA);
  memory[entry + 2] = static_cast<char>(0x80);
  memory[0x7B4] = 0x34;  // 0070:00B4 -> F000:1234
  memory[0x7B5] = 0x12;
  memory[0x7B6] = 0x00;
  memory[0x7B7] = static_cast<char>(0xF0);
  return memory;
}

TEST_F(BootImageTest, AHookedMbrReadIsReportedAsAStealthVirus) {
  const auto memory = dir.Write("memory.bin", MemoryWithLocatableHandler());
  SectorBytes hidden = test::ReadImageSector(disk, 0);
  hidden[0x40] ^= 0xFF;  // what the hooked vector shows differs from the disk
  const auto fixture = dir.Write("vector-mbr.bin", std::string(hidden.begin(), hidden.end()));
  auto r = Torvain({"--disk", "80=" + disk.string(), "--int13-mbr", fixture.string(), "--memory",
                    memory.string(), "-P", "C:"});
  EXPECT_NE(r.out.find("A stealth boot sector virus may be active in memory!"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("For accurate results, you should boot from a clean DOS disk first."),
            std::string::npos);
  // The same machine without the hook: no report.
  r = Torvain({"--disk", "80=" + disk.string(), "--memory", memory.string(), "-P", "C:"});
  EXPECT_EQ(r.out.find("stealth"), std::string::npos) << r.out;
}

TEST(MemoryDumpTest, ADumpOfABootedPcIsCleanUntilASignatureIsPlanted) {
  if (FindTool("qemu-system-i386").empty()) GTEST_SKIP() << "qemu-system-i386 is not installed";
  TempDir dir;
  // A diskette with our own boot sector: the PC prints its message and waits
  // for a key, with the BIOS, DOS's absence and the boot code in memory.
  std::string image(1474560, '\0');
  const auto boot = common::FloppyBootImage();
  std::copy(boot.begin(), boot.end(), image.begin());
  const auto floppy = dir.Write("fd.img", image);
  std::vector<uint8_t> dump;
  {
    test::QemuPc pc(dir.path(),
                    {"-drive", "file=" + floppy.string() + ",if=floppy,format=raw", "-boot", "a"});
    ASSERT_TRUE(pc.Started());
    pc.WaitForText("Non-System diskette", 10);
    dump = pc.Memory(0, 0x100000);
  }
  ASSERT_EQ(dump.size(), 0x100000u);
  // The dump is of a PC that ran: our boot sector sits where the BIOS loaded it.
  ASSERT_EQ(std::string(dump.begin() + 0x7C51, dump.begin() + 0x7C5A), "\r\nNon-Sys");
  const auto clean = dir.Write("dump.bin", std::string(dump.begin(), dump.end()));
  dir.MakeDir("files");
  auto r = RunProcess(
      {kTorvain, "--memory", clean.string(), "-U", "-P", (dir.path() / "files").string()});
  EXPECT_EQ(r.out.find("WARNING!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Please wait while scanning upper memory for viruses"), std::string::npos)
      << r.out;

  struct Case {
    uint32_t at;
    const char* where;
    bool needsUpper;
  } cases[] = {{0x60000, "virus found in memory.", false},
               {0xC9000, "virus found in upper memory.", true}};
  for (const Case& c : cases) {
    std::string planted(dump.begin(), dump.end());
    planted.replace(c.at, kTestRecord.size(), kTestRecord);
    const auto image = dir.Write("planted.bin", planted);
    r = RunProcess(
        {kTorvain, "--memory", image.string(), "-U", "-P", (dir.path() / "files").string()});
    EXPECT_NE(r.out.find(std::string("WARNING!  EICAR-Test    ") + c.where), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("A virus signature is found in memory!"), std::string::npos);
    r = RunProcess({kTorvain, "--memory", image.string(), "-P", (dir.path() / "files").string()});
    EXPECT_EQ(r.out.find("WARNING!") != std::string::npos, !c.needsUpper) << r.out;
  }
}

}  // namespace
}  // namespace qmx
