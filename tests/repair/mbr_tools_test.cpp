// The partition record, search and diskette actions on images made by the real disk tools, judged
// by the real tools afterwards: sfdisk (fdisk), mkfs.fat, fsck.fat (dosfstools), mtools, and QEMU
// booting the result. Each test skips when a tool it needs is missing.
#include <gtest/gtest.h>

#include <sstream>

#include "action_checks.h"
#include "common/bootcode.h"
#include "common/bootrec.h"
#include "common/format.h"
#include "layout/sector.h"
#include "support/boot_fixtures.h"

namespace qmx::repair {
namespace {

using test::kFirstActionWait;
using test::kLeave;
using test::MessageBoxes;
using test::ProgramOptions;
using test::ProgramRig;
using test::ScreenShot;
using test::SectorBytes;

#define SKIP_WITHOUT(...)                \
  for (const char* tool : {__VA_ARGS__}) \
    if (test::FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed"

// sfdisk's geometry for image files: a cylinder is 16065 sectors.
constexpr uint32_t kHeads = 255, kSectors = 63, kCylinder = kHeads * kSectors;
constexpr double kBootSeconds = 30;

uint32_t Lba(uint32_t cylinder, uint32_t head, uint32_t sector) {
  return (cylinder * kHeads + head) * kSectors + sector - 1;
}

std::string SfdiskDump(const std::filesystem::path& image) {
  // The dump names the image; only the table and the identifier are compared.
  std::string dump = test::RunTool("sfdisk", {"--dump", image.string()}).out;
  std::string out;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("device:", 0) == 0) continue;
    const size_t colon = line.find(" : ");
    out += (colon == std::string::npos ? line : line.substr(colon)) + "\n";
  }
  return out;
}

std::string ProgressLine(int head, int cylinder, int sector) {
  char line[64];
  std::snprintf(line, sizeof line, " HEAD = %-4d   CYL = %-4d   SEC = %-3d   ", head, cylinder,
                sector);
  return line;
}
std::string Progress(const ScreenShot& s) {
  return s.Text(6, 12, 40);
}

ProgramOptions HardDisk(const std::filesystem::path& image) {
  ProgramOptions options;
  options.image = test::ReadHostFile(image);
  return options;
}

std::filesystem::path Disk(const ProgramRig& p) {
  return p.dir.path() / "hd.img";
}

bool ScreenHas(const std::vector<std::string>& screen, const std::string& text) {
  for (const std::string& row : screen)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

TEST(ToolsTest, ConstructNewMbrKeepsWhatSfdiskSeesAndTheDiskBoots) {
  SKIP_WITHOUT("sfdisk", "mkfs.fat");
  test::TempDir dir;
  const auto made = dir.path() / "disk.img";
  std::string error;
  ASSERT_TRUE(test::MakeFatPartitionDisk(made, error)) << error;
  const std::string dumpBefore = SfdiskDump(made);
  ASSERT_NE(dumpBefore.find("label-id: 0x"), std::string::npos) << dumpBefore;
  // Somebody else's boot code: it loops forever, so a boot that reaches the
  // partition's boot sector proves it was replaced.
  SectorBytes mbr = test::ReadImageSector(made, 0);
  for (size_t i = 0; i < 440; ++i)
    mbr[i] = static_cast<uint8_t>(i * 13 + 1);
  mbr[0] = 0xEB;
  mbr[1] = 0xFE;
  test::WriteImageSector(made, 0, mbr);

  ProgramRig p(HardDisk(made));
  p.Type("PCy").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(SfdiskDump(Disk(p)), dumpBefore);
  const SectorBytes after = test::ReadImageSector(Disk(p), 0);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 440, common::CleanMbrImage().begin()));

  if (test::FindTool("qemu-system-i386").empty())
    GTEST_SKIP() << "qemu-system-i386 is not installed";
  test::QemuPc pc(
      p.dir.path(),
      {"-drive", "file=" + Disk(p).string() + ",format=raw,if=ide,index=0", "-boot", "c"});
  ASSERT_TRUE(pc.Started());
  const auto screen = pc.WaitForText("This is not a bootable disk", kBootSeconds);
  EXPECT_TRUE(ScreenHas(screen, "This is not a bootable disk")) << test::ScreenText(screen);
}

TEST(ToolsTest, LookForMbrFindsTheCopiesAVirusLeftOnAnSfdiskDisk) {
  SKIP_WITHOUT("sfdisk", "mkfs.fat");
  test::TempDir dir;
  const auto made = dir.path() / "disk.img";
  std::string error;
  ASSERT_TRUE(test::MakeFatPartitionDisk(made, error)) << error;
  // Five whole cylinders: a disk ends where a cylinder does.
  std::filesystem::resize_file(made, uint64_t(5) * kCylinder * layout::kSectorSize);
  const SectorBytes mbr = test::ReadImageSector(made, 0);
  test::WriteImageSector(made, Lba(0, 0, 7), mbr);
  test::WriteImageSector(made, Lba(4, 254, 63), mbr);  // the last sector of the disk

  ProgramRig p(HardDisk(made));
  const std::string before = p.ImageBytes();
  p.Type("PL").Type("any").Type("any").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(p.program->repairGeometry, (common::DiskGeometry{254, 5, 63}));
  ASSERT_EQ(p.Waits(), 11u) << "two finds and no more";
  EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 1)), ProgressLine(0, 0, 7));
  EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 4)), ProgressLine(254, 4, 63));
  EXPECT_TEXT_AT(p.Shot(kFirstActionWait), 5, 16,
                 " 6    1    0    1       254  1    63      A      63      32067 ");
  EXPECT_EQ(p.ImageBytes(), before);
}

// 64 MiB: a FAT16 primary partition on cylinders 0-1, an extended partition
// from cylinder 2 with three logical drives, each formatted by mkfs.fat. The
// second and third drives start one sector into their cylinder, so that
// sfdisk puts their extended records at head 0, sector 1 of the cylinder,
// where DOS put them.
struct ExtendedDisk {
  std::filesystem::path image;
  std::vector<uint32_t> records;  // where the chain's records are
  std::vector<uint32_t> drives;   // where the logical drives start
};

bool MakeExtendedDisk(const std::filesystem::path& image, ExtendedDisk& disk, std::string& error) {
  test::MakeZeroImage(image, 64u << 20);
  disk.image = image;
  disk.drives = {Lba(2, 1, 1), Lba(3, 0, 2), Lba(4, 0, 2)};
  std::string script =
      "label: dos\nstart=63, size=" + std::to_string(2 * kCylinder - 63) + ", type=6, bootable\n";
  script += "start=" + std::to_string(Lba(2, 0, 1)) + ", size=" + std::to_string(6 * kCylinder) +
            ", type=5\n";
  // Each drive to the end of its cylinder.
  for (uint32_t start : disk.drives)
    script += "start=" + std::to_string(start) +
              ", size=" + std::to_string((start / kCylinder + 1) * kCylinder - start) +
              ", type=6\n";
  test::ProcessResult r = test::RunTool("sfdisk", {"--quiet", image.string()}, script);
  if (r.exitCode != 0) {
    error = "sfdisk: " + r.out + r.err;
    return false;
  }
  std::vector<uint32_t> starts = {63};
  starts.insert(starts.end(), disk.drives.begin(), disk.drives.end());
  for (uint32_t start : starts) {
    r = test::RunTool("mkfs.fat",
                      {"--offset", std::to_string(start), "-s", "4", image.string(), "7000"});
    if (r.exitCode != 0) {
      error = "mkfs.fat: " + r.out + r.err;
      return false;
    }
  }
  // The chain as the records link it, read from the image.
  const SectorBytes mbr = test::ReadImageSector(image, 0);
  const uint32_t extended = layout::ReadPartitionEntry(mbr, 1).rba;
  for (uint32_t at = extended;;) {
    disk.records.push_back(at);
    const layout::PartitionEntry link =
        layout::ReadPartitionEntry(test::ReadImageSector(image, at), 1);
    if (link.type != 0x05) break;
    at = extended + link.rba;
  }
  return true;
}

TEST(ToolsTest, FindXpbrFindsTheChainAfterTheLinkInTheMbrWasZeroed) {
  SKIP_WITHOUT("sfdisk", "mkfs.fat");
  test::TempDir dir;
  ExtendedDisk disk;
  std::string error;
  ASSERT_TRUE(MakeExtendedDisk(dir.path() / "disk.img", disk, error)) << error;
  ASSERT_EQ(disk.records, (std::vector<uint32_t>{Lba(2, 0, 1), Lba(3, 0, 1), Lba(4, 0, 1)}));
  ASSERT_NE(SfdiskDump(disk.image).find("start=       64261"), std::string::npos)
      << SfdiskDump(disk.image);
  // The virus (or a careless tool) zeroes the link: sfdisk sees one partition.
  SectorBytes mbr = test::ReadImageSector(disk.image, 0);
  std::fill_n(mbr.begin() + 446 + 16, 16, 0);
  test::WriteImageSector(disk.image, 0, mbr);
  ASSERT_EQ(SfdiskDump(disk.image).find("type=5"), std::string::npos);

  ProgramRig p(HardDisk(disk.image));
  const std::string before = p.ImageBytes();
  // With the link gone no entry covers the records: each is offered as the
  // extended entry, and N leaves the disk as it is.
  p.Type("PF");
  for (int i = 0; i < 3; ++i)
    p.Type("anny");
  p.Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 2u + 3 * 4 + 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ScreenShot& table = p.Shot(kFirstActionWait + 4 * size_t(i));
    // The record's own entry of its logical drive, inactive, FAT16 type.
    EXPECT_EQ(table.Text(5, 16, 3), " 6 ");
    EXPECT_EQ(table.Text(47, 16, 1), "I");
    char cylinder[12];  // room for any int, so the sanitizer build sees no truncation
    std::snprintf(cylinder, sizeof cylinder, "%-4d", 2 + i);
    EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 4 * size_t(i) + 1)),
              std::string(" HEAD = 0      CYL = ") + cylinder + "   SEC = 1     ");
  }
  EXPECT_EQ(p.ImageBytes(), before);
}

TEST(ToolsTest, FindBrFindsTheBootSectorsMkfsFatWrote) {
  SKIP_WITHOUT("sfdisk", "mkfs.fat");
  test::TempDir dir;
  ExtendedDisk disk;
  std::string error;
  ASSERT_TRUE(MakeExtendedDisk(dir.path() / "disk.img", disk, error)) << error;
  ProgramRig p(HardDisk(disk.image));
  p.Type("BF");
  for (int i = 0; i < 4; ++i)
    p.Type("any");
  p.Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 2u + 4 * 3 + 3);
  const std::string expected[] = {ProgressLine(1, 0, 1), ProgressLine(1, 2, 1),
                                  ProgressLine(0, 3, 2), ProgressLine(0, 4, 2)};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ScreenShot& bpb = p.Shot(kFirstActionWait + 3 * i);
    EXPECT_TEXT_AT(bpb, 11, 9, " SEC PER CLU   = 4");
    EXPECT_TEXT_AT(bpb, 11, 14, " MEDIA DESC    = F8");
    EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 3 * i + 1)), expected[i]);
  }
}

// A 1.44 MB diskette made by mkfs.fat with files copied on by mtools.
bool MakeDiskette(const test::TempDir& dir, const std::filesystem::path& image,
                  const std::vector<std::string>& names, std::string& error) {
  test::ProcessResult r = test::RunTool("mkfs.fat", {"-C", image.string(), "1440"});
  if (r.exitCode != 0) {
    error = "mkfs.fat: " + r.out + r.err;
    return false;
  }
  for (const std::string& name : names) {
    const auto file =
        dir.Write("files/" + name, "contents of " + name + "\r\n" + std::string(700, 'x'));
    r = test::RunTool("mcopy", {"-i", image.string(), file.string(), "::" + name});
    if (r.exitCode != 0) {
      error = "mcopy: " + r.out + r.err;
      return false;
    }
  }
  return true;
}

// mdir's lines of files (the volume lines name the serial number, which
// lived in the boot sector).
std::string Files(const std::filesystem::path& image) {
  const std::string listing = test::RunTool("mdir", {"-i", image.string(), "::"}).out;
  std::istringstream lines(listing);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.find("Volume") == std::string::npos) out += line + "\n";
  return out;
}

TEST(ToolsTest, RavelizedDisketteIsCleanForFsckListsItsFilesAndBootsToTheNonSystemMessage) {
  SKIP_WITHOUT("mkfs.fat", "mcopy", "mdir", "fsck.fat");
  test::TempDir dir;
  const auto made = dir.path() / "fd.img";
  std::string error;
  ASSERT_TRUE(MakeDiskette(dir, made, {"README.TXT", "GAME.EXE", "DATA.DAT"}, error)) << error;
  const std::string filesBefore = Files(made);
  ASSERT_NE(filesBefore.find("GAME     EXE"), std::string::npos) << filesBefore;
  ProgramOptions options;
  options.environment.floppyCount = 1;
  options.floppies = {test::ReadHostFile(made)};
  ProgramRig p(std::move(options));
  p.Type("BRy").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(MessageBoxes(p), std::vector<std::string>{"New floppy boot sector is written."});
  const auto diskette = p.dir.path() / "fd0.img";
  EXPECT_EQ(test::ReadHostFile(diskette).substr(3, 8), "IBM QMX ");

  // fsck.fat takes the boot code where the label of newer boot sectors lies
  // for a label and would remove it (exit code 1 with -n); that is all it may say.
  const test::ProcessResult fsck = test::RunTool("fsck.fat", {"-n", diskette.string()});
  EXPECT_LE(fsck.exitCode, 1) << fsck.out << fsck.err;
  std::istringstream lines(fsck.out);
  int remarks = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool label = common::ContainsIgnoreCase(line, "label");
    remarks += label ? 1 : 0;
    const bool expected = label || line.rfind("fsck.fat ", 0) == 0 ||
                          line == "Leaving filesystem unchanged." ||
                          line.rfind(diskette.string() + ": 3 files", 0) == 0 || line.empty();
    EXPECT_TRUE(expected) << line << "\n" << fsck.out;
  }
  EXPECT_LE(remarks, 2) << fsck.out;
  EXPECT_EQ(Files(diskette), filesBefore);

  if (test::FindTool("qemu-system-i386").empty())
    GTEST_SKIP() << "qemu-system-i386 is not installed";
  test::QemuPc pc(
      p.dir.path(),
      {"-drive", "file=" + diskette.string() + ",format=raw,if=floppy,index=0", "-boot", "a"});
  ASSERT_TRUE(pc.Started());
  const auto screen = pc.WaitForText("Non-System diskette or diskette error", kBootSeconds);
  EXPECT_TRUE(ScreenHas(screen, "Non-System diskette or diskette error"))
      << test::ScreenText(screen);
  EXPECT_TRUE(ScreenHas(screen, "Replace and press a key when ready . . ."))
      << test::ScreenText(screen);
}

TEST(ToolsTest, ADisketteWhoseFirstFileIsASystemFileAtClusterTwoIsWarnedAboutAndRefreshed) {
  SKIP_WITHOUT("mkfs.fat", "mcopy", "mattrib");
  test::TempDir dir;
  const auto made = dir.path() / "fd.img";
  std::string error;
  ASSERT_TRUE(MakeDiskette(dir, made, {"IO.SYS", "COMMAND.COM"}, error)) << error;
  const test::ProcessResult r = test::RunTool("mattrib", {"-i", made.string(), "+s", "::IO.SYS"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ProgramOptions options;
  options.environment.floppyCount = 1;
  options.floppies = {test::ReadHostFile(made)};
  ProgramRig p(std::move(options));
  p.Type("BRy").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(MessageBoxes(p),
            (std::vector<std::string>{
                "Use DOS SYS program to keep diskette bootable after virus removal.",
                "New floppy boot sector is written."}));
  EXPECT_EQ(test::ReadHostFile(p.dir.path() / "fd0.img").substr(3, 8), "IBM QMX ");
}

// "Backup current MBR" writes what dd reads of sector 0; after the MBR was
// zeroed (by dd, as a careless command would), "Replace current MBR" from that
// file brings back exactly the old sector and sfdisk sees the old table.
TEST(ToolsTest, BackupIsWhatDdReadsAndReplaceBringsAZeroedMbrBack) {
  SKIP_WITHOUT("sfdisk", "mkfs.fat", "dd");
  test::TempDir dir;
  const auto made = dir.path() / "disk.img";
  std::string error;
  ASSERT_TRUE(test::MakeFatPartitionDisk(made, error)) << error;
  const std::string dumpBefore = SfdiskDump(made);
  const auto backups = dir.path() / "backups";
  std::filesystem::create_directory(backups);

  {
    ProgramRig p(HardDisk(made));
    ASSERT_EQ(p.rig->machine->dos().Mount({'D', backups.string(), pc::DriveKind::Fixed, -1}), 0);
    p.Type("PB").Type("x").Type("d:\\mbr.bak\r").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
  }
  const auto ddCopy = dir.path() / "dd.bin";
  ASSERT_EQ(test::RunTool("dd", {"if=" + made.string(), "of=" + ddCopy.string(), "bs=512",
                                 "count=1", "status=none"})
                .exitCode,
            0);
  const std::string sector0 = test::ReadHostFile(ddCopy);
  ASSERT_EQ(sector0.size(), 512u);
  EXPECT_EQ(test::ReadHostFile(backups / "MBR.BAK"), sector0);

  ASSERT_EQ(test::RunTool("dd", {"if=/dev/zero", "of=" + made.string(), "bs=512", "count=1",
                                 "conv=notrunc", "status=none"})
                .exitCode,
            0);
  ProgramRig p(HardDisk(made));
  ASSERT_EQ(p.rig->machine->dos().Mount({'D', backups.string(), pc::DriveKind::Fixed, -1}), 0);
  p.Type("PRyd\r\r").Type(kLeave);  // Y, drive D:, its only file
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(p.ImageBytes().substr(0, layout::kSectorSize), sector0);
  EXPECT_EQ(SfdiskDump(Disk(p)), dumpBefore);
}

}  // namespace
}  // namespace qmx::repair
