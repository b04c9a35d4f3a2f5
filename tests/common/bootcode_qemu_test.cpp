// Boots the two boot code images in QEMU (SeaBIOS) and reads what they print
// from text video memory. These are the only tests that run the machine code
// itself; they skip when qemu-system-i386 is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "layout/bytes.h"
#include "layout/sector.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"

namespace qmx::common {
namespace {

using namespace layout;  // the boot sector layouts these tests build sectors from

using test::QemuPc;
using test::ScreenText;
using test::SectorBytes;

// A boot under software emulation takes a few seconds; this leaves room for a
// loaded machine.
constexpr double kBootSeconds = 30;

const char* const kOurMessages[] = {"Invalid partition table", "Error loading operating system",
                                    "Missing operating system"};
// mkfs.fat's boot code prints this when it is started.
const char kFatBootMessage[] = "This is not a bootable disk";

bool ScreenHas(const std::vector<std::string>& screen, const std::string& text) {
  return std::any_of(screen.begin(), screen.end(),
                     [&](const std::string& row) { return row.find(text) != row.npos; });
}

int RowOf(const std::vector<std::string>& screen, const std::string& text) {
  for (size_t i = 0; i < screen.size(); ++i)
    if (screen[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// GTEST_SKIP only leaves the function it is written in, so this is a macro.
#define SKIP_WITHOUT_DISK_TOOLS()                                      \
  if (const std::string missing = MissingDiskTool(); !missing.empty()) \
  GTEST_SKIP() << missing << " is not installed"

class BootCodeQemuTest : public testing::Test {
 protected:
  void SetUp() override {
    if (test::FindTool("qemu-system-i386").empty())
      GTEST_SKIP() << "qemu-system-i386 is not installed";
  }

  // The disk tool that is missing, or "" when all are there.
  static std::string MissingDiskTool() {
    for (const char* tool : {"sfdisk", "mkfs.fat"})
      if (test::FindTool(tool).empty()) return tool;
    return "";
  }

  // Our master boot record over the sfdisk/mkfs.fat disk of the fixtures.
  std::filesystem::path FatDisk(int hiddenSectors = -1) {
    const auto image = dir_.path() / "disk.img";
    std::string error;
    EXPECT_TRUE(test::MakeFatPartitionDisk(image, error, hiddenSectors)) << error;
    SectorBytes mbr = test::ReadImageSector(image, 0);
    BuildCleanMbr(mbr, mbr);
    test::WriteImageSector(image, 0, mbr);
    return image;
  }

  // A disk of zeros whose master boot record is ours with the given entries.
  std::filesystem::path DiskWithTable(const std::array<PartitionEntry, 4>& entries) {
    const auto image = dir_.path() / "table.img";
    test::MakeZeroImage(image, 4u << 20);
    SectorBytes mbr{};
    std::copy(CleanMbrImage().begin(), CleanMbrImage().end(), mbr.begin());
    for (int i = 0; i < 4; ++i)
      WritePartitionEntry(mbr, i, entries[i]);
    test::WriteImageSector(image, 0, mbr);
    return image;
  }

  static std::vector<std::string> HardDisk(const std::filesystem::path& image) {
    return {"-drive", "file=" + image.string() + ",format=raw,if=ide,index=0", "-boot", "c"};
  }

  test::TempDir dir_;
};

// An entry of a FAT partition at cylinder 0, head 1, sector 1, with `status`.
PartitionEntry EntryAtHead1(uint8_t status) {
  return {status,
          1,
          PackCylinderSector(0, 1),
          0x06,
          254,
          PackCylinderSector(1, 63),
          test::kTestPartitionStart,
          test::kTestPartitionSectors};
}

TEST_F(BootCodeQemuTest, StartsTheActivePartitionsBootSectorAndFillsInItsHiddenSectors) {
  SKIP_WITHOUT_DISK_TOOLS();
  const auto disk = FatDisk();
  const SectorBytes mbr = test::ReadImageSector(disk, 0);
  const SectorBytes partitionBoot = test::ReadImageSector(disk, test::kTestPartitionStart);
  ASSERT_EQ(ReadLe32(partitionBoot, 0x1C), 0u)
      << "mkfs.fat at an offset should leave hidden sectors at 0";

  QemuPc pc(dir_.path(), HardDisk(disk));
  ASSERT_TRUE(pc.Started());
  const auto screen = pc.WaitForText(kFatBootMessage, kBootSeconds);
  ASSERT_TRUE(ScreenHas(screen, kFatBootMessage)) << ScreenText(screen);
  for (const char* message : kOurMessages)
    EXPECT_FALSE(ScreenHas(screen, message)) << ScreenText(screen);

  // The partition's boot sector was loaded whole; only its hidden-sector count
  // now holds the partition's start, as DOS boot code needs it.
  const std::vector<uint8_t> loaded = pc.Memory(0x7C00, layout::kSectorSize);
  ASSERT_EQ(loaded.size(), 512u);
  EXPECT_EQ(ReadLe32(loaded, 0x1C), test::kTestPartitionStart);
  for (size_t i = 0; i < layout::kSectorSize; ++i) {
    if (i < 0x1C || i > 0x1F) {
      ASSERT_EQ(loaded[i], partitionBoot[i]) << "loaded boot sector byte " << i;
    }
  }

  // The relocated copy at 0000:0600 is our sector with the routine restored:
  // every word of the stored routine XOR one and the same nonzero constant.
  const std::vector<uint8_t> copy = pc.Memory(0x0600, layout::kSectorSize);
  ASSERT_EQ(copy.size(), 512u);
  for (size_t i = 0; i < layout::kSectorSize; ++i) {
    if (i < 0x99 || i >= 0xC9) {
      ASSERT_EQ(copy[i], mbr[i]) << "relocated copy byte " << i;
    }
  }
  const uint16_t key = ReadLe16(copy, 0x99) ^ ReadLe16(mbr, 0x99);
  EXPECT_NE(key, 0) << "the routine is stored in plain form";
  for (size_t i = 0x99; i < 0xC9; i += 2)
    EXPECT_EQ(ReadLe16(copy, i) ^ ReadLe16(mbr, i), key) << "word at " << i;
  const std::string plain = test::ReadHostFile(QMX_BUILD_DIR "/common/bootcode/mbr_routine.bin");
  EXPECT_EQ(std::string(copy.begin() + 0x99, copy.begin() + 0xC9), plain);
}

TEST_F(BootCodeQemuTest, LeavesHiddenSectorsOfOtherSectorsAlone) {
  SKIP_WITHOUT_DISK_TOOLS();
  struct Case {
    const char* what;
    int hiddenSectors;  // as mkfs.fat writes it, -1 for its default (0)
    uint8_t fatCount;   // written over mkfs.fat's 2
    uint32_t expected;
  };
  // Three FATs mark a sector as not FAT; a count already set is the volume's
  // own business even when it differs from the partition's start.
  for (const Case& c : {Case{"three FATs", -1, 3, 0}, Case{"count already set", 40, 2, 40}}) {
    SCOPED_TRACE(c.what);
    const auto disk = FatDisk(c.hiddenSectors);
    SectorBytes boot = test::ReadImageSector(disk, test::kTestPartitionStart);
    boot[0x10] = c.fatCount;
    test::WriteImageSector(disk, test::kTestPartitionStart, boot);

    QemuPc pc(dir_.path(), HardDisk(disk));
    ASSERT_TRUE(pc.Started());
    const auto screen = pc.WaitForText(kFatBootMessage, kBootSeconds);
    ASSERT_TRUE(ScreenHas(screen, kFatBootMessage)) << ScreenText(screen);
    EXPECT_EQ(ReadLe32(pc.Memory(0x7C00, layout::kSectorSize), 0x1C), c.expected);
  }
}

TEST_F(BootCodeQemuTest, BootsTheOnlyActiveEntryWhereverItIs) {
  SKIP_WITHOUT_DISK_TOOLS();
  const auto disk = FatDisk();
  SectorBytes mbr = test::ReadImageSector(disk, 0);
  // Entry 0 is inactive and points at a sector without a signature: loading
  // it by mistake would end in "Missing operating system".
  PartitionEntry decoy = EntryAtHead1(0x00);
  decoy.startHead = 0;
  decoy.startCylSec = PackCylinderSector(0, 2);
  WritePartitionEntry(mbr, 1, ReadPartitionEntry(mbr, 0));
  WritePartitionEntry(mbr, 0, decoy);
  test::WriteImageSector(disk, 0, mbr);

  QemuPc pc(dir_.path(), HardDisk(disk));
  ASSERT_TRUE(pc.Started());
  const auto screen = pc.WaitForText(kFatBootMessage, kBootSeconds);
  EXPECT_TRUE(ScreenHas(screen, kFatBootMessage)) << ScreenText(screen);
}

TEST_F(BootCodeQemuTest, ReportsBrokenTablesAndFailedLoads) {
  const PartitionEntry none{};
  const PartitionEntry active = EntryAtHead1(0x80);
  PartitionEntry unreadable = active;  // sector 0 does not exist
  unreadable.startCylSec = PackCylinderSector(0, 0);
  struct Case {
    const char* what;
    std::array<PartitionEntry, 4> table;
    const char* message;
  };
  const Case cases[] = {
      {"two active entries", {active, active, none, none}, "Invalid partition table"},
      {"status 01h without an active entry",
       {none, EntryAtHead1(0x01), none, none},
       "Invalid partition table"},
      {"status 7Fh after the active entry",
       {active, none, none, EntryAtHead1(0x7F)},
       "Invalid partition table"},
      {"boot sector without signature", {none, none, active, none}, "Missing operating system"},
      {"unreadable boot sector", {unreadable, none, none, none}, "Error loading operating system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QemuPc pc(dir_.path(), HardDisk(DiskWithTable(c.table)));
    ASSERT_TRUE(pc.Started());
    const auto screen = pc.WaitForText(c.message, kBootSeconds);
    EXPECT_TRUE(ScreenHas(screen, c.message)) << ScreenText(screen);
    for (const char* other : kOurMessages) {
      if (std::string(other) != c.message) {
        EXPECT_FALSE(ScreenHas(screen, other)) << ScreenText(screen);
      }
    }
    // The terminating "$" is never printed.
    EXPECT_FALSE(ScreenHas(screen, "$")) << ScreenText(screen);
  }
}

TEST_F(BootCodeQemuTest, TriesTheLoadThreeTimes) {
  SKIP_WITHOUT_DISK_TOOLS();
  const auto disk = FatDisk();
  // QEMU's blkdebug layer fails the first `failures` reads of the partition's
  // boot sector with an I/O error; SeaBIOS passes each on as a failed INT 13h.
  for (const int failures : {2, 3}) {
    SCOPED_TRACE(testing::Message() << failures << " failed reads");
    std::string rules;
    for (int i = 0; i < failures; ++i) {
      rules += "[inject-error]\nevent = \"none\"\niotype = \"read\"\nerrno = \"5\"\nsector = \"" +
               std::to_string(test::kTestPartitionStart) + "\"\nonce = \"on\"\n\n";
    }
    const auto config = dir_.Write("errors" + std::to_string(failures) + ".cfg", rules);
    QemuPc pc(dir_.path(), {"-drive",
                            "file=blkdebug:" + config.string() + ":" + disk.string() +
                                ",format=raw,if=ide,index=0",
                            "-boot", "c"});
    ASSERT_TRUE(pc.Started());
    const std::string expected = failures < 3 ? kFatBootMessage : "Error loading operating system";
    const auto screen = pc.WaitForText(expected, kBootSeconds);
    EXPECT_TRUE(ScreenHas(screen, expected)) << ScreenText(screen);
  }
}

TEST_F(BootCodeQemuTest, HandsBackToTheBiosWithoutAnActiveEntry) {
  QemuPc pc(dir_.path(), HardDisk(DiskWithTable({EntryAtHead1(0), EntryAtHead1(0), {}, {}})));
  ASSERT_TRUE(pc.Started());
  // SeaBIOS answers INT 18h by trying its remaining boot devices and then
  // saying it has none.
  const auto screen = pc.WaitForText("No bootable device", kBootSeconds);
  const int booted = RowOf(screen, "Booting from Hard Disk");
  EXPECT_GE(booted, 0) << ScreenText(screen);
  EXPECT_GT(RowOf(screen, "No bootable device"), booted) << ScreenText(screen);
  for (const char* message : kOurMessages)
    EXPECT_FALSE(ScreenHas(screen, message)) << ScreenText(screen);
}

TEST_F(BootCodeQemuTest, LoadsFromTheDriveInTheStatusByteEvenWhenBootedFromADiskette) {
  SKIP_WITHOUT_DISK_TOOLS();
  const auto disk = FatDisk();
  // A diskette carrying our master boot record with the hard disk's table:
  // the BIOS starts it with DL = 00h, but the entry's status byte (80h) is the
  // drive the boot sector is read from. The diskette's own sector at
  // cylinder 0, head 1, sector 1 is empty, so reading from it would end in
  // "Missing operating system".
  const auto diskette = dir_.path() / "diskette.img";
  test::MakeZeroImage(diskette, 1474560);
  test::WriteImageSector(diskette, 0, test::ReadImageSector(disk, 0));

  QemuPc pc(dir_.path(),
            {"-drive", "file=" + diskette.string() + ",format=raw,if=floppy,index=0", "-drive",
             "file=" + disk.string() + ",format=raw,if=ide,index=0", "-boot", "a"});
  ASSERT_TRUE(pc.Started());
  const auto screen = pc.WaitForText(kFatBootMessage, kBootSeconds);
  EXPECT_TRUE(ScreenHas(screen, "Booting from Floppy")) << ScreenText(screen);
  EXPECT_TRUE(ScreenHas(screen, kFatBootMessage)) << ScreenText(screen);
}

TEST_F(BootCodeQemuTest, DisketteBootSectorAsksForAKeyAndBootsAgain) {
  // A 1.44 MB diskette with its parameter block in our boot sector.
  const auto diskette = dir_.path() / "diskette.img";
  test::MakeZeroImage(diskette, 1474560);
  BiosParameterBlock bpb{512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0};
  std::array<uint8_t, kBpbSize> bpbBytes{};
  StoreBiosParameterBlock(bpb, bpbBytes);
  SectorBytes boot{};
  BuildFloppyBootSector(bpbBytes, boot);
  test::WriteImageSector(diskette, 0, boot);

  QemuPc pc(dir_.path(), {"-drive", "file=" + diskette.string() + ",format=raw,if=floppy,index=0",
                          "-boot", "a"});
  ASSERT_TRUE(pc.Started());
  auto screen = pc.WaitForText("Replace and press a key when ready . . .", kBootSeconds);
  const int first = RowOf(screen, "Non-System diskette or diskette error");
  ASSERT_GE(first, 0) << ScreenText(screen);
  EXPECT_EQ(screen[first], "Non-System diskette or diskette error") << ScreenText(screen);
  EXPECT_EQ(screen[first + 1], "Replace and press a key when ready . . .") << ScreenText(screen);
  EXPECT_FALSE(ScreenHas(screen, "$")) << ScreenText(screen);

  // A key makes it ask the BIOS to boot again, which prints the message anew
  // below the first one.
  pc.SendKey("ret");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kBootSeconds);
  int second = -1;
  while (second < 0 && std::chrono::steady_clock::now() < deadline) {
    screen = pc.Screen();
    for (size_t row = first + 2; row < screen.size(); ++row)
      if (screen[row] == "Replace and press a key when ready . . .") second = static_cast<int>(row);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(second, first + 1) << ScreenText(screen);
}

}  // namespace
}  // namespace qmx::common
