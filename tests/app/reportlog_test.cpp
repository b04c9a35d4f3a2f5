#include "scanner/app/reportlog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <sstream>

#include "scanner/app/banner.h"
#include "support/fakes.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

class ReportLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.clock->now = {2005, 3, 3, 4, 21, 5, 0};
    scanner.settings.report = true;
  }
  std::string Log(const char* name = "QMX-STAT.LOG") {
    return test::ReadHostFile(dir.path() / name);
  }
  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

TEST_F(ReportLogTest, ANewLogGetsTheBannerAndAnOldOneAnUpdateHeader) {
  EXPECT_EQ(StartReport(scanner, "Starting to scan for viruses . . .\n"), 0);
  const std::string created = BannerLine() +
                              "\r\n\r\nQMX report created on Thu, Mar 3, 2005, 9:05 pm\r\n\r\n"
                              "Starting to scan for viruses . . .\r\n\r\n";
  EXPECT_EQ(Log(), created);
  ReportLine(scanner, " C:\\A.COM INFECTED\r\n   X found.\r\n");
  EXPECT_EQ(Log(), created + " C:\\A.COM INFECTED \r\n   X found. \r\n\r\n");

  Scanner second{*pc};
  second.settings.report = true;
  ReportLine(second, "next run");
  EXPECT_TRUE(Log().ends_with(
      "********\r\nQMX report updated on Thu, Mar 3, 2005, 9:05 pm\r\n\r\nnext run\r\n"));
}

// A line longer than 126 characters goes on in lines indented by three
// blanks, none longer than 126; shorter lines are written as they come.
TEST_F(ReportLogTest, LongLinesGoOnInIndentedLinesInsteadOfBeingCut) {
  const std::string x126(126, 'x');
  std::string eAcute;
  for (int i = 0; i < 130; ++i)
    eAcute += "\xC3\xA9";  // é: two bytes, one character
  const std::string path = " C:\\" + std::string(150, 'p');
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {x126, x126 + "\r\n"},
      {x126 + "y", x126 + "\r\n   y\r\n"},
      {x126 + std::string(123, 'y') + "zz",
       x126 + "\r\n   " + std::string(123, 'y') + "\r\n   zz\r\n"},
      // Each line of a finding on its own: the verdict and the name survive a long path.
      {path + " INFECTED\r\n   EICAR-Test    found.\r\n", path.substr(0, 126) + "\r\n   " +
                                                              path.substr(126) + " INFECTED \r\n" +
                                                              "   EICAR-Test    found. \r\n\r\n"},
      // Characters, not bytes, are counted, and none is cut in two.
      {eAcute, eAcute.substr(0, 252) + "\r\n   " + eAcute.substr(252) + "\r\n"},
  };
  for (const Case& c : cases) {
    Scanner run{*pc};
    run.settings.report = true;
    std::filesystem::remove(dir.path() / "QMX-STAT.LOG");
    ReportLine(run, c.text);
    const std::string log = Log();
    const size_t header = log.find("9:05 pm\r\n\r\n");
    ASSERT_NE(header, std::string::npos);
    EXPECT_EQ(log.substr(header + 11), c.logged) << c.text.substr(0, 20);
  }
}

TEST_F(ReportLogTest, ALogPastTheLimitIsMovedAsideWhenOpened) {
  struct Case {
    size_t size;
    bool rotated;
  } cases[] = {{kReportLimit, false}, {kReportLimit + 1, true}};
  for (const Case& c : cases) {
    std::filesystem::remove(dir.path() / "QMX-STAT.OLD");
    dir.Write("QMX-STAT.OLD", "older");
    dir.Write("QMX-STAT.LOG", std::string(c.size, 'o'));
    Scanner run{*pc};
    run.settings.report = true;
    ReportLine(run, "entry");
    EXPECT_EQ(std::filesystem::exists(dir.path() / "QMX-STAT.OLD") &&
                  Log("QMX-STAT.OLD") == std::string(c.size, 'o'),
              c.rotated);
    EXPECT_EQ(Log().rfind(BannerLine(), 0) == 0, c.rotated);
  }
}

TEST_F(ReportLogTest, AnEntryThatDoesNotFitIsTakenBackWhole) {
  ReportLine(scanner, "a good entry");
  CloseReport(scanner);
  const std::string before = Log();
  // A file-size limit just above the log stands in for a full disk.
  auto appendOnFullDisk = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = before.size() + 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    Scanner run{*pc};
    run.settings.report = true;
    ReportLine(run, std::string(120, 'x'));  // the header fits, the entry does not
    std::exit(0);
  };
  EXPECT_EXIT(appendOnFullDisk(), ::testing::ExitedWithCode(0), "");
  const std::string after = Log();
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.find("xxx"), std::string::npos);
  EXPECT_TRUE(after.ends_with("\r\n")) << after.substr(before.size());
}

TEST_F(ReportLogTest, OnAFullDiskTheUserIsToldOnceThatTheLogIsIncomplete) {
  ReportLine(scanner, "a good entry");
  CloseReport(scanner);
  const size_t size = Log().size();
  auto appendOnFullDisk = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = size + 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    Scanner run{*pc};
    run.settings.report = true;
    for (int i = 0; i < 20; ++i)
      ReportLine(run, std::string(60, 'x'));
    const std::string& screen = pc.console->text;
    const std::string line = "The report log " + run.settings.reportPath + " is incomplete: ";
    size_t n = 0;
    for (size_t at = 0; (at = screen.find(line, at)) != std::string::npos; ++at)
      ++n;
    std::exit(n == 1 && screen.find("No space left on device") != std::string::npos ? 0 : 1);
  };
  EXPECT_EXIT(appendOnFullDisk(), ::testing::ExitedWithCode(0), "");
}

// Ten runs open one log past its limit at the same moment, again and again:
// exactly one moves it aside, the old log survives whole, and no entry of any
// run is lost.
TEST_F(ReportLogTest, RunsRacingToRotateTheLogLoseNothing) {
  const std::string old = std::string(kReportLimit, 'o') + "\r\nEND OF THE OLD LOG\r\n";
  constexpr int kRuns = 10, kEntries = 5;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    std::filesystem::remove(dir.path() / "QMX-STAT.OLD");
    dir.Write("QMX-STAT.LOG", old);
    std::vector<pid_t> children;
    for (int who = 0; who < kRuns; ++who) {
      const pid_t pid = fork();
      if (pid == 0) {
        FakeMachine child(dir.path());
        Scanner run{*child};
        run.settings.report = true;
        for (int i = 0; i < kEntries; ++i)
          ReportLine(run, "run " + std::to_string(who) + " entry " + std::to_string(i));
        _exit(0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children)
      waitpid(pid, nullptr, 0);
    ASSERT_TRUE(Log("QMX-STAT.OLD") == old)
        << "the old log has " << Log("QMX-STAT.OLD").size() << " bytes";
    const std::string log = Log();
    for (int who = 0; who < kRuns; ++who)
      for (int i = 0; i < kEntries; ++i)
        ASSERT_NE(log.find("run " + std::to_string(who) + " entry " + std::to_string(i) + "\r\n"),
                  std::string::npos)
            << who << " " << i << "\n"
            << log;
    ASSERT_EQ(log.rfind(BannerLine(), 0), 0u);
  }
}

TEST_F(ReportLogTest, WithReportOffNothingIsTouched) {
  scanner.settings.report = false;
  EXPECT_EQ(StartReport(scanner, "x"), 0);
  ReportLine(scanner, "x");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "QMX-STAT.LOG"));
  EXPECT_TRUE(pc.console->text.empty());
}

// The command line's log that cannot be opened stops the run (its caller
// says why); one named in the settings file is first opened by an entry of
// the scan, and the user hears of it once, however many entries follow.
TEST_F(ReportLogTest, ALogThatCannotBeOpenedIsSaidOnce) {
  scanner.settings.reportPath = "C:\\NODIR\\X.LOG";
  EXPECT_EQ(StartReport(scanner, "x"), -1);
  EXPECT_TRUE(pc.console->text.empty());
  EXPECT_EQ(ReportLogProblem(scanner),
            "Cannot open the report log C:\\NODIR\\X.LOG: Path not found.");
  for (int i = 0; i < 3; ++i)
    ReportLine(scanner, "entry");
  EXPECT_EQ(pc.console->text,
            "\r\n Cannot open the report log C:\\NODIR\\X.LOG: Path not found.\r\n");
  // The directory appears: the next entry opens the log.
  dir.MakeDir("NODIR");
  ReportLine(scanner, "late entry");
  EXPECT_TRUE(scanner.log.open);
  EXPECT_TRUE(test::ReadHostFile(dir.path() / "NODIR" / "X.LOG").ends_with("late entry\r\n"));
}

TEST_F(ReportLogTest, TwoRunsAppendingAtOnceNeverMixWithinALine) {
  ReportLine(scanner, "first");
  CloseReport(scanner);
  const int kEntries = 500;  // both runs together stay below the size that moves the log aside
  std::vector<pid_t> children;
  for (char who : {'a', 'b'}) {
    const pid_t pid = fork();
    if (pid == 0) {
      FakeMachine child(dir.path());
      Scanner run{*child};
      run.settings.report = true;
      for (int i = 0; i < kEntries; ++i)
        ReportLine(run, std::string(60, who) + " " + std::to_string(i));
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children)
    waitpid(pid, nullptr, 0);
  std::istringstream lines(Log());
  std::string line;
  int a = 0, b = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '*' || line.rfind("QMX", 0) == 0 || line == "\r" ||
        line.rfind("first", 0) == 0 || line.rfind(BannerLine(), 0) == 0)
      continue;
    ASSERT_GE(line.size(), 62u) << line;
    const char who = line[0];
    ASSERT_EQ(line.substr(0, 60), std::string(60, who)) << line;
    (who == 'a' ? a : b)++;
  }
  EXPECT_EQ(a, kEntries);
  EXPECT_EQ(b, kEntries);
}

}  // namespace
}  // namespace qmx::scan
