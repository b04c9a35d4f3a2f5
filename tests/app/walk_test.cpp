/*
 * Tests the directory tree walk of the scanner on a fake machine whose drive C is a temporary host
 * directory. Walked runs WalkDirectoryTree and picks the printed paths out of the console text, so
 * most tests compare those paths against the tree they wrote. Two tests build their own machine
 * around a TamperingKeyboard, whose key check runs a hook that changes the tree while the walk is
 * under way. The other tests cover the restart prompt, the scanned extensions, the ignore lists,
 * the leaving of the host tree unchanged and the packed-date year check.
 */
#include "scanner/app/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "scanner/app/reportlog.h"
#include "support/fakes.h"
#include "support/programs.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

// kEicar is content the scanner counts as a virus (virusCount rises for it), and kProgram is
// content it passes.
const std::string& kEicar = test::kEicarFile;
const std::string& kProgram = test::kHelloProgram;

class WalkTest : public ::testing::Test {
 protected:
  // With no interactive keyboard and no pause the walk never waits for a key; Init loads the
  // signatures, which must be there before any file is read.
  void SetUp() override {
    pc.keyboard->interactive = false;
    scanner.settings.pause = false;
    scanner.signatures.Init();
  }
  // The full paths the walk printed, in order.
  std::vector<std::string> Walked(const std::string& start) {
    // The console is cleared so that only this walk's output is parsed.
    pc.console->text.clear();
    // WalkDirectoryTree adds to counter; the later tests expect it to grow by one for each file
    // that was listed.
    unsigned counter = 0;
    WalkDirectoryTree(scanner, start, counter);
    std::vector<std::string> paths;
    std::istringstream lines(pc.console->text);
    std::string line;
    while (std::getline(lines, line, '\n')) {
      // A line may hold several pieces separated by carriage returns, and each piece is checked on
      // its own.
      for (std::string part; !line.empty();) {
        const size_t cr = line.find('\r');
        part = line.substr(0, cr);
        line = cr == std::string::npos ? "" : line.substr(cr + 1);
        // A path piece starts with a space and has the drive colon at index 2: " C:\T\B.COM OK"
        // gives "C:\T\B.COM", cut at the first space after index 1, or at the end of the piece
        // when no space follows.
        if (part.size() > 3 && part[0] == ' ' && part[2] == ':')
          paths.push_back(part.substr(1, part.find(' ', 1) - 1));
      }
    }
    return paths;
  }
  // Members are built in this order: pc needs dir's path, and scanner needs pc.
  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

// The files of a directory come first, A.EXE before B.COM. The subdirectories are then walked in
// the reverse of their listing, D3, D2, D1, and E is walked right after D1's files.
TEST_F(WalkTest, FilesComeBeforeSubdirectoriesWhichAreWalkedLastListedFirst) {
  for (const char* f :
       {"T/B.COM", "T/A.EXE", "T/D1/X.COM", "T/D1/E/Y.COM", "T/D2/Z.COM", "T/D3/W.COM"})
    dir.Write(f, kProgram);
  EXPECT_EQ(Walked("C:\\T"), (std::vector<std::string>{"C:\\T\\A.EXE", "C:\\T\\B.COM",
                                                       "C:\\T\\D3\\W.COM", "C:\\T\\D2\\Z.COM",
                                                       "C:\\T\\D1\\X.COM", "C:\\T\\D1\\E\\Y.COM"}));
}

// The restart question after a finding in memory: the log is closed and the
// low beep sounds before it is asked; ENTER restarts the PC, ESC goes on with
// the scan, and without a keyboard nobody is asked and the scan goes on.
TEST_F(WalkTest, TheRestartQuestionRestartsOnEnterOnly) {
  const std::string question = "\r\n      Remove floppy diskettes and press ENTER to reboot.\r\n";
  struct Case {
    const char* name;
    bool interactive;
    uint16_t key;
    bool restarts;
  } cases[] = {
      {"enter", true, '\r', true},
      {"any other key", true, 'n', true},
      {"escape", true, 0x011B, false},
      {"no keyboard", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and machine, so the key presses, sounds and console text of
    // one case do not carry over to the next.
    TempDir here;
    FakeMachine machine(here.path());
    Scanner run{*machine};
    run.settings.beep = true;
    run.settings.report = true;
    run.settings.reportPath = "C:\\QMX-STAT.LOG";
    // Writing one report line opens the log, so the test can then check that RebootPrompt closes
    // it.
    ReportLine(run, "entry");
    ASSERT_TRUE(run.log.open);
    machine.keyboard->interactive = c.interactive;
    if (c.interactive) machine.keyboard->Press(c.key);
    bool restarted = false;
    try {
      // The fake machine signals a restart by throwing test::Restarted, which ends RebootPrompt
      // early.
      RebootPrompt(run);
    } catch (const test::Restarted& r) {
      restarted = true;
      EXPECT_EQ(r.kind, 1);
    }
    EXPECT_EQ(restarted, c.restarts);
    EXPECT_FALSE(run.log.open);
    EXPECT_TRUE(machine.console->text.ends_with(question)) << machine.console->text;
    // Exactly one sound, and one wait for a key only when there is a keyboard.
    EXPECT_EQ(machine.speaker->sounds.size(), 1u);
    EXPECT_EQ(machine.keyboard->waits, c.interactive ? 1 : 0);
  }
}

// Only the text after a dot counts, in either case: A.B.COM is scanned, but a two-letter EX and a
// bare EXE are not.
TEST_F(WalkTest, ExtensionsDecideWhatIsScanned) {
  struct Case {
    const char* name;
    bool scanned;
  } cases[] = {{"P.EXE", true},  {"P.COM", true}, {"P.SYS", true},   {"P.BIN", true},
               {"P.OVL", true},  {"P.OVR", true}, {"P.VXE", true},   {"P.VOM", true},
               {"P.BOO", true},  {"p.exe", true}, {"A.B.COM", true}, {"README.TXT", false},
               {"NOEXT", false}, {"P.EX", false}, {"EXE", false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsScannableName(c.name), c.scanned) << c.name;
}

TEST_F(WalkTest, IgnoredDirectoriesAndFilesAreLeftOutButNeverTheStart) {
  for (const char* f :
       {"T/KEEP.COM", "T/SKIP.COM", "T/TEMP/IN.COM", "T/TEMP/SUB/DEEP.COM", "T/OTHER/O.COM"})
    dir.Write(f, kProgram);
  AddIgnoreEntry(scanner, IgnoreKind::Directory, "C:\\T\\TEMP");
  AddIgnoreEntry(scanner, IgnoreKind::Directory, "C:\\T\\OTHER\\");  // matches nothing
  AddIgnoreEntry(scanner, IgnoreKind::File, "c:\\t\\skip.com");
  AddIgnoreEntry(scanner, IgnoreKind::File, "KEEP.COM");  // a bare name: not there
  AddIgnoreEntry(scanner, IgnoreKind::File, ";C:\\T\\KEEP.COM");
  AddIgnoreEntry(scanner, IgnoreKind::File, "C:\\T\\SKIP.COM");  // listed already, in another case
  // Of the four file entries only the first full path stays, in the spelling it was given.
  EXPECT_EQ(scanner.ignore.files, std::vector<std::string>{"c:\\t\\skip.com"});
  // SKIP.COM is left out although the entry was lowercase. TEMP and everything below it are left
  // out, and OTHER is still walked.
  EXPECT_EQ(Walked("C:\\T"), (std::vector<std::string>{"C:\\T\\KEEP.COM", "C:\\T\\OTHER\\O.COM"}));
  // Starting inside an ignored directory walks it whole, its subdirectory included.
  EXPECT_EQ(Walked("C:\\T\\TEMP"),
            (std::vector<std::string>{"C:\\T\\TEMP\\IN.COM", "C:\\T\\TEMP\\SUB\\DEEP.COM"}));
}

// Names that begin with a dot are hidden on the host, yet both trees are walked.
TEST_F(WalkTest, HiddenDirectoriesOfTheHostAreWalked) {
  dir.Write("T/.wine/drive_c/GAME.EXE", kProgram);
  dir.Write("T/.dosbox/X.COM", kProgram);
  EXPECT_EQ(Walked("C:\\T"),
            (std::vector<std::string>{"C:\\T\\.wine\\drive_c\\GAME.EXE", "C:\\T\\.dosbox\\X.COM"}));
}

TEST_F(WalkTest, LinksDevicesAndFifosCannotTrapTheWalk) {
  dir.Write("T/REAL/A.COM", kProgram);
  // LOOP leads back to T, DEV leads to /dev, ZERO.COM leads to a device, LINK.COM leads to a
  // regular file, and PIPE.COM is a FIFO.
  std::filesystem::create_directory_symlink(dir.path() / "T", dir.path() / "T/REAL/LOOP");
  std::filesystem::create_directory_symlink("/dev", dir.path() / "T/DEV");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "T/ZERO.COM");
  std::filesystem::create_symlink(dir.path() / "T/REAL/A.COM", dir.path() / "T/LINK.COM");
  ASSERT_EQ(::mkfifo((dir.path() / "T/PIPE.COM").c_str(), 0644), 0);
  // With allScan on, no entry is left out by its name alone.
  scanner.settings.allScan = true;
  // The pipe is never opened, but it is said, and counted as not checked.
  EXPECT_EQ(Walked("C:\\T"),
            (std::vector<std::string>{"C:\\T\\LINK.COM", "C:\\T\\PIPE.COM", "C:\\T\\REAL\\A.COM"}));
  EXPECT_NE(pc.console->text.find("not a regular file, not read"), std::string::npos);
  EXPECT_EQ(scanner.run.uncheckedCount, 1);
}

// Twelve long directory levels give a path of more than 350 characters; both names must come back
// byte for byte.
TEST_F(WalkTest, LongPathsAndNamesBeyondAsciiAreWalkedWhole) {
  std::string deep = "T";
  for (int i = 0; i < 12; ++i)
    deep += "/a-rather-long-directory-name-" + std::to_string(i);
  dir.Write(deep + "/Caf\xC3\xA9.com", kEicar);
  dir.Write("T/\xFF\xFE.exe", kProgram);
  const auto paths = Walked("C:\\T");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "C:\\T\\\xFF\xFE.exe");
  EXPECT_GT(paths[1].size(), 350u);
  EXPECT_TRUE(paths[1].ends_with("\\Caf\xC3\xA9.com"));
  // The infected file at the bottom of the deep path is still found.
  EXPECT_EQ(scanner.run.virusCount, 1);
}

// A keyboard whose look for a waiting key (once before every directory entry)
// changes the tree under the walk.
class TamperingKeyboard : public test::ScriptedKeyboard {
 public:
  std::function<void(int)> onLook;
  // onLook gets the running count, 1 on the first look; answering false means no key is ever seen,
  // so the walk never stops for one.
  bool KeyWaiting() override {
    if (onLook) onLook(++looks);
    return false;
  }
  int looks = 0;
};

TEST_F(WalkTest, FilesThatVanishOrShrinkDuringTheScanAreReportedNotFatal) {
  dir.Write("T/A.COM", kProgram);
  // B.COM starts with infected content padded past 5000 bytes, so only the shrink below makes it
  // pass.
  dir.Write("T/B.COM", kEicar + std::string(5000, 'x'));
  dir.Write("T/C.COM", kProgram);
  auto keyboard = std::make_unique<TamperingKeyboard>();
  keyboard->interactive = false;
  keyboard->onLook = [&](int look) {
    if (look == 1) std::filesystem::remove(dir.path() / "T/A.COM");  // after it was listed
    if (look == 1) std::filesystem::resize_file(dir.path() / "T/B.COM", 10);
  };
  // The machine is built by hand so that the walk uses the TamperingKeyboard.
  pc::Machine machine(std::make_unique<test::FakeConsole>(), std::move(keyboard),
                      std::make_unique<test::RecordingSpeaker>(),
                      std::make_unique<test::FakeClock>(), std::make_unique<pc::NoBiosDisks>(),
                      pc::Environment());
  pc::MachineConfig config;
  config.drives = {{'C', dir.path().string(), pc::DriveKind::Fixed, -1}};
  std::string error;
  ASSERT_TRUE(machine.ApplyConfig(config, error));
  Scanner run(machine);
  run.settings.pause = false;
  run.signatures.Init();
  unsigned counter = 0;
  // Entries are listed when the directory is opened; A.COM goes after that.
  WalkDirectoryTree(run, "C:\\T", counter);
  // The count stays at 3 although A.COM was gone before its turn.
  EXPECT_EQ(counter, 3u);
  EXPECT_EQ(run.run.virusCount, 0);  // B.COM shrank to 10 bytes before its turn
  const std::string& screen = static_cast<test::FakeConsole&>(machine.console()).text;
  // The vanished file is reported as ERROR on the screen, and the walk finishes.
  EXPECT_NE(screen.find("ERROR\r\n"), std::string::npos) << screen;
}

// A directory swapped for a link to another tree after the walk entered it:
// the file is read and deleted in the directory that was walked, never
// through the link.
TEST_F(WalkTest, ADirectorySwappedForALinkIsNeverFollowed) {
  dir.Write("T/SUB/EICAR.COM", kEicar);
  dir.Write("OUTSIDE/EICAR.COM", kEicar);
  auto keyboard = std::make_unique<TamperingKeyboard>();
  keyboard->interactive = false;
  keyboard->onLook = [&](int look) {
    if (look != 2) return;  // SUB has been entered and listed; its file is next
    std::filesystem::rename(dir.path() / "T/SUB", dir.path() / "T/SUB.REAL");
    std::filesystem::create_directory_symlink(dir.path() / "OUTSIDE", dir.path() / "T/SUB");
  };
  pc::Machine machine(std::make_unique<test::FakeConsole>(), std::move(keyboard),
                      std::make_unique<test::RecordingSpeaker>(),
                      std::make_unique<test::FakeClock>(), std::make_unique<pc::NoBiosDisks>(),
                      pc::Environment());
  pc::MachineConfig config;
  config.drives = {{'C', dir.path().string(), pc::DriveKind::Fixed, -1}};
  std::string error;
  ASSERT_TRUE(machine.ApplyConfig(config, error));
  Scanner run(machine);
  run.settings.pause = false;
  // With eraseFile on, the found file is deleted. The checks below show that the delete hit the
  // walked directory, now named SUB.REAL, and not the directory the link points to.
  run.settings.eraseFile = true;
  run.signatures.Init();
  unsigned counter = 0;
  WalkDirectoryTree(run, "C:\\T", counter);
  EXPECT_EQ(run.run.virusCount, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "OUTSIDE/EICAR.COM"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "T/SUB.REAL/EICAR.COM"));
}

TEST_F(WalkTest, AHundredThousandEntriesAreWalked) {
  const auto big = dir.MakeDir("BIG");
  // The 100000 files are empty and are made with open directly; the counter must still reach one
  // per file.
  for (int i = 0; i < 100000; ++i) {
    const std::string name = (big / (std::to_string(i) + ".COM")).string();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  unsigned counter = 0;
  WalkDirectoryTree(scanner, "C:\\BIG", counter);
  EXPECT_EQ(counter, 100000u);
}

TEST_F(WalkTest, AScanWithoutEraseLeavesTheTreeAsItWas) {
  dir.Write("T/EICAR.COM", kEicar);
  dir.Write("T/SUB/P.EXE", kProgram);
  dir.Write("T/SUB/NOTE.TXT", "x");
  // lstat records each entry's mode, size and modification time to the nanosecond without
  // following links, and regular files add their contents.
  auto snapshot = [&] {
    std::map<std::string, std::string> state;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "T")) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      std::ostringstream s;
      s << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec
        << ' ' << (e.is_regular_file() ? test::ReadHostFile(e.path()) : "");
      state[e.path().string()] = s.str();
    }
    return state;
  };
  const auto before = snapshot();
  scanner.settings.allScan = true;
  scanner.settings.fullScan = true;
  scanner.settings.heuristicScan = true;
  ScanDrive(scanner, 2, "C:\\T");
  EXPECT_EQ(scanner.run.virusCount, 1);
  // Every scan option except erasing is on, and nothing in the tree may change, not even a time
  // stamp.
  EXPECT_EQ(snapshot(), before);
}

// The argument is a packed DOS date: the year since 1980 in bits 9 to 15, the month in bits 5 to 8
// and the day in bits 0 to 4. 0xFFFF sets year 127, that is 2107.
TEST(FutureYearTest, YearsFrom2080OnAreTheFuture) {
  EXPECT_FALSE(HasFutureYear((99 << 9) | (12 << 5) | 31));  // 2079
  EXPECT_TRUE(HasFutureYear((100 << 9) | (1 << 5) | 1));    // 2080
  EXPECT_TRUE(HasFutureYear(0xFFFF));
}

}  // namespace
}  // namespace qmx::scan
