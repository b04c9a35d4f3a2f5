#include "common/doshelp.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/fakes.h"

namespace qmx::common {
namespace {

using test::FakeMachine;
using test::TempDir;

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
  TempDir dir;
  FakeMachine pc{dir.path()};
};

TEST_F(HelperTest, DeleteFileClearsReadOnlyAndToleratesMissingFiles) {
  dir.Write("ro.com", "x");
  std::filesystem::permissions(dir.path() / "ro.com", std::filesystem::perms::owner_read);
  EXPECT_EQ(DeleteFile(pc->dos(), "C:\\RO.COM"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ro.com"));
  EXPECT_EQ(DeleteFile(pc->dos(), "C:\\MISSING.COM"), 0);
  dir.MakeDir("adir");
  EXPECT_EQ(DeleteFile(pc->dos(), "C:\\ADIR"), -1);
}

TEST_F(HelperTest, CopyFileCopiesByteForByteAndReplacesReadOnlyDestinations) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
  dir.Write("src.exe", data);
  dir.Write("dst.vxe", "old");
  std::filesystem::permissions(dir.path() / "dst.vxe", std::filesystem::perms::owner_read);
  EXPECT_EQ(CopyFile(*pc, "C:\\SRC.EXE", "C:\\DST.VXE"), 0);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "dst.vxe"), data);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  EXPECT_EQ(CopyFile(*pc, "C:\\SRC.EXE", "C:\\SRC.EXE"), -1);
  EXPECT_EQ(CopyFile(*pc, "C:\\SRC.EXE", "C:\\src.exe"), -1);  // the same file in another spelling
  EXPECT_EQ(test::ReadHostFile(dir.path() / "src.exe"), data);
  EXPECT_EQ(CopyFile(*pc, "C:\\NONE.EXE", "C:\\X.VXE"), -1);
  EXPECT_EQ(CopyFile(*pc, "C:\\SRC.EXE", "C:\\NODIR\\X.VXE"), -1);
}

TEST_F(HelperTest, ACopyThatRunsOutOfSpaceLeavesTheOldDestinationWhole) {
  dir.Write("big.exe", std::string(64 * 1024, 'B'));
  dir.Write("keep.vxe", "the good old copy");
  // A file-size limit stands in for a full disk; the child reports through its exit code.
  auto copyWithFullDisk = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 16 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    const int rc = CopyFile(*pc, "C:\\BIG.EXE", "C:\\KEEP.VXE");
    std::exit(rc == -1 ? 0 : 1);
  };
  EXPECT_EXIT(copyWithFullDisk(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::ReadHostFile(dir.path() / "keep.vxe"), "the good old copy");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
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
