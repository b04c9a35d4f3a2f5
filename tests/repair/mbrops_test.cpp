// The master boot record actions: the dump and partition table screens of
// "Show current MBR" and "Construct new MBR" with its question, compared
// cell by cell at every wait, with the disk bytes before and after.
#include <gtest/gtest.h>

#include <cstdio>

#include "action_checks.h"
#include "common/bootcode.h"
#include "layout/sector.h"
#include "repair/mbrops.h"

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

// Copies the image's first sector into a Sector, so the image must hold at least one sector
// (`copy_n` reads that many bytes).
Sector MbrOf(const std::string& image) {
  Sector s{};
  std::copy_n(image.begin(), layout::kSectorSize, s.begin());
  return s;
}

// Takes the image by value and overwrites only its leading bytes, so the caller's string is
// unchanged and every sector after the first is kept.
std::string WithMbr(std::string image, const Sector& mbr) {
  std::copy(mbr.begin(), mbr.end(), image.begin());
  return image;
}

// The test disk's MBR with boot code that is not ours and a disk signature.
Sector ForeignMbr() {
  // The start is a disk whose table has one FAT16 entry (type 6); its table and AA55h signature
  // are kept, and only the code area and the signature bytes are replaced.
  Sector mbr = MbrOf(test::DiskWithTypes({0x06, 0, 0, 0}));
  // Fills the 440 code bytes with i * 7 + 3 modulo 256, for example 3 at byte 0, 10 at byte 1 and
  // 6 at byte 37.
  for (size_t i = 0; i < 440; ++i)
    mbr[i] = static_cast<uint8_t>(i * 7 + 3);
  // Bytes 440-443 are the disk signature and 444-445 are zero, so the tests can tell whether an
  // action kept the 6 bytes between the code and the table.
  const uint8_t signature[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00};
  std::copy(std::begin(signature), std::end(signature), mbr.begin() + 440);
  return mbr;
}

// The dump of "[ CURRENT MBR ]": two hex digits and a character per byte,
// 25 bytes a row from the window's top left; the table in yellow in colour.
void ExpectMbrDump(const ScreenShot& s, const Sector& mbr, bool colour) {
  // In monochrome, both attributes of the full-screen window are 0x70.
  ExpectWindow(s, {1, 1, 80, 25, static_cast<uint8_t>(colour ? 0x07 : 0x70),
                   static_cast<uint8_t>(colour ? 0x1F : 0x70), 1, false, "[ CURRENT MBR ]"});
  // Byte i goes in column k = i % 25 of row i / 25 + 2, so the 512 bytes fill rows 2-22. For
  // example, byte 446 has k = 21 and row 19, so its hex is at column 44 and its character at
  // column 74.
  for (int i = 0; i < static_cast<int>(layout::kSectorSize); ++i) {
    const int k = i % 25, row = i / 25 + 2;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", mbr[size_t(i)]);
    // Only the 64 table bytes 446-509 are yellow, and only in colour; the AA55h signature at
    // 510-511 keeps the plain attribute.
    const uint8_t attribute = !colour ? 0x70 : (i >= 446 && i <= 509 ? 0x0E : 0x07);
    // ASSERT stops the loop at the first wrong hex pair, so one misplaced byte doesn't flood the
    // output with 512 failures.
    ASSERT_EQ(s.Text(2 + 2 * k, row, 2), hex) << i;
    EXPECT_EQ(s.At(2 + 2 * k, row).attribute, attribute) << i;
    const uint8_t b = mbr[size_t(i)];
    // Only printable ASCII 32-126 is shown as itself; every other byte appears as a dot.
    EXPECT_EQ(s.At(k + 53, row), (pc::Cell{b >= 32 && b <= 126 ? b : uint8_t('.'), attribute}))
        << i;
  }
  // The hint about the highlighted table appears only in colour, because monochrome has no
  // highlight.
  EXPECT_EQ(s.Text(2, 24, 78),
            colour
                ? " HIGHLIGHTED area is partition table.  Press a key to continue . . .          "
                : "  Press a key to continue . . .                                               ");
}

// "PSab" picks the partition menu and Show, then 'a' leaves the dump and 'b' leaves the table.
// "-LCD" selects monochrome, and the run must take exactly 7 key waits.
TEST(ShowCurrentMbrTest, DumpThenPartitionTableInColourAndMonochrome) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    ProgramRig p;
    const std::string before = p.ImageBytes();
    p.Type("PSab").Type(kLeave);
    ASSERT_EQ(p.Main(colour ? std::vector<std::string>{} : std::vector<std::string>{"-LCD"}), 0);
    ASSERT_EQ(p.Waits(), 7u);
    // The dump must show the MBR as the image held it before the program started.
    ExpectMbrDump(p.Shot(kFirstActionWait), MbrOf(before), colour);

    const ScreenShot& t = p.Shot(kFirstActionWait + 1);
    ExpectWindow(t, {4, 12, 78, 24, static_cast<uint8_t>(colour ? 0xE0 : 0x70),
                     static_cast<uint8_t>(colour ? 0xF0 : 0x70), 0, true, "[ PARTITION TABLE ]"});
    EXPECT_TEXT_AT(t, 5, 13, "         START              END        STATUS    RBA     TOTAL");
    EXPECT_TEXT_AT(t, 5, 14, "TYPE  H    C    S       H    C    S                            ");
    EXPECT_EQ(t.Text(5, 15, 68), std::string(68, '-'));
    // The single entry is active and starts at RBA 63. Its 1953 sectors end at sector 2015, which
    // with 63 sectors a track is C1 H15 S63, as the END columns show.
    EXPECT_TEXT_AT(t, 5, 16, " 6    1    0    1       15   1    63      A      63      1953  ");
    for (int row : {17, 18, 19})  // unused entries: type 0, zeros, inactive
      EXPECT_EQ(t.Text(5, row, 63),
                " 0    0    0    0       0    0    0       I      0       0     ")
          << row;
    EXPECT_TEXT_AT(t, 5, 21, " Press a key to continue . . .");

    // Back in the menu with as many windows open as before, the disk untouched.
    EXPECT_EQ(p.windowCounts[kFirstActionWait + 2], p.windowCounts[1]);
    // The menu text at row 9 must look as it did at the first wait, so the action has closed
    // everything it opened.
    EXPECT_EQ(p.Shot(kFirstActionWait + 2).Text(51, 9, 24), p.Shot(1).Text(51, 9, 24));
    // A show action must leave the disk unchanged, and it must not pause or sound.
    EXPECT_EQ(p.ImageBytes(), before);
    EXPECT_TRUE(p.rig->Pauses().empty());
    EXPECT_TRUE(p.rig->speaker->sounds.empty());
  }
}

// Each case but the first spoils one thing that the table check reads. Only the valid case reaches
// the table screen, so the invalid cases take one key wait fewer.
TEST(ShowCurrentMbrTest, ATableThatDoesNotFitTheDiskIsNotShown) {
  struct Case {
    const char* name;
    void (*spoil)(std::string& image);
    bool valid;
  } cases[] = {
      {"valid", [](std::string&) {}, true},
      {"no AA55h signature", [](std::string& i) { i[510] = 0; }, false},
      {"active partition's boot sector is not one",
       [](std::string& i) {
         // This zeroes the whole sector at `kDosBootLba`, which is the active entry's boot sector
         // on the default image, so it no longer looks like a boot sector.
         std::fill_n(i.begin() + test::kDosBootLba * layout::kSectorSize, layout::kSectorSize,
                     '\0');
       },
       false},
      {"its boot sector has one FAT",
       [](std::string& i) { i[test::kDosBootLba * layout::kSectorSize + 16] = 1; }, false},
      {"no active entry", [](std::string& i) { i[446] = 0; }, false},
  };
  // Each case gets a fresh rig, so a spoiled image never leaks into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    // The image is spoiled in the options before the rig is built, so the program's start-up read
    // already sees the spoiled image.
    c.spoil(options.image);
    ProgramRig p(std::move(options));
    p.Type("PSa");
    // The 'b' key is only needed when the table screen appears.
    if (c.valid) p.Type("b");
    p.Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    ASSERT_EQ(p.Waits(), c.valid ? 7u : 6u);
    // The dump is shown whether or not the table is valid; only the table screen depends on the
    // check.
    EXPECT_EQ(p.Shot(kFirstActionWait).Row(1).find("[ CURRENT MBR ]") != std::string::npos, true);
    if (c.valid) {
      EXPECT_TRUE(MessageBoxes(p).empty());
    } else {
      // A rejected table gives exactly this one message box and one beep.
      EXPECT_EQ(MessageBoxes(p),
                std::vector<std::string>{"Current partition table does not match disk layout."});
      EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
    }
  }
}

// Reads from the second read on fail ten times, so the start-up read succeeds and every retry of
// the action's read fails.
TEST(ShowCurrentMbrTest, AnUnreadableMbrShowsNothing) {
  ProgramRig p;
  test::FailTransfersFrom(p, 'R', 2, 10);  // the first read is the start-up's
  p.Type("PS").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 5u);  // main, partition, partition again, main, exit question
  EXPECT_EQ(MessageBoxes(p),
            (std::vector<std::string>{"Disk Access Error Occurred", "Cannot read MBR."}));
  EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
  // After the error boxes, the partition menu stands with the same window count as the main menu
  // had at wait 1.
  EXPECT_EQ(p.windowCounts[2], p.windowCounts[1]);
}

// The construct question as it stands at its key wait.
void ExpectConstructQuestion(const ScreenShot& s) {
  // The question window spans columns 5-77 and rows 9-22, with white on blue and a yellow frame.
  ExpectWindow(s, {5, 9, 77, 22, 0x1F, 0x0E, 3, true, "[ CONSTRUCT NEW MBR ]"});
  // Row 10 of the window is left blank above the text.
  EXPECT_EQ(s.Row(10).substr(5, 20), std::string(20, ' '));
  EXPECT_TEXT_AT(s, 6, 11, " This option combines current partition table and QMX MBR code.");
  EXPECT_TEXT_AT(s, 6, 12, " Would you like to do this (Y/N)? ");
  // The cursor waits just after the question: column 6 plus the 34 characters of " Would you like
  // to do this (Y/N)? " gives column 40.
  EXPECT_EQ(s.cursorRow, 12);
  EXPECT_EQ(s.cursorColumn, 40);
}

// The disk starts with foreign code and the signature DEADBEEF, so the test can see which bytes
// the action replaced and which it kept.
TEST(ConstructNewMbrTest, YesPutsOurCodeBeforeTheTableAndKeepsTheDiskSignature) {
  ProgramOptions options;
  options.image = WithMbr(options.image, ForeignMbr());
  ProgramRig p(std::move(options));
  const std::string before = p.ImageBytes();
  p.Type("PCy").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 6u);
  ExpectConstructQuestion(p.Shot(kFirstActionWait));

  const std::string after = p.ImageBytes();
  const auto clean = common::CleanMbrImage();
  // The program's own MBR code replaces exactly the first 440 bytes.
  EXPECT_EQ(after.substr(0, 440), std::string(clean.begin(), clean.begin() + 440));
  EXPECT_EQ(after.substr(440, 70), before.substr(440, 70));  // disk signature and table
  // The AA55h signature survives at 510-511.
  EXPECT_EQ(after.substr(510, 2), "\x55\xAA");
  // Only sector 0 may change.
  EXPECT_EQ(after.substr(layout::kSectorSize), before.substr(layout::kSectorSize));

  // The result stays two seconds in the window, then the menu is back.
  ASSERT_EQ(p.rig->Pauses().size(), 1u);
  // The single pause holds the result screen, with the typed 'y' echoed after the question.
  const ScreenShot& result = p.rig->Pauses()[0];
  EXPECT_TEXT_AT(result, 6, 12, " Would you like to do this (Y/N)? y");
  EXPECT_TEXT_AT(result, 6, 14, " Operation completed successfully.");
  EXPECT_EQ(p.rig->clock->Waited(), 2035);  // the pause, in whole ticks
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
  EXPECT_TRUE(p.rig->speaker->sounds.empty());
}

// Setting the first entry's type byte to 0xC6 makes the program raise its special partition flag
// to 0x55. With the flag raised, bytes 437-439 are also kept from the old MBR.
TEST(ConstructNewMbrTest, SecuredPartitionsKeepTheNineBytesBeforeTheTable) {
  ProgramOptions options;
  Sector mbr = ForeignMbr();
  mbr[446 + 4] = 0xC6;
  options.image = WithMbr(options.image, mbr);
  ProgramRig p(std::move(options));
  const std::string before = p.ImageBytes();
  p.Type("PCy").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(p.program->specialPartitionFlag, 0x55);
  const std::string after = p.ImageBytes();
  const auto clean = common::CleanMbrImage();
  // With the flag raised, only 437 bytes of new code are written, not 440.
  EXPECT_EQ(after.substr(0, 437), std::string(clean.begin(), clean.begin() + 437));
  // Here 437 + 75 = 512, so everything from byte 437 to the end of the sector is the old sector.
  EXPECT_EQ(after.substr(437, 75), before.substr(437, 75));
  EXPECT_EQ(after.substr(layout::kSectorSize), before.substr(layout::kSectorSize));
}

// None of these cases may write. The read case fails from the second read on, after the start-up
// read; the write case fails from the first write.
TEST(ConstructNewMbrTest, NothingIsWrittenWithoutYesOrAfterAFailedRead) {
  struct Case {
    const char* name;
    const char* keys;
    char failOp;          // fail this kind of transfer from the action on
    const char* message;  // the text at window row 4 or 5 during the pause
    size_t boxes;         // message boxes before the pause
  } cases[] = {
      {"N", "PCn", 0, nullptr, 0},
      {"unreadable MBR", "PCy", 'R', " Cannot read current MBR", 1},
      {"the write fails", "PCy", 'W', " Error writing to MBR.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.image = WithMbr(options.image, ForeignMbr());
    ProgramRig p(std::move(options));
    const std::string before = p.ImageBytes();
    // The start-up makes one read but no write, so reads fail from the 2nd transfer and writes
    // from the 1st.
    if (c.failOp) test::FailTransfersFrom(p, c.failOp, c.failOp == 'R' ? 2 : 1, 10);
    p.Type(c.keys).Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    // Whatever happens, the image is unchanged.
    EXPECT_EQ(p.ImageBytes(), before);
    EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
    if (!c.message) {
      EXPECT_TRUE(p.rig->Pauses().empty());
      // Answering N must not even read the MBR again.
      EXPECT_TRUE(p.calls->Transfers().size() == 1u);  // the start-up's read only
      continue;
    }
    // Each message box counts as a pause, and the result window is the last pause, after the
    // c.boxes boxes.
    ASSERT_EQ(p.rig->Pauses().size(), c.boxes + 1);
    EXPECT_EQ(MessageBoxes(p)[0], "Disk Access Error Occurred");
    const ScreenShot& result = p.rig->Pauses()[c.boxes];
    // A read failure shows its text on row 13 and a write failure on row 14, one row later because
    // the write comes after the read.
    const int row = c.failOp == 'R' ? 13 : 14;
    EXPECT_EQ(result.Text(6, row, static_cast<int>(std::string(c.message).size())), c.message)
        << result.Dump();
    EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
  }
}

// "BDab" opens the boot-record menu and Display, then 'a' leaves the dump and 'b' leaves the
// parameter block.
TEST(DisplayCurrentBrTest, TheActivePartitionsBootSectorThenItsParameterBlock) {
  ProgramRig p;
  const Sector boot = test::DosBootSector();
  p.Type("BDab").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 7u);
  const ScreenShot& dump = p.Shot(kFirstActionWait);
  // The boot-sector dump uses the same layout as the MBR dump but has an empty title and a 0x4F
  // frame.
  ExpectWindow(dump, {1, 1, 80, 25, 0x70, 0x4F, 1, false, ""});
  for (int i = 0; i < static_cast<int>(layout::kSectorSize); ++i) {
    const int k = i % 25, row = i / 25 + 2;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", boot[size_t(i)]);
    ASSERT_EQ(dump.Text(2 + 2 * k, row, 2), hex) << i;
    const uint8_t b = boot[size_t(i)];
    // The character column starts at 54, one column further right than in the MBR dump.
    ASSERT_EQ(dump.At(54 + k, row).character, b >= 32 && b <= 126 ? b : uint8_t('.')) << i;
  }
  EXPECT_TEXT_AT(dump, 2, 24, "   Press a key to continue");
  const ScreenShot& bpb = p.Shot(kFirstActionWait + 1);
  EXPECT_NE(bpb.Row(6).find("[ BIOS PARAMETER BLOCK ]"), std::string::npos);
  // The total of 1953 sectors is the same as the active entry's TOTAL in the partition table.
  EXPECT_TEXT_AT(bpb, 11, 13, " TOTAL SECS    = 1953");
  EXPECT_TRUE(p.rig->Pauses().empty());
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 2], p.windowCounts[1]);
}

// Each case removes the boot sector to show in a different way. `failRead` 0 means no read fails;
// a nonzero value starts ten failing reads with the given status.
TEST(DisplayCurrentBrTest, WhatIsShownWhenThereIsNoBootSectorToShow) {
  struct Case {
    const char* name;
    void (*spoil)(std::string& image);
    int failRead;  // from this read on (the start-up's is the first), ten reads fail
    uint8_t status;
    std::vector<std::string> boxes;
    size_t beeps;
    bool dump;
    // clang-format off
  } cases[] = {
      {"unreadable MBR", [](std::string&) {}, 2, pc::biosstatus::Timeout,
       {"Disk Access Error Occurred", "Cannot read MBR."}, 1, false},
      {"no signature", [](std::string& i) { i[510] = 0; }, 0, 0,
       {"Cannot find a valid MBR", "Cannot locate a bootable partition."}, 1, false},
      // The boot sector passed the MBR check, then reads as a bad sector: the
      // next active entry is shown, whose sector is no boot sector.
      {"second active entry",
       [](std::string& i) {
         // The first entry (bytes 446-461) is copied into the second (462-477), and the copy's
         // start head becomes 2. This gives a second active entry whose sector holds no boot
         // sector.
         std::copy_n(i.begin() + 446, 16, i.begin() + 462);
         i[462 + 1] = 2;
       },
       4, 0x0A, {"Active partition boot record has invalid BPB."}, 0, true},
      {"the only active entry reads bad", [](std::string&) {}, 4, 0x0A, {"Cannot locate a bootable partition."}, 1,
       false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    c.spoil(options.image);
    ProgramRig p(std::move(options));
    // Failures are set up only when `failRead` is nonzero, so the "no signature" case reads
    // normally.
    if (c.failRead) test::FailTransfersFrom(p, 'R', c.failRead, 10, c.status);
    const std::string before = p.ImageBytes();
    p.Type("BD");
    // Only the case that shows a dump needs the extra 'a' to leave it.
    if (c.dump) p.Type("a");
    p.Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(MessageBoxes(p), c.boxes);
    EXPECT_EQ(p.rig->speaker->sounds.size(), c.beeps);
    EXPECT_EQ(p.Waits(), c.dump ? 6u : 5u);
    EXPECT_EQ(p.ImageBytes(), before);
  }
}

// ---- The actions with files ---------------------------------------------------

// The first wait whose screen shows `text`, or -1.
int WaitShowing(const ProgramRig& p, const std::string& text) {
  // Searches the screens in key-wait order and returns the first one that shows the text.
  for (size_t i = 0; i < p.Waits(); ++i)
    if (p.Shot(i).Dump().find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The program with a drive D: of its own for the sector files.
struct FileRig {
  // Creates a directory "d" inside the rig's directory and mounts it as fixed drive D:. A failed
  // mount is reported here but does not stop the test.
  explicit FileRig(ProgramOptions options = {}) : p(std::move(options)) {
    d = p.dir.MakeDir("d");
    EXPECT_EQ(p.rig->machine->dos().Mount({'D', d.string(), pc::DriveKind::Fixed, -1}), 0);
  }
  // Reads the host file by the name as stored on the host, so callers pass the upper-case DOS
  // name.
  std::string File(const std::string& name) const { return test::ReadHostFile(d / name); }
  // What the last pause (the action's result) shows in the window's row `row`.
  std::string Result(int row, int column = 6) const {
    // A fixed placeholder takes the place of the text when nothing paused, so the comparison fails
    // with a readable value instead of reading an empty list.
    if (p.rig->Pauses().empty()) return "(no pause)";
    // The text runs from the given column to column 74, and trailing blanks are then stripped.
    std::string text = p.rig->Pauses().back().Text(column, row, 75 - column);
    // On an all-blank row, `find_last_not_of` returns npos, npos + 1 wraps to 0, and the whole
    // text is erased, giving "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  ProgramRig p;
  std::filesystem::path d;
};

std::string AsText(const Sector& s) {
  return std::string(s.begin(), s.end());
}

// 'x' dismisses the ready question and the path is then typed into the file window. The name is
// typed in lower case, yet the file appears as MBR.BAK.
TEST(BackupCurrentMbrTest, TheFileHoldsTheSectorAsItIsOnTheDisk) {
  FileRig f;
  const std::string before = f.p.ImageBytes();
  f.p.Type("PB").Type("x").Type("d:\\mbr.bak\r").Type(kLeave);
  ASSERT_EQ(f.p.Main(), 0);
  const ScreenShot& ready = f.p.Shot(kFirstActionWait);
  ExpectWindow(ready, {5, 9, 77, 22, 0x1F, 0x0E, 3, true, "[ BACKUP MBR ]"});
  // No diskette in A:: the question says where the file goes instead.
  EXPECT_TEXT_AT(ready, 6, 11, " The file goes to the current directory, or to the path you type.");
  EXPECT_TEXT_AT(ready, 6, 12, " Press a key when ready . . .");
  // The file window comes after the ready question, never before it.
  EXPECT_GE(WaitShowing(f.p, "[ FILE ]"), int(kFirstActionWait) + 1);
  EXPECT_EQ(f.File("MBR.BAK"), before.substr(0, layout::kSectorSize));
  EXPECT_EQ(f.Result(14), " Operation completed successfully.");
  // The result names the host path of the written file.
  EXPECT_EQ(f.Result(15), " Written to " + (f.d / "MBR.BAK").string());
  EXPECT_EQ(f.p.ImageBytes(), before);
  // The wait three from the end shows the same window count as the main menu, so the action closed
  // all of its windows.
  EXPECT_EQ(f.p.windowCounts[f.p.Waits() - 3], f.p.windowCounts[1]);
  EXPECT_TRUE(f.p.rig->speaker->sounds.empty());
}

// OLD.BAK exists beforehand in every case. Only the "Y" case may replace it, and only with the
// disk's first sector.
TEST(BackupCurrentMbrTest, AnExistingFileAnsweredNAnAbandonedNameAndAnUnreadableMbr) {
  struct Case {
    const char* name;
    const char* keys;
    bool failRead;
    std::string result;  // "" when the window closed at once
    bool replaced;
  } cases[] = {
      {"existing file, N", "PBxd:\\old.bak\rn", false, " Not written.", false},
      {"existing file, Y", "PBxd:\\old.bak\ry", false, " Operation completed successfully.", true},
      {"ESC at the name", "PBxold\x1b", false, "", false},
      {"unreadable MBR", "PB", true, " Cannot read MBR.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRig f;
    f.p.dir.Write("d/OLD.BAK", "an older backup");
    // The start-up read is the first read; every read of the action fails.
    if (c.failRead) test::FailTransfersFrom(f.p, 'R', 2, 10);
    f.p.Type(c.keys).Type(kLeave);
    ASSERT_EQ(f.p.Main(), 0);
    EXPECT_EQ(f.File("OLD.BAK"),
              c.replaced ? f.p.ImageBytes().substr(0, layout::kSectorSize) : "an older backup");
    if (c.result.empty()) {
      EXPECT_TRUE(f.p.rig->Pauses().empty());
    } else {
      // A read failure reports in row 11, before any file question. The file outcomes report in
      // row 14.
      EXPECT_EQ(f.Result(c.failRead ? 11 : 14), c.result);
    }
    // Every result that did not write beeps once; a successful write or a window closed by ESC
    // makes no sound.
    EXPECT_EQ(f.p.rig->speaker->sounds.size(), c.replaced || c.result.empty() ? 0u : 1u);
    EXPECT_EQ(f.p.windowCounts[f.p.Waits() - 3], f.p.windowCounts[1]);
  }
}

// With a diskette mounted in A: the question asks for it, as it always did.
TEST(BackupCurrentMbrTest, WithADisketteInAItIsAskedFor) {
  // An all-zero 1474560-byte image (2880 sectors of 512 bytes) serves as a 1.44 MB diskette in A:.
  ProgramOptions options;
  options.floppies = {std::string(1474560, '\0')};
  FileRig f(std::move(options));
  f.p.Type("PBxd:\\mbr.bak\r").Type(kLeave);
  ASSERT_EQ(f.p.Main(), 0);
  EXPECT_TEXT_AT(f.p.Shot(kFirstActionWait), 6, 11,
                 " Make sure you have a NON-write-protected floppy diskette in A:");
  // The typed path on D: still decides where the file goes, even with a diskette mounted.
  EXPECT_EQ(f.File("MBR.BAK"), f.p.ImageBytes().substr(0, layout::kSectorSize));
}

// "Replace current MBR" up to the file: Y, then drive D: and its only file.
const char kReplaceFromD[] = "PRyd\r\r";

// The disk's MBR is zeroed, and its original sector is stored in GOOD.MBR as the only file on D:.
TEST(ReplaceCurrentMbrTest, AZeroedMbrComesBackExactlyFromItsBackup) {
  ProgramOptions options;
  const Sector good = MbrOf(options.image);
  std::fill_n(options.image.begin(), layout::kSectorSize, '\0');
  FileRig f(std::move(options));
  f.p.dir.Write("d/GOOD.MBR", AsText(good));
  const std::string before = f.p.ImageBytes();
  f.p.Type(kReplaceFromD).Type(kLeave);
  ASSERT_EQ(f.p.Main(), 0);
  const ScreenShot& ask = f.p.Shot(kFirstActionWait);
  ExpectWindow(ask, {5, 9, 77, 22, 0x1F, 0x0E, 3, true, "[ REPLACE MBR ]"});
  EXPECT_TEXT_AT(ask, 6, 11, " This option replaces the MBR of the first hard disk.");
  EXPECT_TEXT_AT(ask, 6, 12, " Make sure the file you specify has a valid MBR.");
  EXPECT_TEXT_AT(ask, 6, 13, " Warning:  This command may cause damage if used incorrectly.");
  // Column 7 is the "W" of "Warning:" in red on blue. Column 16, past the two blanks, is white on
  // blue again.
  EXPECT_EQ(ask.At(7, 13).attribute, 0x14);  // red on blue, then white again
  EXPECT_EQ(ask.At(16, 13).attribute, 0x1F);
  EXPECT_TEXT_AT(ask, 6, 14, " Would you like to do this (Y/N)? ");
  EXPECT_GE(WaitShowing(f.p, "GOOD.MBR"), 0);  // the host's own spelling
  const std::string after = f.p.ImageBytes();
  EXPECT_EQ(after.substr(0, layout::kSectorSize), AsText(good));
  EXPECT_EQ(after.substr(layout::kSectorSize), before.substr(layout::kSectorSize));
  // The Replace result appears two rows lower than Backup's, because its question has two more
  // lines.
  EXPECT_EQ(f.Result(16), " Operation completed successfully.");
}

// Each file is refused before the write, or the write itself fails. The disk holds the foreign
// MBR, so a write would show in the image.
TEST(ReplaceCurrentMbrTest, NothingIsWrittenUnlessTheFileHoldsAnMbrValidOnThisDisk) {
  const Sector good = MbrOf(test::DiskWithTypes({0x06, 0, 0, 0}));
  Sector unsigned_ = good;
  unsigned_[510] = 0;
  Sector pointsElsewhere = good;
  // Changing the head byte of the first entry's start moves the active partition's start to a
  // sector that holds no boot sector.
  pointsElsewhere[446 + 1] = 3;  // head 3: no boot sector there on this disk
  struct Case {
    const char* name;
    std::string file;
    const char* keys;
    bool failWrite;
    std::string result;
  } cases[] = {
      {"N", AsText(good), "PRn", false, " No changes made."},
      {"no AA55h signature", AsText(unsigned_), kReplaceFromD, false,
       " File does not have a valid MBR. No changes made."},
      {"its active partition has no boot sector here", AsText(pointsElsewhere), kReplaceFromD,
       false, " File does not have a valid MBR. No changes made."},
      {"a file shorter than a sector", "short", "PRyd\r\rx", false,
       " Error retrieving the file.  No changes made."},
      {"ESC at the drive", AsText(good), "PRy\x1b", false, ""},
      {"the write fails", AsText(good), kReplaceFromD, true, " Cannot write to MBR"},
  };
  // Each case starts from a fresh rig with FILE.MBR as the only file on D:.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    Sector foreign = ForeignMbr();
    options.image = WithMbr(options.image, foreign);
    FileRig f(std::move(options));
    f.p.dir.Write("d/FILE.MBR", c.file);
    // Writes fail from the very first one, because nothing is written before the action's own
    // write.
    if (c.failWrite) test::FailTransfersFrom(f.p, 'W', 1, 10);
    const std::string before = f.p.ImageBytes();
    f.p.Type(c.keys).Type(kLeave);
    ASSERT_EQ(f.p.Main(), 0);
    EXPECT_EQ(f.p.ImageBytes(), before);
    // Replace only reads the file; it never changes it.
    EXPECT_EQ(f.File("FILE.MBR"), c.file);
    if (c.result.empty()) {
      EXPECT_TRUE(f.p.rig->Pauses().empty());
    } else {
      // Answering N at the question puts the result one row higher (15) than the file outcomes
      // (16).
      EXPECT_EQ(f.Result(c.keys[2] == 'n' ? 15 : 16), c.result) << f.p.rig->Pauses().back().Dump();
    }
    EXPECT_EQ(f.p.windowCounts[f.p.Waits() - 3], f.p.windowCounts[1]);
  }
}

// Make MBR writes into the file, not the disk. Unsecured, the file takes bytes 446-509 from the
// disk; secured, it takes 437-511, signature included.
TEST(MakeMbrTest, TheFileGetsTheCurrentTableAndKeepsItsOwnCode) {
  for (bool secured : {false, true}) {
    SCOPED_TRACE(secured ? "secured partitions: the transfer block" : "the table block");
    ProgramOptions options;
    Sector current = ForeignMbr();
    // Type 0xC6 in the first entry switches the action to copying the larger block.
    if (secured) current[446 + 4] = 0xC6;
    options.image = WithMbr(options.image, current);
    FileRig f(std::move(options));
    Sector file{};
    // The file's bytes are 0x3C ^ i cut to 8 bits (0x3C, 0x3D, 0x3E, …), so every byte the action
    // leaves alone is distinct from the disk's.
    for (size_t i = 0; i < layout::kSectorSize; ++i)
      file[i] = static_cast<uint8_t>(0x3C ^ i);
    f.p.dir.Write("d/IMAGE.MBR", AsText(file));
    const std::string before = f.p.ImageBytes();
    f.p.Type("PMxd\r\r").Type(kLeave);
    ASSERT_EQ(f.p.Main(), 0);
    const ScreenShot& ready = f.p.Shot(kFirstActionWait);
    ExpectWindow(ready, {2, 9, 79, 22, 0x1F, 0x0E, 3, true, "[ MAKE MBR ]"});
    EXPECT_TEXT_AT(ready, 3, 11,
                   " This option combines the current partition table and a file you specify.");
    EXPECT_TEXT_AT(ready, 3, 12, " The current MBR will stay the same. The file will be updated.");
    EXPECT_TEXT_AT(ready, 3, 13, " Press a key when ready . . .");
    // For example, unsecured copies 64 bytes and keeps the file's own 510-511; secured copies 75
    // bytes, 437 up to the end of the sector.
    const size_t from = secured ? 437 : 446, to = 510 + (secured ? 2 : 0);
    std::string expected = AsText(file);
    std::copy(current.begin() + from, current.begin() + to, expected.begin() + from);
    EXPECT_EQ(f.File("IMAGE.MBR"), expected);
    // The disk must stay as it was.
    EXPECT_EQ(f.p.ImageBytes(), before);
    EXPECT_EQ(f.Result(16, 3), " Operation completed successfully. File updated.");
  }
}

// A 511-byte file is one byte short of a sector. Neither case may touch the file or the disk.
TEST(MakeMbrTest, AShortFileOrAnAbandonedChoiceLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    const char* keys;
    std::string result;
  } cases[] = {
      {"short file", "PMxd\r\rx", " Error accessing file."},
      {"ESC at the drive", "PMx\x1b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRig f;
    // The file is filled with 'i' so that any write into it would show.
    f.p.dir.Write("d/IMAGE.MBR", std::string(511, 'i'));
    const std::string before = f.p.ImageBytes();
    f.p.Type(c.keys).Type(kLeave);
    ASSERT_EQ(f.p.Main(), 0);
    EXPECT_EQ(f.File("IMAGE.MBR"), std::string(511, 'i'));
    EXPECT_EQ(f.p.ImageBytes(), before);
    if (c.result.empty()) {
      EXPECT_TRUE(f.p.rig->Pauses().empty());
    } else {
      // This window starts at column 2, so its result text is read from column 3.
      EXPECT_EQ(f.Result(16, 3), c.result);
    }
    EXPECT_EQ(f.p.windowCounts[f.p.Waits() - 3], f.p.windowCounts[1]);
  }
}

}  // namespace
}  // namespace qmx::repair
