// The repair utility's break and critical-error handling: the critical-error
// pop-up with retry and ESC, pending critical errors, the error pop-up, file
// error reports, the marker byte and the error sound.
#include <gtest/gtest.h>

#include <cerrno>

#include "repair/crit.h"
#include "repair/window.h"
#include "support/screen_rig.h"

namespace qmx::repair {
namespace {

using test::ScreenShot;

// Top frame row of the critical-error pop-up: 1 corner, 16 fill cells, the 18-character title, 17
// fill cells and 1 corner make 53 cells, the width ExpectFrame reads from column 13 to column 65.
const std::string kCriticalTop =
    "\xC9" + std::string(16, '\xCD') + "[ CRITICAL ERROR ]" + std::string(17, '\xCD') + "\xBB";
// The error pop-up's top row has the same 53 cells: 1 + 22 + the 9-character "[ ERROR ]" + 20 + 1,
// so its title sits two cells left of centre.
const std::string kErrorTop =
    "\xC9" + std::string(22, '\xCD') + "[ ERROR ]" + std::string(20, '\xCD') + "\xBB";
const std::string kSide = "\xBA" + std::string(51, ' ') + "\xBA";
// Bottom row, 1 + 51 + 1 = 53 cells, compared at row 17.
const std::string kBottom = "\xC8" + std::string(51, '\xCD') + "\xBC";

// Each test gets a fresh screen rig and Tui, set up in the same order that ActionRig uses, so the
// handlers see the screen state that start-up leaves.
class RepairErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0 is passed where ActionRig passes the program's forceMonochrome setting; a failed init
    // stops the test before anything draws.
    ASSERT_EQ(InitScreen(tui, 0), 0);
    FillScreen(tui, 3, 8, 68);
    // MarkerByteAndExitRoutines relies on what this leaves: byte 0x0320 at 1 and
    // breakHandlerInstalled true, both before any exit routine runs.
    InstallBreakAndErrorHandlers(tui, errors, exits);
  }
  // The pop-up's frame: columns 13-65 of rows 12-17, white on red.
  static void ExpectFrame(const ScreenShot& s, const std::string& top) {
    EXPECT_EQ(s.Text(13, 12, 53), top);
    // Only the side cells of rows 13-16 are checked here, because the text between them differs
    // from pop-up to pop-up.
    for (int r = 13; r <= 16; ++r)
      EXPECT_EQ(s.Text(13, r, 1) + s.Text(65, r, 1), "\xBA\xBA") << r;
    EXPECT_EQ(s.Text(13, 17, 53), kBottom);
    EXPECT_EQ(s.At(13, 12).attribute, 0x4F);
    EXPECT_EQ(s.At(66, 12), (pc::Cell{0xB1, 0x83}));  // column 66 is saved, not drawn
  }

  // rig is declared before tui so it is constructed first; tui is built from the PC that rig owns.
  test::ScreenRig rig;
  Tui tui{*rig.pc};
  RepairErrors errors;
  ExitRoutines exits;
};

TEST_F(RepairErrorsTest, NotReadyAndWriteProtectedDrivesAskToRetryOrGiveUp) {
  // code is the critical error code the handler stores (2 for not ready, 0 for write-protected),
  // while dosError is what Check returns after ESC; the cases show floppy drives A and B get a
  // drive-specific instruction and C and D the short prompt.
  struct Case {
    const char* fault;
    int drive;
    bool write;
    std::string prompt;
    int code;
    int dosError;
  } cases[] = {
      {"A=not-ready", 0, false, " Close drive door and press a key or ESC.", 2,
       pc::kDosErrorNotReady},
      {"C=not-ready", 2, false, " Press a key or ESC.", 2, pc::kDosErrorNotReady},
      {"B=write-protected", 1, true, " Remove write-protection and press a key or ESC.", 0,
       pc::kDosErrorWriteProtected},
      {"D=write-protected", 3, true, " Press a key or ESC.", 0, pc::kDosErrorWriteProtected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    pc::DriveFault fault;
    std::string error;
    ASSERT_TRUE(pc::ParseDriveFault(c.fault, fault, error));
    rig.pc->critical.faults = {fault};
    // Clearing the shots makes the count of 2 below cover this case's pop-ups alone.
    rig.keyboard->shots.clear();
    // Taken before the fault so the pop-up can be shown to restore every cell it covered.
    const ScreenShot before = rig.Now();
    rig.keyboard->Type("r");  // any key retries: the drive is still not ready
    // The retry after "r" meets the same fault and opens the pop-up a second time, then ESC gives
    // up; hence two shots and a DOS error result.
    rig.keyboard->Press(pc::key::Escape);
    int result = 0;
    ASSERT_TRUE(rig.Run([&] { result = rig.pc->critical.Check(c.drive, c.write); }));
    EXPECT_EQ(result, c.dosError);
    ASSERT_EQ(rig.keyboard->shots.size(), 2u);
    for (const ScreenShot& s : rig.keyboard->shots) {
      ExpectFrame(s, kCriticalTop);
      // For drive 2, 'A' + 2 gives "C:"; the 28 characters before the letter, the letter, the
      // colon and three blanks make the 33 cells read below.
      const std::string driveText =
          std::string(" Error when accessing drive ") + char('A' + c.drive) + ":   ";
      EXPECT_EQ(s.Text(14, 13, 33), driveText);
      EXPECT_EQ(s.Text(14, 14, static_cast<int>(c.prompt.size())), c.prompt);
      EXPECT_EQ(s.At(14, 14).attribute, 0x4F);
    }
    EXPECT_EQ(rig.Now().Dump(), before.Dump());  // the screen under the pop-up is back
    // Taking the pending error clears it, so a second take returns None.
    EXPECT_EQ(TakePendingCriticalError(errors), PendingCritical::Disk);
    EXPECT_EQ(TakePendingCriticalError(errors), PendingCritical::None);
    EXPECT_EQ(errors.criticalErrorCode, c.code);
    EXPECT_EQ(errors.criticalErrorDrive, 'A' + c.drive);
  }
}

// The "*1" spec lets the fault strike only once, so the Enter retry succeeds: one pop-up, Check
// returns 0, and the pending flag still records that a disk error happened.
TEST_F(RepairErrorsTest, ARetryThatWorksGoesOnAndStillLeavesTheErrorPending) {
  pc::DriveFault fault;
  std::string error;
  ASSERT_TRUE(pc::ParseDriveFault("A=not-ready*1", fault, error));
  rig.pc->critical.faults = {fault};
  rig.keyboard->Press(pc::key::Enter);
  int result = -1;
  ASSERT_TRUE(rig.Run([&] { result = rig.pc->critical.Check(0, false); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rig.keyboard->shots.size(), 1u);
  EXPECT_EQ(errors.pendingCriticalError, PendingCritical::Disk);
}

TEST_F(RepairErrorsTest, OtherCriticalErrorsFailAtOnceAndAreReportedLater) {
  struct Case {
    pc::CriticalError error;
    PendingCritical pending;
    std::vector<std::string> report;  // rows 13-16 of the "[ ERROR ]" pop-up from column 14
  } cases[] = {
      {{8, 0x1A02},
       PendingCritical::Disk,
       {" Error when accessing drive C:   ", " Error 8: Sector not found", "",
        " Press a key to abort operation . . ."}},
      {{15, 0x1800},
       PendingCritical::Disk,
       {" Error when accessing drive A:   ", " Error 15: Invalid disk change", "",
        " Press a key to abort operation . . ."}},
      {{2, 0x0800},
       PendingCritical::Disk,  // not ready, but no retry allowed
       {" Error when accessing drive A:   ", " Error 2: Drive not ready", "",
        " Press a key to abort operation . . ."}},
      {{9, 0x9800},
       PendingCritical::OtherDevice,
       {" A critical error occurred.  Cannot continue.", " Press a key to abort operation . . ."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.code);
    rig.keyboard->shots.clear();
    // These errors are failed at once with no key wait; the report is deferred to the next file
    // error.
    EXPECT_EQ(HandleCriticalError(tui, errors, c.error), pc::CriticalAnswer::Fail);
    EXPECT_TRUE(rig.keyboard->shots.empty());  // no pop-up
    EXPECT_EQ(errors.pendingCriticalError, c.pending);
    // Counted before the report so the one extra bell below belongs to it.
    const int bells = rig.pc->screen.Bells();
    rig.keyboard->Type("x");
    int result = 0;
    // With a critical error pending, the pending error's report is shown and -1 is returned; the
    // errno passed does not appear in the lines checked.
    ASSERT_TRUE(rig.Run([&] { result = ReportFileError(tui, errors, EIO); }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(rig.pc->screen.Bells(), bells + 1);
    ASSERT_EQ(rig.keyboard->shots.size(), 1u);
    const ScreenShot& s = rig.Shot(0);
    ExpectFrame(s, kErrorTop);
    for (size_t i = 0; i < c.report.size(); ++i) {
      const std::string& line = c.report[i];
      // One cell past each line is compared as a blank, so a longer text would also fail.
      EXPECT_EQ(s.Text(14, 13 + static_cast<int>(i), static_cast<int>(line.size()) + 1), line + " ")
          << i;
    }
    // Reporting the pending error clears it.
    EXPECT_EQ(errors.pendingCriticalError, PendingCritical::None);
  }
}

TEST_F(RepairErrorsTest, AFileErrorWithoutACriticalErrorShowsTheLibrarysText) {
  struct Case {
    int error;
    std::string text;
  } cases[] = {
      {ENOENT, " No such file or directory"},
      {EACCES, " Permission denied"},
      {EMFILE, " Too many open files 3"},
      {99999, " Unknown error: 99999"},
  };
  // openStreams only shows in the EMFILE text, which gets it appended: " Too many open files 3".
  errors.openStreams = 3;
  for (const Case& c : cases) {
    rig.keyboard->shots.clear();
    rig.keyboard->Type("x");
    int result = -1;
    ASSERT_TRUE(rig.Run([&] { result = ReportFileError(tui, errors, c.error); }));
    // Without a pending critical error the report returns 0, not the -1 of the deferred reports.
    EXPECT_EQ(result, 0);
    const ScreenShot& s = rig.Shot(0);
    ExpectFrame(s, kErrorTop);
    EXPECT_EQ(s.Text(14, 13, static_cast<int>(c.text.size()) + 1), c.text + " ");
    EXPECT_EQ(s.Text(14, 14, 37), " Press a key to abort operation . . .");
  }
  // The given text of kind 3 as it is.
  rig.keyboard->shots.clear();
  rig.keyboard->Type("x");
  // ShowErrorWindow with kind 3 shows the text it is given.
  ASSERT_TRUE(rig.Run([&] { ShowErrorWindow(tui, errors, 3, " Disk full"); }));
  EXPECT_EQ(rig.Shot(0).Text(14, 13, 11), " Disk full ");
}

TEST_F(RepairErrorsTest, MarkerByteAndExitRoutines) {
  EXPECT_EQ(rig.machine->memory().ReadByte(0x0320), 1);
  EXPECT_TRUE(errors.breakHandlerInstalled);
  std::vector<int> order;
  // Routines run in reverse registration order and only once; running them clears the marker byte
  // and uninstalls the break handler.
  exits.Register([&] { order.push_back(1); });
  exits.Register([&] { order.push_back(2); });
  exits.Run();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));  // the last registered runs first
  EXPECT_EQ(rig.machine->memory().ReadByte(0x0320), 0);
  EXPECT_FALSE(errors.breakHandlerInstalled);
  // A second Run finds nothing to run, so order keeps its two entries.
  exits.Run();  // once only
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(RepairErrorsTest, ErrorBeepAndDosVersion) {
  // One sound of two tones, checked in the order they play.
  ErrorBeep(*rig.machine);
  ASSERT_EQ(rig.speaker->sounds.size(), 1u);
  ASSERT_EQ(rig.speaker->sounds[0].size(), 2u);
  EXPECT_EQ(rig.speaker->sounds[0][0].frequency, 480);
  EXPECT_EQ(rig.speaker->sounds[0][0].milliseconds, 100);
  EXPECT_EQ(rig.speaker->sounds[0][1].frequency, 880);
  EXPECT_EQ(rig.speaker->sounds[0][1].milliseconds, 50);
  rig.machine->environment().dosVersion = 0x0314;
  // The environment's version word is stored unchanged.
  GetDosVersion(*rig.machine, errors);
  EXPECT_EQ(errors.dosVersion, 0x0314);
  // CriticalErrorText maps an error code to its message; code 13 gives "Unknown cause".
  EXPECT_EQ(CriticalErrorText(7), "Non-DOS disk");
  EXPECT_EQ(CriticalErrorText(13), "Unknown cause");
}

}  // namespace
}  // namespace qmx::repair
