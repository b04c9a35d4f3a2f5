// The diskette boot sector refresh: the drive prompt, the question, the
// fresh sector with the diskette's own parameter block, the system diskette
// warning, and the failures, with the diskette bytes before and after.
#include <gtest/gtest.h>

#include <cstring>

#include "action_checks.h"
#include "layout/sector.h"
#include "repair/floppy.h"

namespace qmx::repair {
namespace {

using test::ExpectWindow;
using test::kFirstActionWait;
using test::kLeave;
using test::MessageBoxes;
using test::ProgramOptions;
using test::ProgramRig;
using test::ScreenShot;
using test::Sector;

// The root directory follows the boot sector and two 9-sector FATs: 1 + 18 = sector 19.
constexpr size_t kRootSector = 1 + 2 * 9;  // of a 1.44 MB diskette

// A formatted 1.44 MB diskette whose boot sector carries someone else's code
// (as a boot virus leaves it) with the diskette's own parameter block.
std::string Diskette() {
  Sector boot{};
  // Each byte is its offset XORed with 0xA5, so the old sector differs from the freshly built one
  // and a missed write would show.
  for (size_t i = 0; i < layout::kSectorSize; ++i)
    boot[i] = static_cast<uint8_t>(0xA5 ^ i);
  const auto bpb = test::Bpb144();
  // The 25-byte parameter block goes at offset 11, bytes 11-35.
  std::copy(bpb.begin(), bpb.end(), boot.begin() + 11);
  // The boot signature at bytes 510-511 is set as on a real boot sector.
  boot[510] = 0x55;
  boot[511] = 0xAA;
  std::string image = test::DisketteImage(boot);
  // Something in the root directory and the FAT, which must stay as they are.
  std::memcpy(image.data() + kRootSector * layout::kSectorSize, "README  TXT\x20", 12);
  // Offset 26 holds the first cluster; this entry starts at cluster 2 but lacks the 0x04 attribute
  // bit, so the first test expects no system warning.
  image[kRootSector * layout::kSectorSize + 26] = 2;
  // First byte of the first FAT, sector 1; Refreshed keeps it, so any write past sector 0 fails
  // the comparison.
  image[layout::kSectorSize] = '\xF0';
  return image;
}

// A root directory entry: name, attribute and first cluster.
void PutEntry(std::string& image, int index, std::string_view name11, uint8_t attribute,
              uint16_t cluster) {
  // Directory entries are 32 bytes each, counted from the root directory's first sector.
  char* entry = image.data() + kRootSector * layout::kSectorSize + index * 32;
  std::memset(entry, 0, 32);
  std::memcpy(entry, name11.data(), 11);
  entry[11] = static_cast<char>(attribute);
  // The first cluster is stored low byte first at offsets 26 and 27.
  entry[26] = static_cast<char>(cluster & 0xFF);
  entry[27] = static_cast<char>(cluster >> 8);
}

// The diskette as it must be after the refresh: the fresh sector with the
// parameter block `bpb`, everything else as it was.
std::string Refreshed(const std::string& before, const std::array<uint8_t, 25>& bpb) {
  Sector fresh{};
  common::BuildFloppyBootSector(bpb, fresh);
  // Only sector 0 is replaced by the fresh sector; every other byte must match the image from
  // before.
  std::string after = before;
  std::copy(fresh.begin(), fresh.end(), after.begin());
  return after;
}

ProgramOptions OneDiskette(std::string image = Diskette()) {
  ProgramOptions options;
  options.environment.floppyCount = 1;
  options.floppies = {std::move(image)};
  return options;
}

void ExpectQuestion(const ScreenShot& s) {
  // Columns 4-77, rows 13-19, style 0, with a shadow, so the frame's right side is drawn at column
  // 75 and its bottom at row 18.
  ExpectWindow(s, {4, 13, 77, 19, 0x4F, 0x0E, 0, true, "[ RAVELIZE FLOPPY BOOTSEC ]"});
  EXPECT_TEXT_AT(s, 5, 15, " Would you like NERAMOND to put a fresh boot sector on floppy (Y/N)? ");
}

TEST(RavelizeFloppyTest, OneDriveIsAskedNothingAndGetsAFreshSectorWithItsOwnParameters) {
  ProgramRig p(OneDiskette());
  const std::string before = p.FloppyBytes();
  // With one drive there is no drive prompt: B and R reach the action, y answers the question, and
  // kLeave's three keys leave, which makes the six key waits asserted below.
  p.Type("BRy").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 6u);
  ExpectQuestion(p.Shot(kFirstActionWait));
  EXPECT_EQ(p.FloppyBytes(), Refreshed(before, test::Bpb144()));
  // Bytes 3-10 of the written sector carry the fresh sector's name field, not the old code's
  // bytes.
  EXPECT_EQ(p.FloppyBytes().substr(3, 8), "IBM QMX ");
  EXPECT_EQ(MessageBoxes(p), std::vector<std::string>{"New floppy boot sector is written."});
  EXPECT_TRUE(p.rig->speaker->sounds.empty());
  // At the wait after the action the window count equals the sub-menu's, so the action closed
  // every window it opened.
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
}

TEST(RavelizeFloppyTest, NoWritesNothingAfterABeep) {
  ProgramRig p(OneDiskette());
  const std::string before = p.FloppyBytes();
  p.Type("BRn").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(p.FloppyBytes(), before);
  EXPECT_EQ(MessageBoxes(p), std::vector<std::string>{"Floppy boot sector NOT modified."});
  EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
  // Answering n must issue no write call of any kind, not just leave the bytes equal.
  for (const test::DiskCall& c : p.calls->calls)
    EXPECT_NE(c.op, 'W');
}

// The cases show the warning needs an entry with the 0x04 attribute bit starting at cluster 2;
// deleted, never-used, dot and label entries before it are passed over, and a dot entry never
// counts itself.
TEST(RavelizeFloppyTest, SystemDiskettesAreWarnedAboutAndStillRefreshed) {
  struct Entry {
    std::string name;
    uint8_t attribute;
    uint16_t cluster;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool system;
  } cases[] = {
      {"system file at cluster 2", {{"IO      SYS", 0x07, 2}, {"MSDOS   SYS", 0x07, 20}}, true},
      {"deleted entry first", {{"\xE5OLD    TXT", 0x20, 2}, {"IBMBIO  COM", 0x06, 2}}, true},
      {"never-used entry first",
       {{std::string("\0OLD    TXT", 11), 0x00, 0}, {"IBMBIO  COM", 0x04, 2}},
       true},
      {"dot entry first", {{".          ", 0x14, 2}, {"IO      SYS", 0x04, 2}}, true},
      {"label first", {{"MYDISK     ", 0x08, 0}, {"IO      SYS", 0x07, 2}}, true},
      {"system file elsewhere", {{"IO      SYS", 0x07, 3}}, false},
      {"hidden, not system", {{"IO      SYS", 0x03, 2}}, false},
      {"a dot entry is no system file", {{".          ", 0x14, 2}}, false},
      {"empty directory", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Diskette();
    // The root directory's first sector is cleared so that only the case's entries are in it.
    std::fill_n(image.begin() + kRootSector * layout::kSectorSize, layout::kSectorSize, '\0');
    for (size_t i = 0; i < c.entries.size(); ++i)
      PutEntry(image, static_cast<int>(i), c.entries[i].name, c.entries[i].attribute,
               c.entries[i].cluster);
    ProgramRig p(OneDiskette(image));
    const std::string before = p.FloppyBytes();
    p.Type("BRy").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.FloppyBytes(), Refreshed(before, test::Bpb144()));
    std::vector<std::string> expected;
    if (c.system)
      expected.push_back("Use DOS SYS program to keep diskette bootable after virus removal.");
    expected.push_back("New floppy boot sector is written.");
    EXPECT_EQ(MessageBoxes(p), expected);
    // The warning is the only thing that beeps here: one sound when warned, none otherwise.
    EXPECT_EQ(p.rig->speaker->sounds.size(), c.system ? 1u : 0u);
  }
}

TEST(RavelizeFloppyTest, TwoDrivesAskWhichUntilALetterOrEsc) {
  struct Case {
    const char* name;
    const char* answers;  // typed at the drive prompt(s)
    int drive;            // refreshed, or -1
    std::vector<std::string> boxes;
  } cases[] = {
      {"a", "a\r", 0, {"New floppy boot sector is written."}},
      {"b", "b\r", 1, {"New floppy boot sector is written."}},
      {"B and two more characters, which end the line",
       "Bxz",
       1,
       {"New floppy boot sector is written."}},
      {"C, then A",
       "C\rA\r",
       0,
       {"Invalid drive entered. Please try again.", "New floppy boot sector is written."}},
      {"empty, then ESC", "\r\x1b", -1, {"Invalid drive entered. Please try again."}},
      {"ESC", "\x1b", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.environment.floppyCount = 2;
    options.floppies = {Diskette(), Diskette()};
    ProgramRig p(std::move(options));
    const std::string before = p.FloppyBytes(0);
    p.Type("BR").Type(c.answers);
    // y is typed only when a drive gets chosen, since the question is asked only then.
    if (c.drive >= 0) p.Type("y");
    p.Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    const ScreenShot& prompt = p.Shot(kFirstActionWait);
    ExpectWindow(prompt, {18, 8, 64, 11, 0x0E, 0x3F, 1, true, ""});
    EXPECT_TEXT_AT(prompt, 19, 9, " Enter diskette drive --> ");
    // The prompt's 26 characters start at column 19, leaving the cursor at 45 for the letter.
    EXPECT_EQ(prompt.cursorColumn, 45);
    for (int drive : {0, 1}) {
      // Both drives start from the same Diskette() bytes, so drive 0's copy serves as the before
      // of both.
      EXPECT_EQ(p.FloppyBytes(drive), drive == c.drive ? Refreshed(before, test::Bpb144()) : before)
          << drive;
    }
    EXPECT_EQ(MessageBoxes(p), c.boxes);
    // Waits() - 3 is the wait for kLeave's first key, back in the sub-menu, where no window of the
    // action may remain open.
    EXPECT_EQ(p.windowCounts[p.Waits() - 3], p.windowCounts[1]);
  }
}

TEST(RavelizeFloppyTest, FailuresAreReportedAndWriteNothing) {
  struct Case {
    const char* name;
    uint16_t dosVersion;
    bool readOnly;
    bool failRead;
    std::vector<std::string> boxes;
    // clang-format off
  } cases[] = {
      {"write-protected", 0x0616, true, false, {"Disk Access Error Occurred", "Warning: Diskette ravelization failed."}},
      {"unreadable under DOS 3.0", 0x0300, false, true,
       {"Disk Access Error Occurred", "Error getting diskette parameters. Nothing modified."}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options = OneDiskette();
    options.settings.dosVersion = c.dosVersion;
    options.floppiesReadOnly = c.readOnly;
    ProgramRig p(std::move(options));
    const std::string before = p.FloppyBytes();
    if (c.failRead) {
      test::RecordingDisks* disks = p.calls;
      // Every read call of drive 0 arms one more failing transfer, so reads of the diskette keep
      // failing.
      disks->onCall = [disks](const test::DiskCall& call) {
        if (call.drive == 0 && call.op == 'R') disks->failTransfers = 1;
      };
    }
    p.Type("BRy").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.FloppyBytes(), before);
    EXPECT_EQ(MessageBoxes(p), c.boxes);
    // Each failure beeps exactly once, whichever message follows.
    EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
    EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
  }
}

TEST(RavelizeFloppyTest, TheParameterBlockComesFromDosOrFromTheOldSectorByVersion) {
  // A boot sector whose parameter block was overwritten: DOS 3.20 and later
  // go by the diskette's format, older versions take the bytes as they stand.
  std::string image = Diskette();
  // The 25 parameter bytes at offset 11 are overwritten with 0x11 so the two sources can be told
  // apart.
  std::fill_n(image.begin() + 11, 25, '\x11');
  struct Case {
    uint16_t dosVersion;
    std::array<uint8_t, 25> bpb;
  } cases[] = {{0x0616, test::Bpb144()}, {0x0314, test::Bpb144()}, {0x0300, {}}};
  // Under version 0x0300 the expected block is the overwritten bytes as they stand; 0x0314 and
  // 0x0616 get the block for the diskette's format.
  cases[2].bpb.fill(0x11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosVersion);
    ProgramOptions options = OneDiskette(image);
    options.settings.dosVersion = c.dosVersion;
    ProgramRig p(std::move(options));
    p.Type("BRy").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.FloppyBytes(), Refreshed(image, c.bpb));
  }
}

}  // namespace
}  // namespace qmx::repair
