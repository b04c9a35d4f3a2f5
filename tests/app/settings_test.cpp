#include "scanner/app/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "scanner/app/drives.h"
#include "support/fakes.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

class ArgumentsTest : public ::testing::Test {
 protected:
  // The list is taken by value so the program name can be put at index 0, the place an argv would
  // give it, before ProcessArguments sees it.
  int Process(std::vector<std::string> args) {
    args.insert(args.begin(), "TORVAIN.EXE");
    return ProcessArguments(scanner, args);
  }
  // Members are built in declaration order. The machine needs dir.path() and the scanner needs
  // *pc, so this order must stay as it is.
  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

// The "-AE" case expects eraseFile to stay false, so only the argument's first letter acts. "-N
// -U" against "-U -N" shows that -U clears skipMemoryScan and that -N given later sets it again.
// For -F, values come through ParseDecimal: "-F 30" gives 30 and "+2X" gives 2. The 0, 31, -3 and
// empty cases all leave 0. A -R or -Z name is uppercased, and QMX-STAT.LOG is used when none is
// given.
TEST_F(ArgumentsTest, EverySwitchOfTheTableDoesItsOneThing) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const ScanSettings&)> changed;
  } cases[] = {
      {{"-A"}, [](auto& s) { return s.allScan; }},
      {{"/a"}, [](auto& s) { return s.allScan; }},
      {{"-AE"}, [](auto& s) { return s.allScan && !s.eraseFile; }},
      {{"-B"}, [](auto& s) { return !s.allowBreak; }},
      {{"-C"}, [](auto& s) { return s.fullScan; }},
      {{"-E"}, [](auto& s) { return s.eraseFile; }},
      {{"-G"}, [](auto& s) { return s.heuristicScan; }},
      {{"-L"}, [](auto& s) { return s.lcdScreen; }},
      {{"-M"}, [](auto& s) { return s.multiDisk; }},
      {{"-N"}, [](auto& s) { return s.skipMemoryScan; }},
      {{"-P"}, [](auto& s) { return !s.pause; }},
      {{"-Q"}, [](auto& s) { return !s.beep; }},
      {{"-U"}, [](auto& s) { return s.umbScan && !s.skipMemoryScan; }},
      {{"-N", "-U"}, [](auto& s) { return s.umbScan && !s.skipMemoryScan; }},
      {{"-U", "-N"}, [](auto& s) { return s.umbScan && s.skipMemoryScan; }},
      {{"-F7"}, [](auto& s) { return s.frequencyDays == 7; }},
      {{"-F 30"}, [](auto& s) { return s.frequencyDays == 30; }},
      {{"-F+2X"}, [](auto& s) { return s.frequencyDays == 2; }},
      {{"-F0"}, [](auto& s) { return s.frequencyDays == 0; }},
      {{"-F31"}, [](auto& s) { return s.frequencyDays == 0; }},
      {{"-F-3"}, [](auto& s) { return s.frequencyDays == 0; }},
      {{"-F"}, [](auto& s) { return s.frequencyDays == 0; }},
      {{"-R"},
       [](auto& s) { return s.report && !s.logCleanFiles && s.reportPath == "QMX-STAT.LOG"; }},
      {{"-Rscan.log"}, [](auto& s) { return s.report && s.reportPath == "SCAN.LOG"; }},
      {{"-Z"}, [](auto& s) { return s.report && s.logCleanFiles; }},
      {{"/zall.log"}, [](auto& s) { return s.logCleanFiles && s.reportPath == "ALL.LOG"; }},
  };
  for (const Case& c : cases) {
    // Settings and log are reset for each case so that one switch's effect cannot satisfy the next
    // case's check.
    scanner.settings = ScanSettings();
    scanner.log = ReportLog();
    EXPECT_EQ(Process(c.args), 0) << c.args[0];
    EXPECT_EQ(scanner.run.exitCode, 0) << c.args[0];
    EXPECT_TRUE(c.changed(scanner.settings)) << c.args[0];
  }
}

// The -V name is uppercased the way -R names are, and explicitPath records that it was given
// rather than defaulted.
TEST_F(ArgumentsTest, VNamesTheExternalSignatureFileAsTyped) {
  EXPECT_EQ(Process({"-Vf:\\qmx30\\mysigs.sig"}), 0);
  EXPECT_EQ(scanner.externalSignatures.path, "F:\\QMX30\\MYSIGS.SIG");
  EXPECT_TRUE(scanner.externalSignatures.explicitPath);
}

// --signatures takes its value either as the next argument or after '=', may be repeated, and can
// sit among short switches. Names are kept in order and with their case as typed.
TEST_F(ArgumentsTest, SignatureListsAreNamedByLongOptionsAsTyped) {
  EXPECT_EQ(Process({"--signatures", "Lists/My.DB", "-A", "--signatures=/tmp/x y.ndb",
                     "--signatures-report"}),
            0);
  EXPECT_EQ(scanner.signatureLists.paths,
            (std::vector<std::string>{"Lists/My.DB", "/tmp/x y.ndb"}));
  EXPECT_TRUE(scanner.signatureLists.report);
  EXPECT_TRUE(scanner.settings.allScan);
  // A list name that starts like a host path is the option's value, not a target.
  scanner.signatureLists = {};
  EXPECT_EQ(Process({"--signatures", dir.path().string()}), 0);
  EXPECT_EQ(scanner.signatureLists.paths, std::vector<std::string>{dir.path().string()});
  // The host directory was used up as the option's value, so no target was set.
  EXPECT_EQ(scanner.run.pathMode, kPathNone);
  // A missing or empty value, a misspelled name and an uppercase name each stop the walk. The long
  // option must therefore be spelled exactly and in lower case.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--signatures"},
                                             {"--signatures="},
                                             {"-A", "--signatures"},
                                             {"--signature", "x.db"},
                                             {"--SIGNATURES", "x.db"}}) {
    EXPECT_EQ(Process(args), -1) << args[0];
    EXPECT_EQ(scanner.run.exitCode, 128) << args[0];
  }
}

// Help switches, unknown letters (even mid-list, as with -K), a bare "-", a drive that is not
// there and a path climbing above the root each stop with the usage code. "/x" is read as a
// switch, not a host path.
TEST_F(ArgumentsTest, UnknownSwitchesHelpAndBadTargetsStopWithTheUsageExitCode) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"-H"},
                                                                             {"-?"},
                                                                             {"/h"},
                                                                             {"-X"},
                                                                             {"-"},
                                                                             {"--help"},
                                                                             {"-A", "-K", "-E"},
                                                                             {"Q:\\NOT"},
                                                                             {"/x"},
                                                                             {"C:\\..\\.."},
                                                                             {"-A", "Q:"}}) {
    scanner.settings = ScanSettings();
    EXPECT_EQ(Process(args), -1) << args.back();
    EXPECT_EQ(scanner.run.exitCode, 128) << args.back();
  }
  // Later arguments are not looked at once a switch stops the walk.
  scanner.settings = ScanSettings();
  Process({"-H", "-E"});
  // -E came after -H, so it was never applied.
  EXPECT_FALSE(scanner.settings.eraseFile);
}

TEST_F(ArgumentsTest, ALogThatCannotBeCreatedStopsTheArgumentPhase) {
  // The report log is created during the argument phase. A directory that does not exist on C:
  // makes that fail, and the phase stops.
  EXPECT_EQ(Process({"-RC:\\NODIR\\X.LOG"}), -1);
  EXPECT_EQ(scanner.run.exitCode, 128);
}

// The last target decides pathMode and scanPath, while targets keeps each one given. "c:\\dos"
// comes back as C:\DOS, yet C:\pkg.d keeps its lower case, matching how each entry was created.
// Host paths under dir come back as C: names.
TEST_F(ArgumentsTest, TargetsNameTreesOrFilesAndEveryOneIsKept) {
  dir.Write("DOS/FORMAT.COM", "x");
  dir.MakeDir("WINDOWS");
  dir.MakeDir("pkg.d");
  struct Case {
    std::vector<std::string> args;
    int mode;          // of the last target
    std::string path;  // of the last target
    size_t targets;
  } cases[] = {
      {{"C:"}, kPathTree, "C:\\", 1},
      {{"c:\\dos"}, kPathTree, "C:\\DOS", 1},
      {{"C:\\DOS", "C:\\WINDOWS"}, kPathTree, "C:\\WINDOWS", 2},  // both are scanned, in turn
      {{"C:\\DOS\\FORMAT.COM"}, kPathFile, "C:\\DOS\\FORMAT.COM", 1},
      {{"c:\\dos\\format.com", "C:\\DOS"}, kPathTree, "C:\\DOS", 2},
      {{"C:\\pkg.d"}, kPathTree, "C:\\pkg.d", 1},  // on the host a directory may have a dot
      {{(dir.path() / "DOS").string()},
       kPathTree,
       "C:\\DOS",
       1},  // a host path, not the switch /...
      {{(dir.path() / "DOS/FORMAT.COM").string()}, kPathFile, "C:\\DOS\\FORMAT.COM", 1},
  };
  for (const Case& c : cases) {
    // RunState is reset per case so the targets of earlier cases do not add to the count.
    scanner.run = RunState();
    EXPECT_EQ(Process(c.args), 0) << c.args.back();
    EXPECT_EQ(scanner.run.pathMode, c.mode) << c.args.back();
    EXPECT_EQ(scanner.run.scanPath, c.path) << c.args.back();
    // Drives are numbered from 0 for A:, so 2 is C:.
    EXPECT_EQ(scanner.run.pathDrive, 2);
    EXPECT_EQ(scanner.run.targets.size(), c.targets) << c.args.back();
  }
}

// A target that is not there is named; alone it stops the run, beside
// targets that are there it is kept to be said while they are scanned.
TEST_F(ArgumentsTest, ATargetThatIsNotThereIsNamedAndStopsTheRunOnlyWhenAlone) {
  // Only DOS exists, so every other name in the cases is missing.
  dir.MakeDir("DOS");
  struct Case {
    std::vector<std::string> args;
    std::string named;
    bool othersThere;
  } cases[] = {
      {{"C:\\DOS\\FORMAT"}, "C:\\DOS\\FORMAT", false},
      {{"C:\\DOS\\NEW.COM"}, "C:\\DOS\\NEW.COM", false},
      {{"F2", "C:"}, "F2", true},  // not the switch -F: a target, and there is none
      {{"C:", "typo/"}, "typo/", true},
      {{"/no/such/dir"}, "/no/such/dir", false},
      {{"Q:\\GAMES"}, "Q:\\GAMES", false},
      {{"C:\\DOS\\caf\xC3\xA9\x1b[2J"}, "C:\\DOS\\caf\xC3\xA9<1B>[2J", false},
  };
  // Without a leading dash "F2" is a target, and "typo/" is taken as a relative host name. In the
  // reason, the ESC byte is shown as <1B> while the UTF-8 bytes pass through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    scanner.run = RunState();
    if (c.othersThere) {
      EXPECT_EQ(Process(c.args), 0);
      EXPECT_EQ(scanner.run.missingTargets, std::vector<std::string>{c.named});
      EXPECT_EQ(scanner.run.pathMode, kPathTree) << "the target that is there is scanned";
      EXPECT_EQ(scanner.run.targets.size(), 1u);
      continue;
    }
    EXPECT_EQ(Process(c.args), -1);
    EXPECT_EQ(scanner.run.exitCode, 128);
    EXPECT_EQ(scanner.run.reason, c.named + " does not exist.");
  }
}

// Adds to C: a CD-ROM D:, a fixed E:, a network N: and a removable R:, each backed by its own
// subdirectory of dir.
class DriveListTest : public ArgumentsTest {
 protected:
  void SetUp() override {
    dir.MakeDir("d");
    dir.MakeDir("e");
    dir.MakeDir("n");
    dir.MakeDir("r");
    pc::MachineConfig config;
    config.drives = {{'C', dir.path().string(), pc::DriveKind::Fixed, -1},
                     {'D', (dir.path() / "d").string(), pc::DriveKind::CdRom, -1},
                     {'E', (dir.path() / "e").string(), pc::DriveKind::Fixed, -1},
                     {'N', (dir.path() / "n").string(), pc::DriveKind::Network, -1},
                     {'R', (dir.path() / "r").string(), pc::DriveKind::Removable, -1}};
    std::string error;
    // ApplyConfig reports failure by returning false with its text in error.
    ASSERT_TRUE(pc->ApplyConfig(config, error)) << error;
  }
  // driveList ends at its first negative entry. List stops there, so an empty result means the
  // first place held the end marker.
  std::vector<int> List() const {
    std::vector<int> drives;
    for (int16_t d : scanner.run.driveList) {
      if (d < 0) break;
      drives.push_back(d);
    }
    return drives;
  }
};

// The expected numbers are 2=C, 3=D, 4=E, 13=N, 17=R and 25=Z. Named letters replace the automatic
// list, a network drive is kept when named, and a path such as C:\DOS adds only its drive. Placing
// -A before or after the letters still sets allScan.
TEST_F(DriveListTest, DriveListsFollowTheDashDRules) {
  // Local drives from C: on, CD-ROM included, network left out; Z: is the host root.
  struct Case {
    std::vector<std::string> args;
    std::vector<int> drives;
    bool allScan;
  } cases[] = {
      {{"-D"}, {2, 3, 4, 17, 25}, false},
      {{"-D", "-A"}, {2, 3, 4, 17, 25}, true},
      {{"-D", "C:", "E:", "-A"}, {2, 4}, true},
      {{"-D", "C:\\DOS", "-A"}, {2}, true},
      {{"-D", "e:", "n:"}, {4, 13}, false},
      {{"-D", "1:", "C:"}, {}, false},  // "1:" uses up the first place and ends the list
      {{"-D", "C:", "1:", "E:"}, {2}, false},
  };
  for (const Case& c : cases) {
    scanner.settings = ScanSettings();
    EXPECT_EQ(Process(c.args), 0);
    // In every case -D both sets driveListMode and selects kPathDriveList.
    EXPECT_TRUE(scanner.settings.driveListMode);
    EXPECT_EQ(scanner.run.pathMode, kPathDriveList);
    EXPECT_EQ(List(), c.drives) << c.args.size();
    EXPECT_EQ(scanner.settings.allScan, c.allScan);
  }
}

TEST_F(DriveListTest, TheDriveTableKnowsAbsentLocalAndNetworkDrives) {
  // Saved first so the test can show that probing leaves the current drive unchanged.
  const int current = pc->dos().CurrentDrive();
  Process({"-D"});
  EXPECT_EQ(scanner.drives[0], kDriveLocal);   // A: always
  EXPECT_EQ(scanner.drives[1], kDriveAbsent);  // B: on a machine with one or no diskette drive
  EXPECT_EQ(scanner.drives[2], kDriveLocal);
  EXPECT_EQ(scanner.drives[3], kDriveLocal);  // the CD-ROM extension's drive counts as local
  EXPECT_EQ(scanner.drives[5], kDriveAbsent);
  EXPECT_EQ(scanner.drives[13], kDriveNetwork);
  // QueryRemote gives Refused for F:, which has no entry in the configured drives.
  EXPECT_EQ(QueryRemote(*pc, 13), RemoteAnswer::Remote);
  EXPECT_EQ(QueryRemote(*pc, 2), RemoteAnswer::Local);
  EXPECT_EQ(QueryRemote(*pc, 5), RemoteAnswer::Refused);
  EXPECT_TRUE(IsCdRomDrive(*pc, 3));
  EXPECT_FALSE(IsCdRomDrive(*pc, 2));
  // Without a disk image behind a letter the removable question is refused.
  EXPECT_EQ(pc->dos().IoctlIsRemovable(17), pc::RemovableAnswer::Refused);
  EXPECT_EQ(pc->dos().IoctlIsRemovable(2), pc::RemovableAnswer::Refused);
  EXPECT_EQ(pc->dos().CurrentDrive(), current);  // put back after probing
}

// The A: entry's last field is 0 where the other tests use -1. The four Enter presses answer four
// prompts, and after the fourth the drive is given up on.
TEST_F(DriveListTest, EnsureDriveReadyPromptsFourTimesForAnEmptyDisketteDrive) {
  pc::MachineConfig config;
  config.drives = {{'A', (dir.path() / "r").string(), pc::DriveKind::Removable, 0},
                   {'C', dir.path().string(), pc::DriveKind::Fixed, -1}};
  std::string error;
  ASSERT_TRUE(pc->ApplyConfig(config, error));
  pc.keyboard->Type("\r\r\r\r");
  EXPECT_EQ(EnsureDriveReady(scanner, 0), -1);
  const std::string& text = pc.console->text;
  size_t prompts = 0;
  // Starting each search one past the last match counts every occurrence of the prompt.
  for (size_t at = 0;
       (at = text.find("Please insert diskette and press ENTER . . .", at)) != std::string::npos;
       ++at)
    ++prompts;
  EXPECT_EQ(prompts, 4u);
  EXPECT_NE(text.find("Drive is not ready. Operation aborted."), std::string::npos);
  // B: of a one-drive machine is tested as A:; a fixed drive is ready at once.
  pc.keyboard->Type("\r\r\r\r");
  EXPECT_EQ(EnsureDriveReady(scanner, 1), -1);
  EXPECT_EQ(EnsureDriveReady(scanner, 2), 0);
}

// Leading blanks are skipped, a sign is read, reading stops at the first non-digit, and text with
// no digits gives 0. The eleven-digit case shows that a large value comes back as 1000000.
TEST(ParseDecimalTest, ReadsLikeTheCLibrary) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"7", 7},  {"  12x", 12},           {"-4", -4}, {"+9", 9}, {"", 0},
               {"X1", 0}, {"99999999999", 1000000}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST_F(ArgumentsTest, UsageTextIsExact) {
  // The space answers the single key wait that splits the usage text. Without it the wait would
  // have no key to read.
  pc.keyboard->Type(" ");
  ShowUsage(scanner);
  EXPECT_EQ(pc.console->output,
            "\n"
            " Usage:\n"
            "  TORVAIN.EXE  [{-|/}R|V<filename>] [{-|/}ABCDEFGH?LMNPQU] [Fnn]\n"
            "               [drive1: drive2:] | Path]\n"
            "\n"
            " To scan drive D:\n"
            "   TORVAIN  D:\n"
            " To scan drives C: and D:\n"
            "   TORVAIN  -D  C: D:\n"
            " To scan all local drives starting with C:\n"
            "   TORVAIN  -D\n"
            " To scan all files on drive C:\n"
            "   TORVAIN  -A  C:\n"
            " To scan C:\\DOS directory:\n"
            "   TORVAIN  C:\\DOS\n"
            " To scan and perform heuristic checks on C:\\DOS directory:\n"
            "   TORVAIN  -G  C:\\DOS\n"
            " To scan entire contents of files on C:\n"
            "   TORVAIN  -C  C:\n"
            " To erase infected files on C:\n"
            "   TORVAIN  -E  C:\n"
            " To force mono (LCD) screen attributes when scanning drive C:\n"
            "   TORVAIN  -L  C:\n"
            "\n"
            " To disable beep sound when scanning drive C:\n"
            "   TORVAIN  -Q  C:\n"
            " To scan drive C: without pause (ON by default):\n"
            "   TORVAIN  -P  C:\n"
            " To specify a non-default external signature file and scan drive C:\n"
            "   TORVAIN  -Vf:\\qmx30\\mysigs.sig C:\n"
            " To specify a non-default report file and scan drive C:\n"
            "   TORVAIN  -Rc:\\results.qmx C:\n"
            " To scan drive C: and put the results in KLV-STAT.LOG file:\n"
            "   TORVAIN  -R  C:\n"
            " To skip memory scan and scan drive C:\n"
            "   TORVAIN  -N  C:\n"
            " To prevent Break/ESC during scanning drive C:\n"
            "   TORVAIN  -B  C:\n"
            " To scan base and upper memory and drive C:\n"
            "   TORVAIN  -U  C:\n"
            " To scan multiple floppy disks in drive A:\n"
            "   TORVAIN -M A:\n"
            " To scan drive C: every 2 days:\n"
            "   TORVAIN -F2  C:\n"
            " To see this help message:\n"
            "   TORVAIN  -H\n");
  // Between the two halves: the key wait, on the screen.
  EXPECT_EQ(pc.console->text, "Press a key to continue . . .\r\n");
  // Exactly one key wait means the text pauses once, between its two halves.
  EXPECT_EQ(pc.keyboard->waits, 1);
}

}  // namespace
}  // namespace qmx::scan
