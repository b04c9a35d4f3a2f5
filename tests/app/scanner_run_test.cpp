// Whole runs of the scanner (argument phase to verdict) on a fixture tree,
// one case per switch and settings-file key: the screen, the exit code, the
// log's bytes and the quarantine directory.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "scanner/app/mainflow.h"
#include "support/fakes.h"
#include "support/programs.h"
#include "support/stamp.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

// Short names for the shared test files: kEicar holds the test signature the scanner reports, and
// kHello is a file it passes as clean.
const std::string& kEicar = test::kEicarFile;
const std::string& kHello = test::kHelloProgram;

// Collected after each Run. The root field lets checks look at the fixture's files after the run.
struct Outcome {
  int exitCode = 0;
  std::string screen;
  // ReadHostFile returns an empty string when the file does not exist, so a run without a log
  // gives "".
  std::string log;                // QMX-STAT.LOG, empty when there is none
  std::vector<std::string> cell;  // names in C:\CELL
  const FakeMachine* pc = nullptr;
  std::filesystem::path root;
};

struct Case {
  const char* name;
  // Run writes this file only when the string is non-empty; an empty string leaves any earlier
  // DARLIMEX.INI in place, because every Run of one fixture shares dir.
  std::string ini;  // DARLIMEX.INI in the current directory; empty: none
  std::vector<std::string> args;
  // Each key is consumed by one wait. Run fails the case if any key is left over, so a case with
  // too many keys shows that the run asked fewer questions than expected.
  std::string keys;  // keys pressed at the waits, in order
  std::function<void(const Outcome&)> check;
  // Typed-ahead keys are already in the buffer when the run starts; the cases use this for ESC to
  // test breaking off the walk.
  std::string ahead = "";  // keys already waiting when the run starts
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ScannerRunTest : public ::testing::TestWithParam<Case> {
 protected:
  // The tree gives each switch something to change. README.TXT holds the signature in a file type
  // that is scanned only with -A, and BIG.COM holds it past the first 6000 bytes, where only the
  // full pass reaches. LATER.COM is dated in the future, and MINE.COM is found only with MY.SIG
  // loaded.
  void SetUp() override {
    dir.Write("CLEAN.COM", kHello);
    dir.Write("DIRTY/EICAR.COM", kEicar);
    dir.Write("DIRTY/SUB/DEEP.EXE", kHello);
    dir.Write("DOCS/README.TXT", "notes " + kEicar);
    // The test string far beyond the entry window: only the full pass sees it.
    std::string big = std::string("\xE9\x00\x00", 3) + std::string(6000, '\x90') + kEicar +
                      std::string(100, '\x90');
    dir.Write("DEEP/BIG.COM", big);
    dir.Write("FUTURE/LATER.COM", kHello);
    // The 2085 date makes LATER.COM suspicious under -G or HEURISTICSCAN and harmless without
    // them.
    SetYear(dir.path() / "FUTURE/LATER.COM", 2085);
    dir.Write("bin/torvain", test::StampedImage("program", "bytes"));
    dir.Write("USER/MINE.COM", std::string("\xB4\x40\xB9\x77\x66\xBA\x00\x01\xCD\x21\xEB\xFE", 12) +
                                   std::string(30, '\0'));
    dir.Write("SIGS/MY.SIG", "My-Sample\r\ncom\r\nB4 40 B9 ?? ?? BA 00 01 CD 21 EB FE\r\n");
  }
  // Sets both access and modification time to local midnight on 1 January of the given year;
  // tm_mon stays 0.
  static void SetYear(const std::filesystem::path& path, int year) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mday = 1;
    const time_t when = mktime(&t);
    struct utimbuf times {
      when, when
    };
    utime(path.c_str(), &times);
  }
  // Each call builds a fresh FakeMachine over the same directory. Files written by an earlier Run,
  // such as QMXFREQ.TXT and DARLIMEX.INI, stay in place; FrequencyNotDueOnTheSecondRun relies on
  // this, and ColoursSoundsAndWaitsFollowTheirSettings has to remove the INI by hand.
  Outcome Run(const Case& c) {
    FakeMachine pc(dir.path());
    // Z: is the host root on a real machine; here it is an empty fixture, so
    // a run over every local drive reads nothing outside the test's own files.
    EXPECT_EQ(pc->dos().Mount({'Z', zDrive.path().string(), pc::DriveKind::Fixed, -1}), 0);
    if (!c.ini.empty()) dir.Write("DARLIMEX.INI", c.ini);
    pc.keyboard->Type(c.keys);
    for (char k : c.ahead)
      pc.keyboard->TypeAhead(static_cast<uint8_t>(k));
    // Without scripted keys nobody sits at the keyboard: every wait returns at once.
    pc.keyboard->interactive = !c.keys.empty() || !c.ahead.empty();
    // The clock is fixed, so the dates in the log come out as "Sat, Jun 15, 2024, 10:30 am" in
    // every run.
    pc.clock->now = {2024, 6, 15, 6, 10, 30, 0};
    Scanner scanner(*pc);
    scanner.programFile = (dir.path() / "bin/torvain").string();
    // Named, as --settings names it: a settings file lying in the data being
    // scanned (C:\ is) would be passed over if it were only found there.
    if (!c.ini.empty()) scanner.settingsFile = "C:\\DARLIMEX.INI";
    std::vector<std::string> args = {"TORVAIN.EXE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome out;
    out.exitCode = ScannerMain(scanner, args);
    // Assigning a fresh ReportLog closes the open log, so the read below sees all of its bytes.
    scanner.log = ReportLog();  // closes the log as the program's end does
    out.screen = pc.console->text;
    out.log = test::ReadHostFile(dir.path() / "QMX-STAT.LOG");
    if (std::filesystem::exists(dir.path() / "CELL"))
      for (const auto& e : std::filesystem::directory_iterator(dir.path() / "CELL"))
        out.cell.push_back(e.path().filename().string());
    // Sorted so that cell can be compared with a fixed list whatever order the directory lists its
    // entries in.
    std::sort(out.cell.begin(), out.cell.end());
    out.root = dir.path();
    EXPECT_TRUE(pc.keyboard->script.empty()) << "keys left unused: the run asked fewer questions";
    // Copied into fixture members so that TEST_F bodies can check colours, sounds and delays after
    // Run returns.
    attributes = pc.console->attributes;
    sounds = pc.speaker->sounds.size();
    delays = pc.clock->delays;
    return out;
  }
  TempDir dir;
  TempDir zDrive;
  std::vector<uint8_t> attributes;
  size_t sounds = 0;
  std::vector<int> delays;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // Moves past each match by its full length, so matches are counted without overlap.
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
    ++n;
  return n;
}

TEST_P(ScannerRunTest, Run) {
  const Case& c = GetParam();
  const Outcome out = Run(c);
  c.check(out);
  // On any failure, the whole screen and log are printed once, which shows what the run actually
  // did.
  if (HasFailure()) ADD_FAILURE() << "screen:\n" << out.screen << "\nlog:\n" << out.log;
}

// Waits: the findings of C:\DIRTY stop for a key after the infected file, the
// totals and the final verdict unless -P.
// clang-format off
const std::vector<Case> kCases = {
    {"PlainRun", "", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // An infected file gives exit code 1. The totals count two files, EICAR.COM and
       // SUB\DEEP.EXE, and no log exists without -R or REPORT.
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(Has(o.screen, "INFECTED\r\n   "));
       EXPECT_TRUE(Has(o.screen, "  Virus Count  = 1\r\n  Suspicious   = 0\r\n  Files        = 2\r\n"));
       EXPECT_EQ(o.log, "");
       EXPECT_TRUE(o.cell.empty());
     }},
    {"SwitchA", "", {"-P", "-A", "C:\\DOCS"}, "",
     [](const Outcome& o) {
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(Has(o.screen, "C:\\DOCS\\README.TXT"));
     }},
    {"WithoutAOtherFilesAreLeftOut", "", {"-P", "C:\\DOCS"}, "",
     [](const Outcome& o) {
       // The directory holds only a .TXT file, so without -A nothing is scanned and the exit code
       // is 0 even though the signature is there.
       EXPECT_EQ(o.exitCode, 0);
       EXPECT_TRUE(Has(o.screen, "There are no files to scan."));
     }},
    {"EscapeStopsTheWalk", "", {"C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // ESC is typed ahead, which also makes the run interactive; the walk stops before the
       // infected file is counted, so the exit code is 0 without the empty-tree message.
       EXPECT_EQ(o.exitCode, 0);
       EXPECT_FALSE(Has(o.screen, "There are no files to scan."));  // stopped, not empty
     }, "\x1b"},
    {"SwitchB", "", {"-B", "-P", "C:\\DIRTY"}, " ",
     [](const Outcome& o) {
       // With -B the typed-ahead ESC is read and ignored. The single space answers the verdict's
       // wait.
       EXPECT_EQ(o.exitCode, 1);  // ESC was read and ignored; the walk went on
     }, "\x1b"},
    {"SwitchC", "", {"-P", "-C", "C:\\DEEP"}, "",
     [](const Outcome& o) {
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(Has(o.screen, "C:\\DEEP\\BIG.COM"));
     }},
    {"WithoutCTheDeepSignatureIsMissed", "", {"-P", "C:\\DEEP"}, "",
     [](const Outcome& o) { EXPECT_EQ(o.exitCode, 0); }},
    {"SwitchD", "", {"-P", "-D", "C:"}, "",
     [](const Outcome& o) {
       // A bare "C:" covers the whole drive, so files in the root and in nested directories are
       // both listed.
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(Has(o.screen, "C:\\CLEAN.COM"));
       EXPECT_TRUE(Has(o.screen, "C:\\DIRTY\\SUB\\DEEP.EXE"));
     }},
    {"SwitchEWithoutPauseDeletes", "", {"-E", "-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       EXPECT_FALSE(std::filesystem::exists(o.root / "DIRTY/EICAR.COM"));
       EXPECT_FALSE(Has(o.screen, "Would you like to delete"));
     }},
    {"SwitchEAsksAndYDeletes", "", {"-E", "C:\\DIRTY"}, "Y   ",
     [](const Outcome& o) {
       // "Y" answers the delete question, and the three blanks answer the remaining waits.
       EXPECT_TRUE(Has(o.screen, "Would you like to delete the infected file (Y/N)? Y\r\n"));
       EXPECT_FALSE(std::filesystem::exists(o.root / "DIRTY/EICAR.COM"));
     }},
    {"SwitchEAsksAndNKeeps", "", {"-E", "C:\\DIRTY"}, "xN   ",
     [](const Outcome& o) { EXPECT_TRUE(std::filesystem::exists(o.root / "DIRTY/EICAR.COM")); }},
    {"WithoutETheFileStays", "", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_TRUE(std::filesystem::exists(o.root / "DIRTY/EICAR.COM")); }},
    {"SwitchFNotDue", "", {"-F2", "-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // The first run writes the frequency file and scans; see FrequencyNotDueOnTheSecondRun.
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(std::filesystem::exists(o.root / "QMXFREQ.TXT"));
     }},
    {"SwitchG", "", {"-G", "-P", "C:\\FUTURE"}, "",
     [](const Outcome& o) {
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(Has(o.screen, "SUSPICIOUS\r\n"));
       EXPECT_TRUE(Has(o.screen, "  Suspicious   = 1\r\n"));
     }},
    {"WithoutGAFutureDateIsFine", "", {"-P", "C:\\FUTURE"}, "", [](const Outcome& o) { EXPECT_EQ(o.exitCode, 0); }},
    {"SwitchH", "", {"-H"}, " ",
     [](const Outcome& o) {
       // -H gives exit code 128 without the banner. A run with no target also gives 128, but shows
       // the banner.
       EXPECT_EQ(o.exitCode, 128);
       EXPECT_FALSE(Has(o.screen, "TORVAIN Virus Scanner"));
     }},
    {"NoTarget", "", {"-P"}, " ",
     [](const Outcome& o) {
       EXPECT_EQ(o.exitCode, 128);
       EXPECT_TRUE(Has(o.screen, "TORVAIN Virus Scanner"));
     }},
    {"SwitchM", "", {"-M", "-P", "C:\\DIRTY"}, "y\rn ",
     [](const Outcome& o) {
       // After "y" the same directory is scanned a second time, so the infected name appears
       // twice.
       EXPECT_EQ(Count(o.screen, "C:\\DIRTY\\EICAR.COM"), 2);
       EXPECT_TRUE(Has(o.screen, "Would you like to scan another disk (Y/N)?y\r\nPut the next disk"));
       EXPECT_EQ(o.exitCode, 1);
     }},
    {"SwitchP", "", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_EQ(Count(o.screen, "Press a key"), 1); }},  // the verdict's own wait only
    {"PauseOn", "", {"C:\\DIRTY"}, "   ",
     [](const Outcome& o) { EXPECT_EQ(Count(o.screen, "Press a key to continue"), 3); }},
    {"SwitchR", "", {"-R", "-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       EXPECT_TRUE(Has(o.log, "\r\n\r\nQMX report created on Sat, Jun 15, 2024, 10:30 am\r\n\r\n"
                              "Starting to scan for viruses . . .\r\n\r\n"));
       // Log lines pad the name to a fixed column and end each line with a blank before CR LF.
       // Clean files are left out unless -Z is given.
       EXPECT_TRUE(Has(o.log, " C:\\DIRTY\\EICAR.COM                       INFECTED \r\n   "));
       EXPECT_TRUE(Has(o.log, "  Virus Count  = 1 \r\n  Suspicious   = 0 \r\n  Files        = 2 \r\n"));
       EXPECT_FALSE(Has(o.log, "DEEP.EXE"));
       EXPECT_TRUE(Has(o.screen, "Check QMX-STAT.LOG for details."));
     }},
    {"SwitchRWithName", "", {"-Rscan.log", "-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // The name given to -R is written in capitals at the root; QMX-STAT.LOG is not created.
       EXPECT_EQ(o.log, "");
       EXPECT_TRUE(std::filesystem::exists(o.root / "SCAN.LOG"));
       EXPECT_TRUE(Has(o.screen, "files! Check SCAN.LOG for details."));  // the log written
     }},
    {"SwitchZ", "", {"-Z", "-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_TRUE(Has(o.log, " C:\\DIRTY\\SUB\\DEEP.EXE                    OK \r\n")); }},
    {"SwitchL", "", {"-L", "-P", "C:\\DIRTY"}, "", [](const Outcome&) {}},
    {"SwitchQ", "", {"-Q", "-P", "C:\\DIRTY"}, "", [](const Outcome&) {}},
    {"SwitchNU", "", {"-N", "-U", "-P", "C:\\DIRTY"}, "", [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }},
    {"SwitchV", "", {"-P", "-Vc:\\sigs\\my.sig", "C:\\USER"}, "",
     [](const Outcome& o) {
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_TRUE(Has(o.screen, " Total external signatures loaded: 1\r\n"));
       EXPECT_TRUE(Has(o.screen, "   My-Sample     found."));
     }},
    {"WithoutVTheUserSignatureIsUnknown", "", {"-P", "C:\\USER"}, "",
     [](const Outcome& o) { EXPECT_EQ(o.exitCode, 0); }},
    {"KeyExtSigs", "EXTSIGS=SIGS\\MY.SIG\n", {"-P", "C:\\USER"}, "",
     [](const Outcome& o) { EXPECT_TRUE(Has(o.screen, "   My-Sample     found.")); }},
    {"KeyPause", "PAUSE=NO\n", {"C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_EQ(Count(o.screen, "Press a key"), 1); }},
    {"KeyReport", "REPORT=LOGS.TXT\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       EXPECT_TRUE(Has(test::ReadHostFile(o.root / "LOGS.TXT"), "INFECTED"));
       // A log opened through the settings file gets findings but no "Starting to scan" header,
       // and the verdict names the full path.
       EXPECT_FALSE(Has(test::ReadHostFile(o.root / "LOGS.TXT"), "Starting to scan"));  // only -R writes that
       EXPECT_TRUE(Has(o.screen, "files! Check C:\\LOGS.TXT for details."));
     }},
    {"KeyReportUnopened", "REPORT=C:\\NODIR\\SCAN.LOG\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // No log was written: the verdict points to none.
       EXPECT_TRUE(Has(o.screen, "Cannot open the report log C:\\NODIR\\SCAN.LOG"));
       // When the log could not be opened, the verdict still reports the finding but points to no
       // log file.
       EXPECT_TRUE(Has(o.screen, " TORVAIN found infected/suspicious files!\r\n"));
       EXPECT_FALSE(Has(o.screen, "for details"));
     }},
    {"KeyQuarantine", "QUARANTINE=C:\\CELL\n", {"-P", "-G", "C:\\"}, "",
     [](const Outcome& o) {
       // With -G both the infected and the suspicious file are copied, each under a name with 'V'
       // in the extension. README.TXT and BIG.COM are not found without -A and -C, so they are not
       // copied.
       EXPECT_EQ(o.cell, (std::vector<std::string>{"EICAR.VOM", "LATER.VOM"}));
       EXPECT_EQ(test::ReadHostFile(o.root / "CELL/EICAR.VOM"), kEicar);
       EXPECT_TRUE(Has(o.screen, "TORVAIN copied the infected/suspicious files to the quarantine directory."));
     }},
    {"KeyLocalScan", "LOCALSCAN=YES\n", {"-P", "C:\\CLEAN.COM"}, "",
     [](const Outcome& o) {
       // LOCALSCAN replaces the named path with every local drive. The fixture mounts Z: empty, so
       // only C: contributes findings.
       EXPECT_TRUE(Has(o.screen, "C:\\DIRTY\\EICAR.COM"));  // the local drives, not the path
       EXPECT_EQ(o.exitCode, 1);
       EXPECT_FALSE(Has(o.screen, "Z:\\"));  // nothing outside the fixture was walked
     }},
    {"KeyAllowBreak", "ALLOWBREAK=NO\n", {"-P", "C:\\DIRTY"}, " ",
     [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }, "\x1b"},
    {"KeyMemScanAndUmbScan", "MEMSCAN=NO\nUMBSCAN=YES\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }},
    {"KeyFullScan", "FULLSCAN=YES\n", {"-P", "C:\\DEEP"}, "", [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }},
    {"KeyAllScan", "ALLSCAN=YES\n", {"-P", "C:\\DOCS"}, "", [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }},
    {"KeyHeuristicScan", "HEURISTICSCAN=YES\n", {"-P", "C:\\FUTURE"}, "",
     [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }},
    {"KeyEraseFile", "ERASEFILE=YES\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_FALSE(std::filesystem::exists(o.root / "DIRTY/EICAR.COM")); }},
    {"KeyFrequency", "FREQUENCY=3\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_TRUE(std::filesystem::exists(o.root / "QMXFREQ.TXT")); }},
    {"KeyBeep", "BEEP=NO\n", {"-P", "C:\\DIRTY"}, "", [](const Outcome&) {}},
    {"KeyLcdScreen", "LCDSCREEN=YES\n", {"-P", "C:\\DIRTY"}, "", [](const Outcome&) {}},
    {"KeyAlertMsg", "ALERTMSG=Call Ann at 555-0199\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // The alert text appears in capitals after the verdict's own wait.
       EXPECT_TRUE(Has(o.screen, "found infected/suspicious files!\r\n\r\n Press a key to continue . . .\r\n"
                                 "\r\n CALL ANN AT 555-0199\r\n"));
     }},
    {"KeyIgnoreDir", "IGNOREDIR=1\nC:\\DIRTY\\SUB\n", {"-Z", "-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // The ignored subdirectory is skipped, so only EICAR.COM is counted.
       EXPECT_FALSE(Has(o.screen, "DEEP.EXE"));
       EXPECT_TRUE(Has(o.screen, "Files        = 1"));
     }},
    {"KeyIgnoreDirNotTheStart", "IGNOREDIR=1\nC:\\DIRTY\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) { EXPECT_EQ(o.exitCode, 1); }},
    {"KeyIgnoreFile", "IGNOREFILE=2\nEICAR.COM\nC:\\DIRTY\\EICAR.COM\n", {"-P", "C:\\DIRTY"}, "",
     [](const Outcome& o) {
       // Two entries follow the count. With EICAR.COM ignored, only DEEP.EXE is scanned and the
       // exit code is 0.
       EXPECT_EQ(o.exitCode, 0);
       EXPECT_TRUE(Has(o.screen, "Files        = 1"));
     }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(EverySwitchAndKey, ScannerRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerRunTest, ColoursSoundsAndWaitsFollowTheirSettings) {
  Run({"", "", {"-P", "C:\\DIRTY"}, "", {}});
  // The attribute value 4 is drawn in the default run but never under -L or LCDSCREEN; sounds
  // likewise stop under -Q or BEEP=NO.
  EXPECT_NE(std::find(attributes.begin(), attributes.end(), 4), attributes.end());
  EXPECT_GT(sounds, 0u);
  Run({"", "", {"-L", "-Q", "-P", "C:\\DIRTY"}, "", {}});
  EXPECT_EQ(std::find(attributes.begin(), attributes.end(), 4), attributes.end());
  EXPECT_EQ(sounds, 0u);
  Run({"", "LCDSCREEN=YES\nBEEP=NO\n", {"-P", "C:\\DIRTY"}, "", {}});
  EXPECT_EQ(std::find(attributes.begin(), attributes.end(), 4), attributes.end());
  EXPECT_EQ(sounds, 0u);
  // A clean drive shows its totals for 4 seconds with pause on, none without.
  std::filesystem::remove(dir.path() / "DARLIMEX.INI");
  Run({"", "", {"C:\\DIRTY\\SUB"}, "", {}});
  // C:\DIRTY\SUB holds only the clean DEEP.EXE. With pause on, its totals stay up through a single
  // 4000 ms delay; with -P there is no delay.
  EXPECT_EQ(delays, std::vector<int>{4000});
  Run({"", "", {"-P", "C:\\DIRTY\\SUB"}, "", {}});
  EXPECT_TRUE(delays.empty());
}

TEST_F(ScannerRunTest, FrequencyNotDueOnTheSecondRun) {
  Run({"", "", {"-F2", "-P", "C:\\DIRTY"}, "", {}});
  // The first run wrote QMXFREQ.TXT on the same fixed day, so with a two-day interval the second
  // run is not due and exits 0 without scanning.
  const Outcome second = Run({"", "", {"-F2", "-P", "C:\\DIRTY"}, "", {}});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(Has(second.screen, "\r\n It's not time to scan yet.\r\n"));
  EXPECT_FALSE(Has(second.screen, "EICAR.COM"));
}

}  // namespace
}  // namespace qmx::scan
