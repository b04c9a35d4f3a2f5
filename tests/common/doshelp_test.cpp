/*
 * Tests the DOS helpers: date and time text on a 12-hour clock, file deletion through the fake
 * machine's DOS, and both ways Windows is detected. Each HelperTest gets a temporary directory
 * that serves as drive C:.
 */
#include "common/doshelp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.h"

namespace qmx::common {
namespace {

using test::FakeMachine;
using test::TempDir;

// Hour 0 reads 12 am and hour 12 reads 12 pm. Minutes always get two digits, while day and hour
// get no padding. The 27-character bound fits the longest form, such as "Wed, Nov 19, 1988, 11:59
// pm".
TEST(FormatDateTimeTest, TwelveHourClockWithDayAndMonthNames) {
  struct Case {
    int hour, minute, dayOfWeek, month, day, year;
    const char* text;
  } cases[] = {
      {21, 5, 4, 3, 3, 2005, "Thu, Mar 3, 2005, 9:05 pm"},
      {0, 30, 0, 1, 1, 1995, "Sun, Jan 1, 1995, 12:30 am"},
      {9, 5, 1, 12, 31, 2029, "Mon, Dec 31, 2029, 9:05 am"},
      {12, 0, 6, 6, 15, 2024, "Sat, Jun 15, 2024, 12:00 pm"},
      {23, 59, 3, 11, 9, 1988, "Wed, Nov 9, 1988, 11:59 pm"},
  };
  for (const Case& c : cases) {
    pc::DosDateTime t;
    t.hour = c.hour;
    t.minute = c.minute;
    t.dayOfWeek = c.dayOfWeek;
    t.month = c.month;
    t.day = c.day;
    t.year = c.year;
    EXPECT_EQ(FormatDateTime(t), c.text);
    EXPECT_LE(FormatDateTime(t).size(), 27u);
  }
}

class HelperTest : public ::testing::Test {
 protected:
  // dir is declared before pc because members are built in declaration order and pc takes
  // dir.path().
  TempDir dir;
  FakeMachine pc{dir.path()};
};

TEST_F(HelperTest, DeleteFileClearsReadOnlyAndToleratesMissingFiles) {
  dir.Write("ro.com", "x");
  // DeleteFile removes a file even when it is owner-read only. A missing file still returns 0, and
  // a directory gets -1.
  std::filesystem::permissions(dir.path() / "ro.com", std::filesystem::perms::owner_read);
  EXPECT_EQ(DeleteFile(pc->dos(), "C:\\RO.COM"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ro.com"));
  EXPECT_EQ(DeleteFile(pc->dos(), "C:\\MISSING.COM"), 0);
  dir.MakeDir("adir");
  EXPECT_EQ(DeleteFile(pc->dos(), "C:\\ADIR"), -1);
}

TEST_F(HelperTest, WindowsIsPresentByMultiplexOrWindir) {
  EXPECT_FALSE(WindowsPresent(*pc));
  pc->environment().strings = {"PATH=C:\\DOS", "WINDIR=C:\\WIN"};
  EXPECT_FALSE(WindowsPresent(*pc));  // only the lower-case name Windows writes counts
  pc->environment().strings.push_back("windir=C:\\WINDOWS");
  EXPECT_TRUE(WindowsPresent(*pc));
  pc->environment().strings.clear();
  pc->environment().windowsRunning = true;
  EXPECT_TRUE(IsWindowsRunning(*pc));
  EXPECT_TRUE(WindowsPresent(*pc));
}

}  // namespace
}  // namespace qmx::common
