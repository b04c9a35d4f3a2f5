#include "scanner/app/quarantine.h"

#include "scanner/app/reportlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "pc/doserror.h"
#include "support/fakes.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

// Names built from 8.3 rules (the ".OLD" of the report log, the 'V' of a
// quarantine copy) take the last component only: a dot in a directory of the
// host path never moves them elsewhere, and a name without a dot keeps its
// old log apart from the log.
TEST(HostNameRulesTest, OldLogAndCopyNamesComeFromTheLastComponent) {
  const std::string longDir = "Z:\\home\\me\\v1.0-" + std::string(200, 'x') + ".d";
  struct Case {
    std::string log, oldLog;
    std::string directory, file, copy;
  } cases[] = {
      {"QMX-STAT.LOG", "QMX-STAT.OLD", "C:\\CELL", "C:\\DOS\\PROG.EXE", "C:\\CELL\\PROG.VXE"},
      {"C:\\V1.0\\SCAN.LOG", "C:\\V1.0\\SCAN.OLD", "C:\\CELL.DIR", "C:\\PROG.EXE",
       "C:\\CELL.DIR\\PROG.VXE"},
      {"C:\\LOGS\\SCAN", "C:\\LOGS\\SCAN.OLD", "C:\\CELL", "C:\\X\\NOEXT", "C:\\CELL\\NOEXT"},
      {"Z:\\tmp\\tmp.Ab12\\SCAN.LOG", "Z:\\tmp\\tmp.Ab12\\SCAN.OLD", "Z:\\tmp\\tmp.Ab12\\CELL",
       "Z:\\tmp\\tmp.Ab12\\DRIVER.SYS", "Z:\\tmp\\tmp.Ab12\\CELL\\DRIVER.VYS"},
      {longDir + "\\scan.2024.log", longDir + "\\scan.OLD", longDir, "C:\\A.B\\OVERLAY.OVL",
       longDir + "\\OVERLAY.VVL"},
      {"C:\\LOGS\\.hidden", "C:\\LOGS\\.hidden.OLD", "C:\\CELL", "C:\\odd.", "C:\\CELL\\odd.V"},
      {"C:\\LOGS\\SCAN.OLD", "C:\\LOGS\\SCAN.OLD.OLD", "C:\\CELL", "C:\\X\\.profile.com",
       "C:\\CELL\\.profile.Vom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OldReportName(c.log), c.oldLog) << c.log;
    EXPECT_EQ(QuarantineName(c.directory, c.file), c.copy) << c.file;
  }
}

class QuarantineTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

TEST_F(QuarantineTest, CopiesByteForByteIntoADirectoryMadeAtTheFirstFinding) {
  std::string data;
  for (int i = 0; i < 9000; ++i)
    data += static_cast<char>(i);
  dir.Write("DOS/PROG.COM", data);
  dir.Write("OTHER/PROG.COM", "second");
  SetQuarantineDir(scanner, "C:\\CELL");
  EXPECT_EQ(QuarantineFile(scanner, "C:\\DOS\\PROG.COM"), 0);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG.VOM"), data);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "DOS/PROG.COM"), data);  // the original stays
  EXPECT_EQ(QuarantineFile(scanner, "C:\\OTHER\\PROG.COM"), 0);
  // A copy never replaces one made in the same run: the second gets a name of its own.
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG.VOM"), data);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG~2.VOM"), "second");
  // A copy met again in the quarantine directory maps onto itself: not copied, not counted.
  EXPECT_EQ(QuarantineFile(scanner, "C:\\CELL\\PROG.VOM"), 0);
  EXPECT_EQ(QuarantinedCount(scanner), 2);
  EXPECT_EQ(QuarantineFile(scanner, "PROG.COM"), -1);
  // A copy an earlier run left is replaced only by the same bytes (a rescan
  // keeps one copy a file); another file's copy is kept, since after -E it
  // may be all that is left of that file.
  Scanner later{*pc};
  SetQuarantineDir(later, "C:\\CELL");
  dir.Write("THIRD/PROG.COM", "third");
  EXPECT_EQ(QuarantineFile(later, "C:\\OTHER\\PROG.COM"), 0);
  EXPECT_EQ(QuarantineFile(later, "C:\\THIRD\\PROG.COM"), 0);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG.VOM"), data);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG~2.VOM"), "second");
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG~3.VOM"), "third");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "CELL/PROG~4.VOM"));
}

// A file already in the quarantine directory, however it is reached, is kept
// as it lies: no copy beside it or over it, nothing counted. A file elsewhere
// that is the copy's very name (a hard link into the directory) is refused,
// not told as copied.
TEST_F(QuarantineTest, AFileIsNeverCopiedOntoItselfNorBesideItself) {
  dir.Write("CELL/PROG.VOM", "old copy");
  dir.Write("CELL/EICAR.COM", "put there");
  dir.Write("DOS/LINKED.COM", "linked");
  dir.Write("OTHER/X.COM", "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "CELL", dir.path() / "LINK");
  std::filesystem::create_hard_link(dir.path() / "DOS/LINKED.COM", dir.path() / "CELL/LINKED.VOM");
  SetQuarantineDir(scanner, "C:\\CELL");
  struct Case {
    std::string path;
    bool inQuarantine, failed;
    std::string line;  // the start of the line that tells it
  } cases[] = {
      {"C:\\CELL\\PROG.VOM", true, false, ""},
      {"C:\\cell\\EICAR.COM", true, false, ""},
      {"C:\\LINK\\EICAR.COM", true, false, ""},
      {"C:\\DOS\\LINKED.COM", false, true, "   NOT copied to the quarantine directory: "},
      {"C:\\OTHER\\X.COM", false, false, "   Copied to C:\\CELL\\X.VOM"},
  };
  for (const Case& c : cases) {
    QuarantineResult result;
    EXPECT_EQ(QuarantineFile(scanner, c.path, &result), 0) << c.path;
    EXPECT_EQ(result.inQuarantine, c.inQuarantine) << c.path;
    EXPECT_EQ(result.failed, c.failed) << c.path;
    EXPECT_EQ(result.line.substr(0, c.line.size()), c.line) << c.path;
    EXPECT_EQ(result.line.empty(), c.line.empty()) << c.path << ": " << result.line;
  }
  EXPECT_EQ(QuarantinedCount(scanner), 1);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "CELL"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"EICAR.COM", "LINKED.VOM", "PROG.VOM", "X.VOM"}));
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PROG.VOM"), "old copy");
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/LINKED.VOM"), "linked");
  EXPECT_EQ(std::filesystem::hard_link_count(dir.path() / "DOS/LINKED.COM"), 2u);
}

TEST_F(QuarantineTest, AMissingParentFailsEachTimeAndNothingIsCopied) {
  dir.Write("PROG.EXE", "x");
  SetQuarantineDir(scanner, "C:\\NO\\CELL");
  EXPECT_EQ(QuarantineFile(scanner, "C:\\PROG.EXE"), -1);
  dir.MakeDir("NO");  // the next finding tries again
  EXPECT_EQ(QuarantineFile(scanner, "C:\\PROG.EXE"), 0);
  EXPECT_EQ(QuarantinedCount(scanner), 1);
  // A dot in the directory's name is only a dot: the copy lands there.
  Scanner dotted{*pc};
  SetQuarantineDir(dotted, "C:\\CELL.DIR");
  EXPECT_EQ(QuarantineFile(dotted, "C:\\PROG.EXE"), 0);
  EXPECT_EQ(QuarantinedCount(dotted), 1);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL.DIR/PROG.VXE"), "x");
  // Off: nothing happens at all.
  scanner.settings.quarantineOn = false;
  EXPECT_EQ(QuarantineFile(scanner, "C:\\PROG.EXE"), 0);
}

TEST(DueDateTest, MonthArithmeticOfTheFrequencyFile) {
  struct Case {
    int year, month, day, days;
    int dueYear, dueMonth, dueDay;
  } cases[] = {
      {2024, 3, 10, 2, 2024, 3, 12},  {2024, 4, 30, 30, 2024, 5, 1},  // 60 mod 30 = 0 gives 1
      {2023, 12, 29, 5, 2024, 1, 3},  {2024, 2, 28, 1, 2024, 2, 29}, {2023, 2, 28, 1, 2023, 3, 1},
      {2024, 1, 31, 30, 2024, 2, 30},  // the day is taken modulo the old month: Feb 30 (= Mar 1
                                       // onward)
  };
  for (const Case& c : cases) {
    const pc::DosDateTime d = DueDate(c.year, c.month, c.day, c.days);
    EXPECT_EQ(d.year, c.dueYear);
    EXPECT_EQ(d.month, c.dueMonth);
    EXPECT_EQ(d.day, c.dueDay) << c.month << "/" << c.day << "+" << c.days;
  }
}

class FrequencyTest : public QuarantineTest {
 protected:
  void SetFileDate(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    const time_t when = mktime(&t);
    struct utimbuf times {
      when, when
    };
    ASSERT_EQ(utime((dir.path() / "QMXFREQ.TXT").c_str(), &times), 0);
  }
  void Today(int year, int month, int day) {
    pc.clock->now.year = year;
    pc.clock->now.month = month;
    pc.clock->now.day = day;
  }
};

TEST_F(FrequencyTest, AScanIsDueOnlyWhenTheIntervalHasPassed) {
  scanner.settings.frequencyDays = 2;
  dir.Write("QMXFREQ.TXT", "old");
  struct Case {
    int day;
    bool due;
  } cases[] = {{10, false}, {11, false}, {12, true}};
  for (const Case& c : cases) {
    SetFileDate(2024, 3, 10);
    Today(2024, 3, c.day);
    EXPECT_EQ(IsScanDue(scanner), c.due) << c.day;
    EXPECT_EQ(test::ReadHostFile(dir.path() / "QMXFREQ.TXT") == "old", !c.due);
  }
  EXPECT_EQ(test::ReadHostFile(dir.path() / "QMXFREQ.TXT")
                .rfind("Last date and time of virus scanning: ", 0),
            0u);
  EXPECT_TRUE(test::ReadHostFile(dir.path() / "QMXFREQ.TXT").ends_with(" am\r\n"));

  // A file dated in the future: nothing is due until that date plus the interval.
  SetFileDate(2030, 1, 1);
  Today(2024, 3, 12);
  EXPECT_FALSE(IsScanDue(scanner));
  // No file: the run scans and writes one. Every run scans with no interval.
  std::filesystem::remove(dir.path() / "QMXFREQ.TXT");
  EXPECT_TRUE(IsScanDue(scanner));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "QMXFREQ.TXT"));
  scanner.settings.frequencyDays = 0;
  std::filesystem::remove(dir.path() / "QMXFREQ.TXT");
  EXPECT_TRUE(IsScanDue(scanner));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "QMXFREQ.TXT"));
}

TEST_F(FrequencyTest, AFrequencyFileThatCannotBeWrittenIsReportedAndTheScanGoesOn) {
  scanner.settings.frequencyDays = 3;
  pc::MachineConfig config;  // no C: drive at all
  std::string error;
  ASSERT_TRUE(pc->ApplyConfig(config, error));
  // The write gives its DOS error and says nothing itself ...
  EXPECT_EQ(WriteFrequencyFile(scanner), pc::doserr::InvalidDrive);
  EXPECT_TRUE(pc.console->text.empty());
  EXPECT_TRUE(pc.speaker->sounds.empty());
  // ... and the scan that is due tells it.
  EXPECT_TRUE(IsScanDue(scanner));
  EXPECT_EQ(pc.console->text, "\r\n  Error updating frequency file.\r\n");
  EXPECT_EQ(pc.speaker->sounds.size(), 1u);
}

}  // namespace
}  // namespace qmx::scan
