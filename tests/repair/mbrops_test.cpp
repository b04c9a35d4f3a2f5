// The master boot record actions: the dump and partition table screens of
// "Show current MBR" and "Construct new MBR" with its question, compared
// cell by cell at every wait, with the disk bytes before and after.
#include <gtest/gtest.h>

#include <cstdio>

#include "action_checks.h"
#include "common/bootcode.h"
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

Sector MbrOf(const std::string& image) {
  Sector s{};
  std::copy_n(image.begin(), 512, s.begin());
  return s;
}

std::string WithMbr(std::string image, const Sector& mbr) {
  std::copy(mbr.begin(), mbr.end(), image.begin());
  return image;
}

// The test disk's MBR with boot code that is not ours and a disk signature.
Sector ForeignMbr() {
  Sector mbr = MbrOf(test::DiskWithTypes({0x06, 0, 0, 0}));
  for (size_t i = 0; i < 440; ++i) mbr[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint8_t signature[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00};
  std::copy(std::begin(signature), std::end(signature), mbr.begin() + 440);
  return mbr;
}

// The dump of "[ CURRENT MBR ]": two hex digits and a character per byte,
// 25 bytes a row from the window's top left; the table in yellow in colour.
void ExpectMbrDump(const ScreenShot& s, const Sector& mbr, bool colour) {
  ExpectWindow(s, {1, 1, 80, 25, static_cast<uint8_t>(colour ? 0x07 : 0x70),
                   static_cast<uint8_t>(colour ? 0x1F : 0x70), 1, false, "[ CURRENT MBR ]"});
  for (int i = 0; i < 512; ++i) {
    const int k = i % 25, row = i / 25 + 2;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", mbr[size_t(i)]);
    const uint8_t attribute = !colour ? 0x70 : (i >= 446 && i <= 509 ? 0x0E : 0x07);
    ASSERT_EQ(s.Text(2 + 2 * k, row, 2), hex) << i;
    EXPECT_EQ(s.At(2 + 2 * k, row).attribute, attribute) << i;
    const uint8_t b = mbr[size_t(i)];
    EXPECT_EQ(s.At(k + 53, row), (pc::Cell{b >= 32 && b <= 126 ? b : uint8_t('.'), attribute})) << i;
  }
  EXPECT_EQ(s.Text(2, 24, 78), colour ? " HIGHLIGHTED area is partition table.  Press a key to continue . . .          "
                                      : "  Press a key to continue . . .                                               ");
}

TEST(ShowCurrentMbrTest, DumpThenPartitionTableInColourAndMonochrome) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    ProgramRig p;
    const std::string before = p.ImageBytes();
    p.Type("PSab").Type(kLeave);
    ASSERT_EQ(p.Main(colour ? std::vector<std::string>{} : std::vector<std::string>{"-LCD"}), 0);
    ASSERT_EQ(p.Waits(), 7u);
    ExpectMbrDump(p.Shot(kFirstActionWait), MbrOf(before), colour);

    const ScreenShot& t = p.Shot(kFirstActionWait + 1);
    ExpectWindow(t, {4, 12, 78, 24, static_cast<uint8_t>(colour ? 0xE0 : 0x70),
                     static_cast<uint8_t>(colour ? 0xF0 : 0x70), 0, true, "[ PARTITION TABLE ]"});
    EXPECT_TEXT_AT(t, 5, 13, "         START              END        STATUS    RBA     TOTAL");
    EXPECT_TEXT_AT(t, 5, 14, "TYPE  H    C    S       H    C    S                            ");
    EXPECT_EQ(t.Text(5, 15, 68), std::string(68, '-'));
    EXPECT_TEXT_AT(t, 5, 16, " 6    1    0    1       15   1    63      A      63      1953  ");
    for (int row : {17, 18, 19})  // unused entries: type 0, zeros, inactive
      EXPECT_EQ(t.Text(5, row, 63), " 0    0    0    0       0    0    0       I      0       0     ") << row;
    EXPECT_TEXT_AT(t, 5, 21, " Press a key to continue . . .");

    // Back in the menu with as many windows open as before, the disk untouched.
    EXPECT_EQ(p.windowCounts[kFirstActionWait + 2], p.windowCounts[1]);
    EXPECT_EQ(p.Shot(kFirstActionWait + 2).Text(51, 9, 24), p.Shot(1).Text(51, 9, 24));
    EXPECT_EQ(p.ImageBytes(), before);
    EXPECT_TRUE(p.rig->Pauses().empty());
    EXPECT_TRUE(p.rig->speaker->sounds.empty());
  }
}

TEST(ShowCurrentMbrTest, ATableThatDoesNotFitTheDiskIsNotShown) {
  struct Case {
    const char* name;
    void (*spoil)(std::string& image);
    bool valid;
  } cases[] = {
      {"valid", [](std::string&) {}, true},
      {"no AA55h signature", [](std::string& i) { i[510] = 0; }, false},
      {"active partition's boot sector is not one",
       [](std::string& i) { std::fill_n(i.begin() + test::kDosBootLba * 512, 512, '\0'); }, false},
      {"its boot sector has one FAT", [](std::string& i) { i[test::kDosBootLba * 512 + 16] = 1; }, false},
      {"no active entry", [](std::string& i) { i[446] = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    c.spoil(options.image);
    ProgramRig p(std::move(options));
    p.Type("PSa");
    if (c.valid) p.Type("b");
    p.Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    ASSERT_EQ(p.Waits(), c.valid ? 7u : 6u);
    EXPECT_EQ(p.Shot(kFirstActionWait).Row(1).find("[ CURRENT MBR ]") != std::string::npos, true);
    if (c.valid) {
      EXPECT_TRUE(MessageBoxes(p).empty());
    } else {
      EXPECT_EQ(MessageBoxes(p), std::vector<std::string>{"Current partition table does not match disk layout."});
      EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
    }
  }
}

TEST(ShowCurrentMbrTest, AnUnreadableMbrShowsNothing) {
  ProgramRig p;
  test::FailTransfersFrom(p, 'R', 2, 10);  // the first read is the start-up's
  p.Type("PS").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 5u);  // main, partition, partition again, main, exit question
  EXPECT_EQ(MessageBoxes(p), (std::vector<std::string>{"Disk Access Error Occurred", "Cannot read MBR."}));
  EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
  EXPECT_EQ(p.windowCounts[2], p.windowCounts[1]);
}

// The construct question as it stands at its key wait.
void ExpectConstructQuestion(const ScreenShot& s) {
  ExpectWindow(s, {5, 9, 77, 22, 0x1F, 0x0E, 3, true, "[ CONSTRUCT NEW MBR ]"});
  EXPECT_EQ(s.Row(10).substr(5, 20), std::string(20, ' '));
  EXPECT_TEXT_AT(s, 6, 11, " This option combines current partition table and QMX MBR code.");
  EXPECT_TEXT_AT(s, 6, 12, " Would you like to do this (Y/N)? ");
  EXPECT_EQ(s.cursorRow, 12);
  EXPECT_EQ(s.cursorColumn, 40);
}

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
  EXPECT_EQ(after.substr(0, 440), std::string(clean.begin(), clean.begin() + 440));
  EXPECT_EQ(after.substr(440, 70), before.substr(440, 70));  // disk signature and table
  EXPECT_EQ(after.substr(510, 2), "\x55\xAA");
  EXPECT_EQ(after.substr(512), before.substr(512));

  // The result stays two seconds in the window, then the menu is back.
  ASSERT_EQ(p.rig->Pauses().size(), 1u);
  const ScreenShot& result = p.rig->Pauses()[0];
  EXPECT_TEXT_AT(result, 6, 12, " Would you like to do this (Y/N)? y");
  EXPECT_TEXT_AT(result, 6, 14, " Operation completed successfully.");
  EXPECT_EQ(p.rig->clock->Waited(), 2035);  // the pause, in whole ticks
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
  EXPECT_TRUE(p.rig->speaker->sounds.empty());
}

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
  EXPECT_EQ(after.substr(0, 437), std::string(clean.begin(), clean.begin() + 437));
  EXPECT_EQ(after.substr(437, 75), before.substr(437, 75));
  EXPECT_EQ(after.substr(512), before.substr(512));
}

TEST(ConstructNewMbrTest, NothingIsWrittenWithoutYesOrAfterAFailedRead) {
  struct Case {
    const char* name;
    const char* keys;
    char failOp;  // fail this kind of transfer from the action on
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
    if (c.failOp) test::FailTransfersFrom(p, c.failOp, c.failOp == 'R' ? 2 : 1, 10);
    p.Type(c.keys).Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.ImageBytes(), before);
    EXPECT_EQ(p.windowCounts[kFirstActionWait + 1], p.windowCounts[1]);
    if (!c.message) {
      EXPECT_TRUE(p.rig->Pauses().empty());
      EXPECT_TRUE(p.calls->Transfers().size() == 1u);  // the start-up's read only
      continue;
    }
    ASSERT_EQ(p.rig->Pauses().size(), c.boxes + 1);
    EXPECT_EQ(MessageBoxes(p)[0], "Disk Access Error Occurred");
    const ScreenShot& result = p.rig->Pauses()[c.boxes];
    const int row = c.failOp == 'R' ? 13 : 14;
    EXPECT_EQ(result.Text(6, row, static_cast<int>(std::string(c.message).size())), c.message) << result.Dump();
    EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
  }
}

}  // namespace
}  // namespace qmx::repair
