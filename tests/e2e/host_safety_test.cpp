// The scanner on a real host, run as users and scripts run it: dotted and long
// host directories, settings files lying in the data, exit codes a script can
// trust, every action on the user's data shown and logged, hostile names and
// trees, and nothing written where the user did not ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::RunInPty;
using test::RunProcess;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;
const std::string& kEicar = test::kEicarFile;
const std::string& kHello = test::kHelloProgram;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
    ++n;
  return n;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.insert(e.path().filename().string());
  return names;
}

test::ProcessResult Torvain(std::vector<std::string> args, const fs::path& cwd,
                            const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), kTorvain);
  return RunProcess(args, cwd.string(), env);
}

// The rotation of the report log and the names of quarantine copies, in host
// directories with dots, without dots and with long names: the old log stays
// beside the log, and two infected files of one name get two copies.
TEST(HostNamingTest, OldLogAndQuarantineCopiesAreNamedFromTheLastComponent) {
  const std::string longDotted =
      "v1.0-" + std::string(120, 'x') + ".d/" + std::string(100, 'y') + ".e";
  struct Case {
    std::string workDir;     // the current directory, below the temporary root
    std::string log;         // REPORT=
    std::string oldLog;      // the name the old log gets, in the same directory
    std::string quarantine;  // QUARANTINE=, relative to the current directory
    std::set<std::string> copies;
  } cases[] = {
      {"tmp.Ab12", "SCAN.LOG", "SCAN.OLD", "CELL", {"EICAR.VOM", "EICAR~2.VOM"}},
      {"plain", "SCAN", "SCAN.OLD", "CELL.DIR", {"EICAR.VOM", "EICAR~2.VOM"}},
      {"my.logs/" + longDotted,
       "SCAN.2024.LOG",
       "SCAN.OLD",
       "Q.CELL",
       {"EICAR.VOM", "EICAR~2.VOM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir.substr(0, 20) + " " + c.log + " " + c.quarantine);
    TempDir root;
    const fs::path work = root.MakeDir(c.workDir);
    root.Write("data/a/EICAR.COM", kEicar);
    root.Write("data/b/EICAR.COM", kEicar);
    root.Write(c.workDir + "/DARLIMEX.INI",
               "REPORT=" + c.log + "\r\nQUARANTINE=" + c.quarantine + "\r\n");
    root.Write(c.workDir + "/" + c.log, std::string(90000, 'o'));
    const auto parentBefore = Names(work.parent_path());
    const auto r = Torvain({"-P", (root.path() / "data").string()}, work);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(test::ReadHostFile(work / c.oldLog) == std::string(90000, 'o'))
        << Names(work).size();
    EXPECT_TRUE(Has(test::ReadHostFile(work / c.log), "QMX report created on"))
        << test::ReadHostFile(work / c.log);
    EXPECT_EQ(Names(work.parent_path()), parentBefore);  // nothing moved into the parent
    std::set<std::string> copies;
    for (const std::string& n : Names(work / c.quarantine))
      copies.insert(n);
    EXPECT_EQ(copies, c.copies) << r.out;
    for (const std::string& copy : c.copies)
      EXPECT_EQ(test::ReadHostFile(work / c.quarantine / copy), kEicar);
    EXPECT_EQ(Count(r.out, "   Copied to "), 2) << r.out;
    EXPECT_TRUE(
        Has(r.out, "TORVAIN copied the infected/suspicious files to the quarantine directory."));
  }
}

// A diskette image whose boot sector carries the test record, made by mkfs.fat.
fs::path InfectedFloppy(const TempDir& dir, const std::string& name) {
  const fs::path image = dir.path() / name;
  const auto made = test::RunTool("mkfs.fat", {"-C", image.string(), "1440"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  test::SectorBytes boot = test::ReadImageSector(image, 0);
  std::copy(test::kEicarRecord.begin(), test::kEicarRecord.end(), boot.begin() + 0x100);
  test::WriteImageSector(image, 0, boot);
  return image;
}

// A memory image with the test record in conventional memory.
fs::path InfectedMemory(const TempDir& dir) {
  std::string memory(0x100000, '\0');
  memory.replace(0x60000, test::kEicarRecord.size(), test::kEicarRecord);
  return dir.Write("memory.bin", memory);
}

// Exit codes a script reads: findings anywhere give 1, a target that is not
// there gives 128 with its name, several targets are all scanned (one not
// there among them is named and counted as not checked).
TEST(HostExitCodeTest, ExitCodesOfCommandLines) {
  if (test::FindTool("mkfs.fat").empty()) GTEST_SKIP() << "mkfs.fat is not installed";
  TempDir dir;
  dir.Write("clean/HELLO.COM", kHello);
  dir.Write("dirty/EICAR.COM", kEicar);
  dir.Write("CLEAN.COM", kHello);
  dir.Write("CLEAN2.COM", kHello);
  dir.Write("DIRTY.COM", kEicar);
  const fs::path floppy = InfectedFloppy(dir, "fd.img");
  const fs::path memory = InfectedMemory(dir);
  const fs::path cleanMemory = dir.Write("clean-memory.bin", std::string(1 << 20, '\0'));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> shows;
  } cases[] = {
      {{"--floppy", "A=" + floppy.string(), "-P", "A:"},
       1,
       {" INFECTED\n   EICAR-Test    found.\n"}},
      {{"--memory", memory.string(), "-P", "clean"}, 1, {"A virus signature is found in memory!"}},
      // A memory image alone is the whole job: scanned, no usage text.
      {{"--memory", memory.string(), "-P"}, 1, {"A virus signature is found in memory!"}},
      {{"--memory", cleanMemory.string(), "-P"}, 0, {"scanning memory for viruses"}},
      {{"-P", "clean"}, 0, {"Files        = 1"}},
      {{"-P", "typo/"}, 128, {"typo/ does not exist."}},
      {{"-P", "/no/such/dir"}, 128, {"/no/such/dir does not exist."}},
      {{"-P", "NOPE.COM"}, 128, {"NOPE.COM does not exist."}},
      {{"-P", "DIRTY.COM", "CLEAN.COM"},
       1,
       {"DIRTY.COM", "CLEAN.COM", "Files        = 2", "Virus Count  = 1"}},
      {{"-P", "CLEAN.COM", "CLEAN2.COM"}, 0, {"CLEAN.COM", "CLEAN2.COM", "Files        = 2"}},
      {{"-P", "dirty", "clean"}, 1, {"dirty\\EICAR.COM", "clean\\HELLO.COM"}},
      // Beside targets that are there, a missing one is named and the
      // others scanned: nothing found, but not everything checked.
      {{"-P", "clean", "typo"},
       3,
       {"typo does not exist.", "clean\\HELLO.COM", "Not checked  = 1"}},
      {{"-P", "typo", "dirty"}, 1, {"typo does not exist.", "dirty\\EICAR.COM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const auto r = Torvain(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    for (const std::string& s : c.shows)
      EXPECT_TRUE(Has(r.out, s)) << s << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, " Usage:")) << r.out;
  }
}

// A scan stopped by Ctrl-C has not shown that the rest is clean.
TEST(HostExitCodeTest, AScanStoppedByCtrlCEndsWith130) {
  TempDir dir;
  dir.Write("A/HELLO.COM", kHello);
  const auto r =
      RunInPty({kTorvain, "-M", "-P", (dir.path() / "A").string()},
               {{"another disk (Y/N)?", "\x03"}, {"", "y"}, {"Put the next disk", "\r"}}, {}, 20);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 130) << r.output;
  // Without the stop the same run ends with 0.
  const auto whole =
      RunInPty({kTorvain, "-M", "-P", (dir.path() / "A").string()}, {{"another disk (Y/N)?", "n"}});
  EXPECT_EQ(whole.exitCode, 0) << whole.output;
}

class HostBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindTool("mkfs.fat").empty()) GTEST_SKIP() << "mkfs.fat is not installed";
  }
  TempDir dir;
};

// Without a terminal nobody confirms a boot record rewrite: only -E asks for it.
TEST_F(HostBootTest, WithoutATerminalABootRecordIsRewrittenOnlyWithE) {
  const fs::path floppy = InfectedFloppy(dir, "fd.img");
  const std::string before = test::ReadHostFile(floppy);
  auto r = Torvain({"--floppy", "A=" + floppy.string(), "-P", "A:"}, dir.path());
  EXPECT_EQ(test::ReadHostFile(floppy), before);
  EXPECT_EQ(Count(r.out, "-E"), 1) << r.out;
  EXPECT_TRUE(Has(r.out, " Virus is NOT removed. To remove it, run TORVAIN again with -E.\n"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "Attempting to remove")) << r.out;

  r = Torvain({"--floppy", "A=" + floppy.string(), "-E", "-R", "-P", "A:"}, dir.path());
  EXPECT_NE(test::ReadHostFile(floppy), before);
  const std::string journal = floppy.string() + ".qmxundo";
  EXPECT_TRUE(fs::exists(journal));
  const std::string line =
      " Diskette boot sector replaced; the old sector is in the undo journal " + journal;
  EXPECT_TRUE(Has(r.out, line)) << r.out;
  EXPECT_TRUE(Has(test::ReadHostFile(dir.path() / "QMX-STAT.LOG"), line));
}

// A diskette that cannot be read is a read error, not an infection.
TEST_F(HostBootTest, AnUnreadableDisketteIsAReadError) {
  dir.Write("A/HELLO.COM", kHello);
  const auto r = Torvain({"--drive", "A=" + (dir.path() / "A").string(), "-P", "A:"}, dir.path());
  EXPECT_TRUE(Has(r.out, " ERROR\n Error reading the floppy boot sector!\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "MBR/BR infection!")) << r.out;
  EXPECT_FALSE(Has(r.out, "Press a key")) << r.out;
}

// Every action on the user's data is shown and logged.
TEST(HostActionTest, DeletionsAndCopiesAreShownAndLogged) {
  TempDir dir;
  dir.Write("T/EICAR.COM", kEicar);
  dir.Write("work/DARLIMEX.INI", "QUARANTINE=CELL\r\n");
  const auto r = Torvain({"-E", "-P", "-R", (dir.path() / "T").string()}, dir.path() / "work");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "T/EICAR.COM"));
  const std::string log = test::ReadHostFile(dir.path() / "work/QMX-STAT.LOG");
  for (const std::string& text :
       {std::string("   Copied to "), std::string("CELL\\EICAR.VOM"), std::string("   Deleted.")}) {
    EXPECT_TRUE(Has(r.out, text)) << text << "\n" << r.out;
    EXPECT_TRUE(Has(log, text)) << text << "\n" << log;
  }
  // The screen tells the order: the finding, the copy, the deletion.
  EXPECT_LT(r.out.find("found."), r.out.find("   Copied to "));
  EXPECT_LT(r.out.find("   Copied to "), r.out.find("   Deleted."));
}

// A copy that fails is shown with its reason, and the original is not deleted.
TEST(HostActionTest, AFileWhoseCopyFailedIsNotDeleted) {
  TempDir dir;
  dir.Write("T/EICAR.COM", kEicar);
  dir.Write("work/DARLIMEX.INI", "QUARANTINE=NO\\SUCH\\CELL\r\n");
  const auto r = Torvain({"-E", "-P", "-R", (dir.path() / "T").string()}, dir.path() / "work");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(fs::exists(dir.path() / "T/EICAR.COM"));
  EXPECT_TRUE(Has(r.out, "   NOT copied to the quarantine directory: ")) << r.out;
  EXPECT_TRUE(Has(r.out, "   NOT deleted: its quarantine copy failed.")) << r.out;
  EXPECT_TRUE(Has(test::ReadHostFile(dir.path() / "work/QMX-STAT.LOG"), "   NOT deleted"));
  EXPECT_FALSE(Has(r.out, "TORVAIN copied the infected"));
}

// The walk never scans its own quarantine directory or report log.
TEST(HostActionTest, TheQuarantineAndTheLogInsideTheTreeAreLeftAlone) {
  TempDir dir;
  dir.Write("T/A/EICAR.COM", kEicar);
  dir.Write("T/B/EICAR.COM", kEicar);
  dir.Write("T/CELL/OLD.VOM", kEicar);  // a copy of an earlier run
  dir.Write("T/SCAN.LOG", "an earlier run\r\n");
  dir.Write("T/DARLIMEX.INI", "QUARANTINE=T\\CELL\r\nREPORT=T\\SCAN.LOG\r\n");
  // Settings beside the data are used only when named.
  const auto r = Torvain(
      {"--settings", (dir.path() / "T/DARLIMEX.INI").string(), "-E", "-P", "-A", "T"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Names(dir.path() / "T/CELL"),
            (std::set<std::string>{"EICAR.VOM", "EICAR~2.VOM", "OLD.VOM"}))
      << r.out;
  EXPECT_FALSE(Has(r.out, "CELL\\EICAR.VOM ")) << r.out;
  // The walk's lines all come before the verdict, which names the log.
  const std::string walk = r.out.substr(0, r.out.find(" TORVAIN found infected"));
  EXPECT_FALSE(Has(walk, "T\\SCAN.LOG ")) << r.out;
  EXPECT_TRUE(Has(r.out, "T\\SCAN.LOG for details.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Virus Count  = 2")) << r.out;
  EXPECT_TRUE(
      Has(r.out, "TORVAIN copied the infected/suspicious files to the quarantine directory."));
}

// Scanned as the target, the quarantine directory's files are findings as any
// are (found, counted, logged), but they are kept as they lie: never copied
// beside or onto themselves, never deleted with -E (each may be the only copy
// of what was found). The directory is known by identity, also through a link
// to it; a file elsewhere is still copied once.
TEST(HostActionTest, TheQuarantineDirectoryScannedAsTheTargetKeepsItsFiles) {
  struct Case {
    std::string target;  // below the working directory
    bool erase;
    int found, copies;
  } cases[] = {
      {"CELL", false, 2, 0},
      {"CELL", true, 2, 0},
      {"LINK", true, 2, 0},
      {"T", true, 1, 1},
  };
  const std::string kKept = "   NOT deleted: it lies in the quarantine directory.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + (c.erase ? " -E" : ""));
    TempDir dir;
    const fs::path work = dir.path() / "work";
    const fs::path copy = dir.Write("work/CELL/PROG.VXE", kEicar);  // a copy of an earlier run
    dir.Write("work/CELL/EICAR.COM", kEicar);  // put there by hand: its copy would lie beside it
    dir.Write("work/T/NEW.COM", kEicar);
    fs::create_directory_symlink(work / "CELL", work / "LINK");
    dir.Write("work/DARLIMEX.INI", "QUARANTINE=CELL\r\n");
    struct stat before {};
    ASSERT_EQ(stat(copy.c_str(), &before), 0);
    std::vector<std::string> args = {"-P", "-R", (work / c.target).string()};
    if (c.erase) args.insert(args.begin(), "-E");
    const auto r = Torvain(args, work);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "Virus Count  = " + std::to_string(c.found))) << r.out;
    EXPECT_EQ(Count(r.out, "   Copied to "), c.copies) << r.out;
    EXPECT_EQ(Has(r.out, "TORVAIN copied the infected/suspicious files"), c.copies > 0) << r.out;
    const std::string log = test::ReadHostFile(work / "QMX-STAT.LOG");
    EXPECT_EQ(Count(log, "INFECTED"), c.found) << log;
    const int kept = c.copies == 0 && c.erase ? c.found : 0;
    EXPECT_EQ(Count(r.out, kKept), kept) << r.out;
    EXPECT_EQ(Count(log, kKept), kept) << log;
    // The quarantine holds what it held, byte for byte, and the old copy is
    // still the same file (not one written over it).
    std::set<std::string> cell = {"EICAR.COM", "PROG.VXE"};
    if (c.copies > 0) cell.insert("NEW.VOM");
    EXPECT_EQ(Names(work / "CELL"), cell);
    for (const std::string& name : cell)
      EXPECT_EQ(test::ReadHostFile(work / "CELL" / name), kEicar) << name;
    struct stat after {};
    ASSERT_EQ(stat(copy.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::exists(work / "T/NEW.COM"), c.target != "T");
  }
}

// Host paths in settings and switches are taken as host path targets are.
TEST(HostSettingsTest, HostPathsInSettingsAndSwitches) {
  TempDir dir;
  const fs::path abs = dir.path();
  dir.Write("T/EICAR.COM", kEicar);
  dir.Write("T/Skip/EICAR2.COM", kEicar);
  dir.Write("T/SKIPME.COM", kEicar);
  dir.Write("sigs/My.sig", "My-Sample\r\ncom\r\nB4 40 B9 ?? ?? BA 00 01 CD 21 EB FE\r\n");
  dir.Write("sigs/MY.SIG", "; not this one: the host path names My.sig\r\n");
  dir.Write("T/MINE.COM", std::string("\xB4\x40\xB9\x77\x66\xBA\x00\x01\xCD\x21\xEB\xFE", 12) +
                              std::string(30, '\0'));
  dir.MakeDir("logs");
  dir.MakeDir("work");
  struct Case {
    std::string ini;
    std::vector<std::string> args;
    std::function<void(const test::ProcessResult&)> check;
    // clang-format off
  } cases[] = {
      {"REPORT=" + (abs / "logs/Ini.log").string(), {},
       [&](const auto&) { EXPECT_TRUE(Has(test::ReadHostFile(abs / "logs/Ini.log"), "INFECTED")); }},
      {"QUARANTINE=" + (abs / "logs/Cell").string(), {},
       [&](const auto&) { EXPECT_TRUE(fs::exists(abs / "logs/Cell/EICAR.VOM")); }},
      {"EXTSIGS=" + (abs / "sigs/My.sig").string(), {},
       [&](const auto& r) { EXPECT_TRUE(Has(r.out, "My-Sample")) << r.out; }},
      {"IGNOREDIR=1\r\n" + (abs / "T/Skip").string(), {},
       [&](const auto& r) { EXPECT_FALSE(Has(r.out, "EICAR2.COM")) << r.out; }},
      {"IGNOREFILE=1\r\n" + (abs / "T/SKIPME.COM").string(), {},
       [&](const auto& r) { EXPECT_FALSE(Has(r.out, "SKIPME.COM")) << r.out; }},
      {"", {"-R" + (abs / "logs/Switch.log").string()},
       [&](const auto&) { EXPECT_TRUE(Has(test::ReadHostFile(abs / "logs/Switch.log"), "Starting to scan")); }},
      {"", {"-Z" + (abs / "logs/Clean.log").string()},
       [&](const auto&) { EXPECT_TRUE(fs::exists(abs / "logs/Clean.log")); }},
      {"", {"-V" + (abs / "sigs/My.sig").string()},
       [&](const auto& r) { EXPECT_TRUE(Has(r.out, "My-Sample")) << r.out; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini + (c.args.empty() ? "" : c.args[0]));
    fs::remove(abs / "work/DARLIMEX.INI");
    if (!c.ini.empty()) dir.Write("work/DARLIMEX.INI", c.ini + "\r\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-P", (abs / "T").string()});
    const auto r = Torvain(args, abs / "work");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    c.check(r);
  }
}

TEST(HostSettingsTest, AnEmptyVLoadsNothingAndSaysNothing) {
  TempDir dir;
  dir.Write("T/HELLO.COM", kHello);
  dir.Write("W/XTERNAL.SIG", "My-Sample\r\ncom\r\nB4 40 B9 ?? ?? BA 00 01 CD 21 EB FE\r\n");
  const auto r = Torvain({"-V", "-P", "../T"}, dir.path() / "W");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(Has(r.out, "signature")) << r.out;
  EXPECT_FALSE(Has(r.out, "Press a key")) << r.out;
}

// Settings and signature files lying in the current directory are used only
// when they are the user's own and not part of the data being scanned.
TEST(HostSettingsTest, SettingsFromTheCurrentDirectoryMustBeTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string sig = "Elf-Head\r\ncom\r\n7F 45 4C 46 02 01 01 00 00 00\r\n";
  struct Case {
    const char* name;
    std::string where;   // the current directory, below the temporary root
    std::string target;  // relative to the current directory
    std::function<void(const fs::path&)> prepare;  // given the settings file
    std::string shows;
    bool used;
  } cases[] = {
      {"inside the target", "T", ".", [](const fs::path&) {},
       "it lies inside the files being scanned", false},
      {"below the target", "T/sub", "..", [](const fs::path&) {},
       "it lies inside the files being scanned", false},
      {"beside a file target", "T", "ELF.COM", [](const fs::path&) {},
       "it lies inside the files being scanned", false},
      {"a link in the target to a file outside", "T", ".",
       [](const fs::path& f) {
         const fs::path outside = f.parent_path().parent_path() / "W" / f.filename();
         fs::rename(f, outside);
         fs::create_symlink(outside, f);
       },
       "it lies inside the files being scanned", false},
      {"another user's", "W", "../T",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
       "it belongs to another user", false},
      {"writable by others", "W", "../T",
       [](const fs::path& f) {
         fs::permissions(f, fs::perms::others_write, fs::perm_options::add);
       },
       "others can write to it", false},
      {"the user's own, beside the data", "W", "../T", [](const fs::path&) {},
       "Using settings file ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("T/ELF.COM", std::string("\x7F"
                                       "ELF\x02\x01\x01",
                                       7) +
                               std::string(100, '\0'));
    dir.Write("T/sub/HELLO.COM", kHello);
    dir.MakeDir("W");
    const fs::path ini = dir.Write(c.where + "/DARLIMEX.INI",
                                   "ERASEFILE=YES\r\nPAUSE=NO\r\nALLSCAN=YES\r\nREPORT=X.LOG\r\n");
    const fs::path sigs = dir.Write(c.where + "/XTERNAL.SIG", sig);
    c.prepare(ini);
    c.prepare(sigs);
    const auto r = Torvain({c.target}, dir.path() / c.where);
    EXPECT_EQ(fs::exists(dir.path() / "T/ELF.COM"), !c.used) << r.out;
    EXPECT_TRUE(Has(r.out, c.shows)) << r.out;
    if (!c.used) {
      EXPECT_TRUE(Has(r.out, " Ignored settings file ")) << r.out;
      EXPECT_TRUE(Has(r.out, " Ignored signature file ")) << r.out;
      EXPECT_FALSE(fs::exists(dir.path() / c.where / "X.LOG"));
    } else {
      EXPECT_TRUE(Has(r.out, " Using signature file ")) << r.out;
      const std::string log = test::ReadHostFile(dir.path() / c.where / "X.LOG");
      EXPECT_TRUE(Has(log, " Using settings file ")) << log;
      EXPECT_TRUE(Has(log, " Using signature file ")) << log;
    }
  }
}

TEST(HostSettingsTest, ANamedSettingsFileIsAlwaysUsed) {
  TempDir dir;
  dir.Write("T/EICAR.COM", kEicar);
  dir.Write("T/DARLIMEX.INI", "ERASEFILE=YES\r\nPAUSE=NO\r\n");
  auto r = Torvain({"--settings", "DARLIMEX.INI", "."}, dir.path() / "T");
  EXPECT_FALSE(fs::exists(dir.path() / "T/EICAR.COM")) << r.out;
  EXPECT_TRUE(Has(r.out, " Using settings file ")) << r.out;
  r = Torvain({"--settings=" + (dir.path() / "none.ini").string(), "T"}, dir.path());
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_TRUE(Has(r.out, "none.ini")) << r.out;
}

// Settings and signature files are read up to a sane size.
TEST(HostSettingsTest, OversizedSettingsAndSignatureFilesAreRefusedWithAReason) {
  TempDir dir;
  dir.Write("T/HELLO.COM", kHello);
  dir.Write("big.ini", std::string(3 << 20, ';'));
  dir.Write("big.sig", std::string(3 << 20, ';'));
  auto r = Torvain({"--settings", "big.ini", "-P", "T"}, dir.path());
  EXPECT_EQ(r.exitCode, 128) << r.out;
  EXPECT_TRUE(Has(r.out, "big.ini is larger than 1 MB")) << r.out;
  r = Torvain({"-Vbig.sig", "-P", "T"}, dir.path());
  EXPECT_TRUE(Has(r.out, "is larger than 1 MB")) << r.out;
  EXPECT_EQ(r.exitCode, 0);
}

// The report log is never written through a planted link, nor into a FIFO.
TEST(HostLogTest, TheReportLogIsNotOpenedThroughALinkNorAsAFifo) {
  TempDir dir;
  dir.Write("T/HELLO.COM", kHello);
  const fs::path victim = dir.Write("victim.txt", "precious");
  fs::create_symlink(victim, dir.path() / "QMX-STAT.LOG");
  auto r = Torvain({"-R", "-P", "T"}, dir.path());
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_EQ(test::ReadHostFile(victim), "precious");
  EXPECT_TRUE(Has(r.out, "QMX-STAT.LOG")) << r.out;
  fs::remove(dir.path() / "QMX-STAT.LOG");
  ASSERT_EQ(::mkfifo((dir.path() / "QMX-STAT.LOG").c_str(), 0644), 0);
  r = Torvain({"-R", "-P", "T"}, dir.path());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128);
}

// Anyone who can read the log's folder can lock it: the run waits a few
// seconds, says so once, and goes on writing the log without the lock.
TEST(HostLogTest, AFolderLockedByAnotherProgramDoesNotHangTheRun) {
  TempDir dir;
  dir.Write("T/HELLO.COM", kHello);
  const fs::path logs = dir.MakeDir("logs");
  const int held = ::open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const bool script : {false, true}) {
    std::vector<std::string> args = {"-R" + (logs / "scan.log").string(), "-P", "T"};
    if (script) args.insert(args.begin(), "--infected");
    const auto r = Torvain(args, dir.path());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out + r.err, "Another program holds the folder of the report log"), 1)
        << r.out << r.err;
  }
  // Both runs wrote their entries.
  EXPECT_EQ(Count(test::ReadHostFile(logs / "scan.log"), "Files        = 1"), 2);
  ::close(held);
}

// Names that carry control characters never reach the screen or the log raw;
// a name with a backslash is scanned and shown escaped.
TEST(HostNamesTest, ControlCharactersAndBackslashesInNamesAreShownEscaped) {
  TempDir dir;
  const std::string names[] = {std::string("e\x1b]0;owned\x07.com"),
                               "bs\b\b\bX.com",
                               "cr\rFAKE.com",
                               "lf\nFAKE.com",
                               "c1\xc2\x9b"
                               "31m.com",
                               "raw\x9b"
                               "31m.com",
                               "back\\slash.com"};
  for (const std::string& n : names)
    dir.Write("T/" + n, kEicar);
  const auto r = Torvain({"-P", "-R", "T"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.out, "Virus Count  = 7")) << r.out;
  const std::string log = test::ReadHostFile(dir.path() / "QMX-STAT.LOG");
  for (const std::string* text : {&r.out, &log}) {
    for (const char* raw :
         {"\x1b", "\x07", "\b", "\xc2\x9b", "\x9b", "\rFAKE", "\nFAKE", "back\\slash"})
      EXPECT_FALSE(Has(*text, raw))
          << "raw bytes " << int(static_cast<unsigned char>(raw[0])) << " in\n"
          << *text;
    for (const char* shown :
         {"e<1B>]0;owned<07>.com", "bs<08><08><08>X.com", "cr<0D>FAKE.com", "lf<0A>FAKE.com",
          "c1<C2><9B>31m.com", "raw<9B>31m.com", "back<5C>slash.com"})
      EXPECT_TRUE(Has(*text, shown)) << shown << " in\n" << *text;
  }
}

// A record the user wrote may carry control bytes in its name too; where it
// is found (memory, a boot sector) the name is shown escaped like a file name.
TEST(HostNamesTest, ControlCharactersInARecordNameAreShownEscaped) {
  TempDir dir;
  const std::string pattern = "\xc0\xff\xee\x11\x22\x33\x44\x55\x66\x77";
  dir.Write("W/XTERNAL.SIG", "E\x1b[31m\b\rX\x07\r\nBOTH\r\nC0 FF EE 11 22 33 44 55 66 77\r\n");
  std::string memory(0x100000, '\0');
  memory.replace(0x60000, pattern.size(), pattern);
  const fs::path image = dir.Write("memory.bin", memory);
  const fs::path floppy = dir.path() / "boot.img";
  ASSERT_EQ(test::RunTool("mkfs.fat", {"-C", floppy.string(), "1440"}).exitCode, 0);
  test::SectorBytes boot = test::ReadImageSector(floppy, 0);
  std::copy(pattern.begin(), pattern.end(), boot.begin() + 0x100);
  test::WriteImageSector(floppy, 0, boot);
  const std::vector<std::vector<std::string>> runs = {
      {"--memory", image.string(), "-P"}, {"--floppy", "A=" + floppy.string(), "-P", "A:"}};
  for (const auto& args : runs) {
    const auto r = Torvain(args, dir.path() / "W");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    for (const char* raw : {"\x1b", "\b", "\rX", "\x07"})
      EXPECT_FALSE(Has(r.out, raw)) << int(static_cast<unsigned char>(raw[0])) << " in\n" << r.out;
    EXPECT_TRUE(Has(r.out, "E<1B>[31m<08><0D>X<07>")) << r.out;
  }
}

// What the walk could not look at is said, on the screen and in the log.
TEST(HostSkipTest, UnreadableDirectoriesAndDeepTreesAreSaid) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  dir.Write("T/SHUT/INSIDE.COM", kEicar);
  dir.Write("T/OPEN.COM", kHello);
  fs::permissions(dir.path() / "T", fs::perms::all);
  fs::permissions(dir.path() / "T/OPEN.COM", fs::perms::all);
  fs::permissions(dir.path() / "T/SHUT", fs::perms::none);
  // A tree deeper than a host path can name: its file is still reached.
  int fd = ::open((dir.path() / "T").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string level(60, 'd');
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0777), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  const int file = ::openat(fd, "DEEP.COM", O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, kEicar.data(), kEicar.size()), static_cast<ssize_t>(kEicar.size()));
  ::close(file);
  ::close(fd);

  std::vector<std::string> args = prefix;
  args.insert(args.end(),
              {kTorvain, "--drive", "C=" + dir.path().string(), "-P", "-RC:\\SCAN.LOG", "C:\\T"});
  const auto r = RunProcess(args, "/");
  EXPECT_TRUE(Has(r.out, "\\SHUT\\")) << r.out;
  EXPECT_TRUE(Has(r.out, "\n 5: Permission denied\nERROR\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "DEEP.COM")) << r.out;
  EXPECT_TRUE(Has(r.out, "Virus Count  = 1")) << r.out;
  EXPECT_TRUE(Has(test::ReadHostFile(dir.path() / "SCAN.LOG"), " Error accessing C:\\T\\SHUT\\"));
}

// A directory swapped for a link while the walk is under way: -E deletes in
// the directory that was walked or not at all, never through the link.
TEST(HostRaceTest, ADirectorySwappedForALinkNeverLeadsTheDeletionOutside) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  int deletedOutside = 0;
  // Bounded: a handful of runs, each racing 30 deletions against the swap.
  for (int run = 0; run < 10 && deletedOutside == 0; ++run) {
    fs::remove_all(dir.path() / "T");
    fs::remove_all(outside);
    for (int i = 0; i < 30; ++i)
      dir.Write("T/SUB/F" + std::to_string(i) + ".COM", kEicar);
    for (int i = 0; i < 30; ++i)
      dir.Write("outside/F" + std::to_string(i) + ".COM", kEicar);
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
      const fs::path sub = dir.path() / "T/SUB", moved = dir.path() / "T/SUB.real";
      while (!stop) {
        std::error_code ec;
        fs::rename(sub, moved, ec);
        fs::create_directory_symlink(outside, sub, ec);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        fs::remove(sub, ec);
        fs::rename(moved, sub, ec);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    Torvain({"-N", "-E", "-P", "T"}, dir.path());
    stop = true;
    swapper.join();
    deletedOutside += 30 - static_cast<int>(Names(outside).size());
  }
  EXPECT_EQ(deletedOutside, 0);
}

}  // namespace
}  // namespace qmx
