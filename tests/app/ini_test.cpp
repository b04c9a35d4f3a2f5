/*
 * Checks how the scanner reads its settings file. A line reader splits the text on LF only, and
 * each recognised key then moves one setting. Relative paths are joined to the current directory,
 * ignore lists take a counted number of following lines, and the file is searched for in a fixed
 * order. The IniTest fixture writes the file into a temp directory that the fake machine mounts as
 * C:\, resets the settings and calls LocateIniFile before ReadIniFile. So the file has to be found
 * before it is read, and each read starts from default settings.
 */
#include "scanner/app/ini.h"

#include <gtest/gtest.h>

#include <functional>

#include "scanner/app/settings.h"
#include "scanner/app/walk.h"
#include "support/fakes.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

// The input holds a CRLF line, a 252-character line, a 300-character line and a last piece with no
// LF. All four come back: the CR before an LF is stripped, no line is cut at any length, and text
// after the final LF still counts as a line.
TEST(IniLineReaderTest, ALineIsOneLineHoweverLongAndAnUnendedLastLineCounts) {
  const std::string long300(300, 'A');
  IniLineReader reader("ONE\r\n" + std::string(252, 'B') + "\n" + long300 + "\nTAIL\rX");
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(line))
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ONE");
  EXPECT_EQ(lines[1].size(), 252u);
  EXPECT_EQ(lines[2], long300);
  EXPECT_EQ(lines[3], "TAIL\rX");  // a lone CR is no line end
}

class IniTest : public ::testing::Test {
 protected:
  // Writes DARLIMEX.INI in C:\ (the current directory) and reads it as the scanner does.
  void Read(const std::string& text) {
    dir.Write("DARLIMEX.INI", text);
    // Only the settings go back to their defaults here; other Scanner state such as the ignore
    // lists and externalSignatures carries over between reads unless a test resets it itself.
    scanner.settings = ScanSettings();
    ASSERT_EQ(LocateIniFile(scanner), 0);
    ASSERT_EQ(ReadIniFile(scanner), 0);
  }
  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

// Each case is a whole file, and its predicate is checked against the settings that result.
// Several cases show a line that leaves the setting alone: an indented key, an empty value, or a
// key inside a section or comment line. FREQUENCY=45 is not kept and yields 0, while 7 is kept.
TEST_F(IniTest, EveryKeyMovesItsSettingAwayFromTheDefault) {
  struct Case {
    std::string lines;
    std::function<bool(const ScanSettings&)> holds;
  } cases[] = {
      {"PAUSE=NO", [](auto& s) { return !s.pause; }},
      {"PAUSE=YES", [](auto& s) { return s.pause; }},
      {"pausex = no",
       [](auto& s) { return !s.pause; }},               // the key is a prefix; case does not matter
      {"  PAUSE=NO", [](auto& s) { return s.pause; }},  // indented: no key matches its beginning
      {"PAUSE=", [](auto& s) { return s.pause; }},      // empty value: ignored
      {"ALLOWBREAK=NONE", [](auto& s) { return !s.allowBreak; }},
      {"ALLOWBREAK=YES", [](auto& s) { return s.allowBreak; }},
      {"MEMSCAN=NO", [](auto& s) { return s.skipMemoryScan; }},
      {"MEMSCAN=YES!", [](auto& s) { return !s.skipMemoryScan; }},
      {"UMBSCAN=YES", [](auto& s) { return s.umbScan; }},
      {"FULLSCAN=yes", [](auto& s) { return s.fullScan; }},
      {"ALLSCAN=NOYES", [](auto& s) { return s.allScan; }},
      {"ALLSCAN=NO", [](auto& s) { return !s.allScan; }},
      {"HEURISTICSCAN=YES", [](auto& s) { return s.heuristicScan; }},
      {"HEURISTICSCAN=NO", [](auto& s) { return !s.heuristicScan; }},
      {"ERASEFILE=YES", [](auto& s) { return s.eraseFile; }},
      {"FREQUENCY=7", [](auto& s) { return s.frequencyDays == 7; }},
      {"FREQUENCY=45", [](auto& s) { return s.frequencyDays == 0; }},
      {"BEEP=NO", [](auto& s) { return !s.beep; }},
      {"LCDSCREEN=YES", [](auto& s) { return s.lcdScreen; }},
      {"REPORT=SCAN.LOG", [](auto& s) { return s.report && s.reportPath == "C:\\SCAN.LOG"; }},
      {"REPORT=C:\\LOGS\\MY LOG.TXT",
       [](auto& s) { return s.reportPath == "C:\\LOGS\\MYLOG.TXT"; }},
      // Nothing usable is left: the log is kept as asked, to be said as one
      // that cannot be opened, never dropped without a word.
      {"REPORT= ;!?", [](auto& s) { return s.report && s.reportPath.ends_with(";!?"); }},
      {"QUARANTINE=c:\\cell",
       [](auto& s) { return s.quarantineOn && s.quarantineDir == "C:\\CELL"; }},
      {"ALERTMSG=Call the help desk at 555-0199",
       [](auto& s) { return s.alertMessage == "CALL THE HELP DESK AT 555-0199"; }},
      {"[TORVAIN]\nNOT A KEY\nBOGUS=YES\n; PAUSE=NO",
       [](auto& s) { return s.pause && !s.allScan; }},
      {"PAUSE=NO\r\nBEEP=NO",
       [](auto& s) { return !s.pause && !s.beep; }},  // last line without an end
      // One line is one line: the tail of a long value is not a further setting.
      {"ALERTMSG=" + std::string(244, 'x') + "PAUSE=NO", [](auto& s) { return s.pause; }},
  };
  for (const Case& c : cases) {
    Read(c.lines);
    // The case's file text is printed on failure so the broken case can be told apart.
    EXPECT_TRUE(c.holds(scanner.settings)) << c.lines;
  }
}

TEST_F(IniTest, ExternalSignaturesAndLongAlertTexts) {
  // The signature path is made absolute and uppercased and marked as given explicitly. The
  // 100-character alert text keeps only its first 65 characters, uppercased, and alertSet is
  // raised.
  Read("EXTSIGS=sigs\\my.sig\nALERTMSG=" + std::string(100, 'x'));
  EXPECT_EQ(scanner.externalSignatures.path, "C:\\SIGS\\MY.SIG");
  EXPECT_TRUE(scanner.externalSignatures.explicitPath);
  EXPECT_EQ(scanner.settings.alertMessage, std::string(65, 'X'));
  EXPECT_TRUE(scanner.alertSet);
}

TEST_F(IniTest, RelativePathsGoBehindTheCurrentDirectory) {
  dir.MakeDir("UTIL");
  ASSERT_EQ(pc->dos().ChangeDirectory("C:\\UTIL"), 0);
  std::string out;
  // With C:\UTIL current, a bare name is joined with one separator. A value that starts with a
  // backslash is still appended, which gives a doubled separator. A drive-qualified name keeps its
  // own drive and is only uppercased. A value of nothing but quote characters returns -1.
  EXPECT_EQ(NormalizeIniPath(scanner, "scan.log", out), 0);
  EXPECT_EQ(out, "C:\\UTIL\\SCAN.LOG");
  EXPECT_EQ(NormalizeIniPath(scanner, "\\LOGS\\A.LOG", out), 0);
  EXPECT_EQ(out, "C:\\UTIL\\\\LOGS\\A.LOG");  // a leading backslash is still put behind it
  EXPECT_EQ(NormalizeIniPath(scanner, "d:x.log", out), 0);
  EXPECT_EQ(out, "D:X.LOG");
  EXPECT_EQ(NormalizeIniPath(scanner, "\"'", out), -1);
}

TEST_F(IniTest, IgnoreListsTakeTheirLinesWhateverTheyHold) {
  dir.MakeDir("TEMP");
  dir.MakeDir("GAMES");
  dir.Write("GAMES/SAVE.EXE", "x");
  // IGNOREDIR=2 takes the next two lines, the comment included, and only C:\TEMP is kept.
  // IGNOREFILE=3 takes three lines: the existing SAVE.EXE is kept, the missing file is dropped,
  // and PAUSE=NO is swallowed as a list line, so pause keeps its default.
  Read(
      "IGNOREDIR=2\n;comment\nc:\\temp\nIGNOREFILE=3\nC:\\GAMES\\SAVE.EXE\nC:\\NOT\\THERE."
      "EXE\nPAUSE=NO\nBEEP=NO\n");
  EXPECT_EQ(scanner.ignore.directories, std::vector<std::string>{"C:\\TEMP"});
  EXPECT_EQ(scanner.ignore.files, std::vector<std::string>{"C:\\GAMES\\SAVE.EXE"});
  EXPECT_TRUE(scanner.settings.pause);  // PAUSE=NO was the third list line
  EXPECT_FALSE(scanner.settings.beep);

  // Seventy existing directories are listed, but the list is held at 64 entries. A later zero
  // count and a negative count leave it at that size.
  std::string many = "IGNOREDIR=70\n";
  for (int i = 0; i < 70; ++i) {
    dir.MakeDir("D" + std::to_string(i));
    many += "C:\\D" + std::to_string(i) + "\n";
  }
  // This reset is done by hand because Read resets only the settings.
  scanner.ignore = IgnoreLists();
  Read(many + "IGNOREDIR=0\nC:\\TEMP\nIGNOREFILE=-2\n");
  EXPECT_EQ(scanner.ignore.directories.size(), 64u);
}

TEST_F(IniTest, JunkAndHugeLinesAreReadWithoutHarm) {
  std::string junk;
  // The 5000 bytes step through varied values, including NUL and line-end bytes. They are followed
  // by 10000-character runs of '=' and 'Y', and the valid BEEP=NO must still take effect after
  // them.
  for (int i = 0; i < 5000; ++i)
    junk += static_cast<char>((i * 37) % 256);
  Read(junk + "\n" + std::string(10000, '=') + "\n" + std::string(10000, 'Y') + "\nBEEP=NO");
  EXPECT_FALSE(scanner.settings.beep);
}

TEST_F(IniTest, TheCurrentDirectoryComesBeforeTheProgramsDirectory) {
  dir.Write("BIN/DARLIMEX.INI", "BEEP=NO\n");
  dir.MakeDir("WORK");
  // At first only C:\BIN, the program's own directory, holds the file, so it is found there. Once
  // the current directory C:\WORK gets a file, written in lower case, that file wins and the
  // stored path is uppercased. When neither directory holds one, the search returns -1.
  scanner.programPath = "C:\\BIN\\TORVAIN.EXE";
  ASSERT_EQ(pc->dos().ChangeDirectory("C:\\WORK"), 0);
  EXPECT_EQ(LocateIniFile(scanner), 0);
  EXPECT_EQ(scanner.settings.iniPath, "C:\\BIN\\DARLIMEX.INI");
  dir.Write("WORK/darlimex.ini", "PAUSE=NO\n");
  EXPECT_EQ(LocateIniFile(scanner), 0);
  EXPECT_EQ(scanner.settings.iniPath, "C:\\WORK\\DARLIMEX.INI");
  scanner.programPath = "C:\\ELSE\\TORVAIN.EXE";
  ASSERT_EQ(pc->dos().ChangeDirectory("C:\\"), 0);
  EXPECT_EQ(LocateIniFile(scanner), -1);
}

TEST_F(IniTest, SwitchesOverrideKeysAndLocalScanReplacesThePath) {
  dir.Write("DARLIMEX.INI", "MEMSCAN=NO\nLOCALSCAN=YES\n");
  dir.MakeDir("E");
  // A second fixed drive E is mapped onto a subdirectory. SetCurrentDrive counts from 0, so 2 is C
  // and 4 is E, the same numbers the drive list holds.
  pc::MachineConfig config;
  config.drives = {{'C', dir.path().string(), pc::DriveKind::Fixed, -1},
                   {'E', (dir.path() / "E").string(), pc::DriveKind::Fixed, -1}};
  std::string error;
  ASSERT_TRUE(pc->ApplyConfig(config, error));
  ASSERT_EQ(pc->dos().SetCurrentDrive(2), 0);
  // Named: found only in the current directory, which C:\ holds, it would be passed over.
  scanner.settingsFile = "C:\\DARLIMEX.INI";
  ASSERT_EQ(ProcessArguments(scanner, {"TORVAIN", "-U", "C:\\"}), 0);
  EXPECT_FALSE(scanner.settings.skipMemoryScan);
  EXPECT_TRUE(scanner.settings.driveListMode);
  EXPECT_EQ(scanner.run.driveList[0], 2);
  EXPECT_EQ(scanner.run.driveList[1], 4);

  Scanner second{*pc};
  // A fresh Scanner given -D E: lists drive 4 alone, followed by -1.
  ASSERT_EQ(ProcessArguments(second, {"TORVAIN", "-D", "E:"}), 0);
  EXPECT_EQ(second.run.driveList[0], 4);
  EXPECT_EQ(second.run.driveList[1], -1);
}

}  // namespace
}  // namespace qmx::scan
