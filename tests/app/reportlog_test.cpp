#include "scanner/app/reportlog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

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
  std::string Log(const char* name = "QMX-STAT.LOG") { return test::ReadHostFile(dir.path() / name); }
  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

TEST_F(ReportLogTest, ANewLogGetsTheBannerAndAnOldOneAnUpdateHeader) {
  EXPECT_EQ(ReportLine(scanner, "Starting to scan for viruses . . .\n"), 0);
  const std::string created = BannerLine() +
                              "\r\n\r\nQMX report created on Thu, Mar 3, 2005, 9:05 pm\r\n\r\n"
                              "Starting to scan for viruses . . .\r\n\r\n";
  EXPECT_EQ(Log(), created);
  ReportLine(scanner, " C:\\A.COM INFECTED\r\n   X found.\r\n");
  EXPECT_EQ(Log(), created + " C:\\A.COM INFECTED \r\n   X found. \r\n\r\n");

  Scanner second{*pc};
  second.settings.report = true;
  ReportLine(second, "next run");
  EXPECT_TRUE(Log().ends_with("********\r\nQMX report updated on Thu, Mar 3, 2005, 9:05 pm\r\n\r\nnext run\r\n"));
}

TEST_F(ReportLogTest, EntriesAreCutAt126Characters) {
  ReportLine(scanner, std::string(200, 'x'));
  EXPECT_TRUE(Log().ends_with("\r\n\r\n" + std::string(126, 'x') + "\r\n"));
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

TEST_F(ReportLogTest, TheOldNameReplacesEverythingFromTheFirstDot) {
  EXPECT_EQ(OldReportName("QMX-STAT.LOG"), "QMX-STAT.OLD");
  EXPECT_EQ(OldReportName("C:\\V1.0\\SCAN.LOG"), "C:\\V1.OLD");
  EXPECT_EQ(OldReportName("C:\\LOGS\\SCAN"), "C:\\LOGS\\SCAN");
}

TEST_F(ReportLogTest, WithReportOffNothingIsTouched) {
  scanner.settings.report = false;
  EXPECT_EQ(ReportLine(scanner, "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "QMX-STAT.LOG"));
  scanner.settings.report = true;
  scanner.settings.reportPath = "C:\\NODIR\\X.LOG";
  EXPECT_EQ(ReportLine(scanner, "x"), -1);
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
      for (int i = 0; i < kEntries; ++i) ReportLine(run, std::string(60, who) + " " + std::to_string(i));
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::istringstream lines(Log());
  std::string line;
  int a = 0, b = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '*' || line.rfind("QMX", 0) == 0 || line == "\r" || line.rfind("first", 0) == 0 ||
        line.rfind(BannerLine(), 0) == 0)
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
