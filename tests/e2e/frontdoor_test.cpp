// What a Linux user meets around the DOS programs: --help and --version, the
// self-check of a stripped program, the installed files and manual pages,
// and the scanner's output for scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scanner/engine/builtin_signatures.h"
#include "support/bios_fixtures.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDir;

// Paths of the three built programs, supplied by the build as macros; every test here runs them as
// child processes and reads their exit code, standard output and standard error.
const std::string kTorvain = QMX_TORVAIN;
const std::string kNeramond = QMX_NERAMOND;
const std::string kUndo = QMX_UNDO;

// True when the text begins with start (rfind from position 0 only matches there) or when start
// follows a newline; for "Usage\n  --help  show" and "  --help" the second test finds "\n
// --help".
bool HasLineStarting(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

// The expected records line for torvain is computed from the tables this build carries, so the
// test holds for a build with only the bundled record as well as for one with a full list.
TEST(FrontDoorTest, VersionNamesProgramBuildDateAndRecords) {
  // The tables this build has: the bundled record alone, or a list built in.
  const size_t fixed = scan::generated::BuiltInFixedTable().size(),
               masked = scan::generated::BuiltInMaskedTable().size();
  // With 3 fixed and 1 masked record the torvain case expects "Built-in signature records: 4 (3
  // fixed, 1 with wildcards)"; the other two programs have fixed record lines.
  const struct {
    std::string program, name, records;
  } cases[] = {
      {kTorvain, "torvain",
       "Built-in signature records: " + std::to_string(fixed + masked) + " (" +
           std::to_string(fixed) + " fixed, " + std::to_string(masked) + " with wildcards)\n"},
      {kNeramond, "neramond", "Built-in records: 2 boot sector images"},
      {kUndo, "qmx-undo", "Built-in records: none"},
  };
  for (const auto& c : cases) {
    const auto r = RunProcess({c.program, "--version"});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_TRUE(r.err.empty()) << c.name << r.err;
    // rfind with position 0 returns 0 only when the output starts with the name, version and build
    // date line, so this checks the first line and not just any line.
    EXPECT_EQ(r.out.rfind(c.name + " 3.0M (built " + QMX_BUILD_DATE_TEXT + ")\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.records), std::string::npos) << r.out;
  }
  // torvain also says what else it knows, and a build with the test record
  // alone tells how to give it a real list.
  const auto r = RunProcess({kTorvain, "--version"});
  // The count of special detectors is fixed text here, so adding or removing a detector means
  // changing this number.
  EXPECT_NE(r.out.find("Special detectors for polymorphic viruses: 15\n"), std::string::npos);
  // Comparing two bools makes the hint both required when the tables hold at most one record and
  // forbidden when they hold more.
  EXPECT_EQ(r.out.find("--signatures FILE") != std::string::npos, fixed + masked <= 1) << r.out;
}

// Each case gives the program, the text pointing to its DOS switch help, and the Linux options
// that must each begin a line.
TEST(FrontDoorTest, HelpListsTheLinuxOptionsAndPointsToTheDosSwitches) {
  const struct {
    std::string program, pointer;
    std::vector<std::string> options;
  } cases[] = {
      {kTorvain,
       "'torvain -H'",
       {"--drive", "--disk", "--floppy", "--memory", "--machine", "--no-journal", "--settings",
        "--signatures", "--signatures-report", "--infected", "--host-paths", "--format=lines",
        "--format=json", "--help", "--version"}},
      {kNeramond,
       "'neramond -H'",
       {"--disk", "--floppy", "--drive", "--machine", "--no-journal", "--list", "--search",
        "--format=json", "--help", "--version"}},
  };
  for (const auto& c : cases) {
    // Anywhere on the command line, and with no disk and no terminal.
    const auto r = RunProcess({c.program, "-P", "--help"});
    EXPECT_EQ(r.exitCode, 0) << c.program;
    EXPECT_NE(r.out.find(c.pointer), std::string::npos) << r.out;
    // The two-space indent plus the option name must start a line; an option mentioned only inside
    // another line's text does not count.
    for (const std::string& option : c.options)
      EXPECT_TRUE(HasLineStarting(r.out, "  " + option)) << option << " not on a line of its own\n"
                                                         << r.out;
    // Every help line must be at most 79 characters, so the text fits an 80-column terminal
    // without wrapping.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 79u) << line;
  }
  // The DOS usage text keeps its code.
  const auto usage = RunProcess({kTorvain, "-?"});
  EXPECT_EQ(usage.exitCode, 128);
  EXPECT_NE(usage.out.find(" Usage:\n  TORVAIN.EXE"), std::string::npos);
}

// A copy of the program, changed as packaging and attackers change programs.
class StrippedProgramTest : public ::testing::Test {
 protected:
  // A clean program only, so an untouched scanner exits with 0 and any warning line comes from the
  // self-check alone.
  void SetUp() override { dir.Write("tree/HELLO.COM", test::kHelloProgram); }
  test::ProcessResult Scan(const fs::path& program) {
    // The working directory is the temporary directory, so nothing the scan writes lands outside
    // it.
    return RunProcess({program.string(), "-P", (dir.path() / "tree").string()},
                      dir.path().string());
  }
  TempDir dir;
};

TEST_F(StrippedProgramTest, StrippingLeavesTheCheckQuietAndPatchingStillWarns) {
  const std::string kWarning = "WARNING! TORVAIN's program file is not as it was built";
  const struct {
    std::string tool;
    std::vector<std::string> args;
  } strips[] = {{"strip", {}}, {"strip", {"--strip-debug"}}, {"objcopy", {"--strip-all"}}};
  for (const auto& s : strips) {
    const fs::path copy = dir.path() / "torvain";
    // Overwriting makes each variant start from the built program rather than from the previous
    // variant's output.
    fs::copy_file(kTorvain, copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = s.args;
    args.push_back(copy.string());
    const auto stripped = test::RunTool(s.tool, args);
    ASSERT_EQ(stripped.exitCode, 0) << s.tool << stripped.err;
    // Without this, a tool that removed nothing would pass while testing no stripping at all.
    ASSERT_LT(fs::file_size(copy), fs::file_size(kTorvain)) << s.tool << " removed nothing";
    const auto r = Scan(copy);
    // Exit 0 and no warning: the self-check must accept each stripped copy of the program.
    EXPECT_EQ(r.exitCode, 0) << s.tool << "\n" << r.out;
    EXPECT_EQ(r.out.find(kWarning), std::string::npos) << s.tool;
  }
  // One byte of a message in the stripped program: what is loaded changed.
  const fs::path copy = dir.path() / "torvain";
  // The copy left from the loop is the objcopy-stripped one; changing the first byte of the
  // message from 'T' to 't' alters only loaded data, and the scanner must still notice.
  std::string bytes = test::ReadHostFile(copy);
  const size_t at = bytes.find("There are no files to scan.");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 't';
  // Truncating rewrites the whole file with the one changed byte, keeping its size.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
  const auto patched = Scan(copy);
  EXPECT_NE(patched.out.find(kWarning), std::string::npos) << patched.out;
}

// Installs the build tree into a temporary prefix with stripping, as a package would, then checks
// both the files and the installed scanner.
TEST(InstallTest, InstallsProgramsManualPagesAndExamples) {
  TempDir prefix;
  const auto r = RunProcess({test::FindTool("cmake"), "--install", QMX_BUILD_DIR, "--prefix",
                             prefix.path().string(), "--strip"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Nine paths: three programs, three manual pages, two example files and the guide.
  for (const char* file : {"bin/torvain", "bin/neramond", "bin/qmx-undo",
                           "share/man/man1/torvain.1", "share/man/man1/neramond.1",
                           "share/man/man1/qmx-undo.1", "share/doc/qmx/examples/DARLIMEX.INI",
                           "share/doc/qmx/examples/XTERNAL.SIG", "share/doc/qmx/guide.md"})
    EXPECT_TRUE(fs::is_regular_file(prefix.path() / file)) << file;
  // The installed, stripped scanner passes its own check and finds the test file.
  prefix.Write("tree/EICAR.COM", test::kEicarFile);
  // Exit 1 means something was found; empty standard error shows the stripped, installed program
  // raised no self-check complaint.
  const auto scan = RunProcess(
      {(prefix.path() / "bin/torvain").string(), "--infected", (prefix.path() / "tree").string()});
  EXPECT_EQ(scan.exitCode, 1) << scan.err;
  EXPECT_TRUE(scan.err.empty()) << scan.err;
  EXPECT_NE(scan.out.find("EICAR.COM: EICAR-Test @0x0 FOUND\n"), std::string::npos) << scan.out;
  // The example signature file is one the scanner reads without complaint.
  const auto ext =
      RunProcess({(prefix.path() / "bin/torvain").string(), "-P",
                  "-V" + (prefix.path() / "share/doc/qmx/examples/XTERNAL.SIG").string(),
                  (prefix.path() / "tree").string()});
  // "rror" matches both "Error" and "error", so any error wording while reading the example
  // signature file fails the test.
  EXPECT_EQ(ext.out.find("rror"), std::string::npos) << ext.out;
}

TEST(ManualPageTest, EveryPageRendersWithoutWarnings) {
  for (const char* page : {"torvain.1", "neramond.1", "qmx-undo.1"}) {
    const std::string path = std::string(QMX_SOURCE_DIR) + "/docs/man/" + page;
    // man -l renders the source page directly; MANWIDTH=80 fixes the width so warnings about long
    // lines do not depend on the terminal.
    const auto r =
        RunProcess({test::FindTool("man"), "--warnings", "-l", path}, "", {"MANWIDTH=80"});
    EXPECT_EQ(r.exitCode, 0) << page << r.err;
    EXPECT_TRUE(r.err.empty()) << page << ":\n" << r.err;
    EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos) << page;
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << page;
  }
}

// The output options against one fixture: a tree with two infected files, a
// clean diskette and an infected one.
class ScriptOutputTest : public ::testing::Test {
 protected:
  // Every test starts from a fresh fixture; cases that delete or copy files call Refresh again
  // themselves.
  void SetUp() override { Refresh(); }
  // The fixture as it was before a run that removed or copied files.
  void Refresh() {
    // Deleting the tree and the undo journal undoes what -E, -P and the boot-sector repair left
    // behind; remove on a missing path just returns false.
    fs::remove_all(dir.path() / "tree");
    fs::remove(dir.path() / "infected.img.qmxundo");
    dir.Write("tree/HELLO.COM", test::kHelloProgram);
    dir.Write("tree/GAMES/COPY.COM", test::kEicarFile);
    // A directory with a space and a file name holding byte 0x01 check how odd names are printed:
    // the byte comes out as "<01>".
    dir.Write("tree/Long Name.d/odd\x01name.exe", test::kEicarFile);
    test::Sector infected = test::FormattedDisketteBoot();
    // The test virus is planted at byte 100 of the boot sector, which the expected lines show as
    // offset @0x64.
    test::Plant(infected, 100, test::kEicar16);
    dir.Write("infected.img", test::DisketteImage(infected));
    // QUARANTINE=C:\QUAR is read only by cases that pass --settings @/settings.ini.
    dir.Write("settings.ini", "QUARANTINE=C:\\QUAR\r\n");
  }
  test::ProcessResult Run(std::vector<std::string> args) {
    const std::string root = dir.path().string();
    // Every '@' in an argument becomes the fixture's directory: "-R@/SCAN.LOG" becomes "-R" + root
    // + "/SCAN.LOG". The search resumes past the inserted text, so an '@' inside root is never
    // replaced again.
    for (std::string& a : args)
      for (size_t at = a.find('@'); at != std::string::npos; at = a.find('@', at + root.size()))
        a.replace(at, 1, root);
    // Drive C: maps to the tree, and the process runs in the fixture's directory, so relative host
    // paths resolve from there.
    args.insert(args.begin(), {kTorvain, "--drive", "C=" + root + "/tree"});
    return RunProcess(args, root);
  }
  TempDir dir;
};

TEST_F(ScriptOutputTest, EachOptionGivesItsLines) {
  // Exit 1 when something was found, 0 when all is clean; the JSON case also shows "--format json"
  // as two arguments and a target ending in a backslash being accepted.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } cases[] = {
      {{"--infected", "C:\\"},
       1,
       "C:\\Long Name.d\\odd<01>name.exe: EICAR-Test @0x0 FOUND\n"
       "C:\\GAMES\\COPY.COM: EICAR-Test @0x0 FOUND\n"},
      {{"--format=lines", "C:\\"},
       1,
       "C:\\HELLO.COM: OK\n"
       "C:\\Long Name.d\\odd<01>name.exe: EICAR-Test @0x0 FOUND\n"
       "C:\\GAMES\\COPY.COM: EICAR-Test @0x0 FOUND\n"},
      {{"--infected", "--host-paths", "C:\\GAMES"},
       1,
       "@/tree/GAMES/COPY.COM: EICAR-Test @0x0 FOUND\n"},
      {{"--format", "json", "--host-paths", "C:\\GAMES\\"},
       1,
       "{\"path\":\"C:\\\\GAMES\\\\COPY.COM\",\"host_path\":\"@/tree/GAMES/"
       "COPY.COM\",\"verdict\":\"infected\","
       "\"name\":\"EICAR-Test\",\"detector\":\"signature\",\"offset\":0,\"actions\":[]}\n"},
      {{"--format=json", "@/tree/HELLO.COM"},
       0,
       "{\"path\":\"C:\\\\HELLO.COM\",\"host_path\":\"@/tree/"
       "HELLO.COM\",\"verdict\":\"clean\",\"name\":null,"
       "\"detector\":null,\"actions\":[]}\n"},
      // Actions on the user's data follow their finding, whatever the mode.
      {{"--infected", "--settings", "@/settings.ini", "-E", "-P", "C:\\GAMES"},
       1,
       "C:\\GAMES\\COPY.COM: EICAR-Test @0x0 FOUND\n"
       "C:\\GAMES\\COPY.COM: Copied to C:\\QUAR\\COPY.VOM\n"
       "C:\\GAMES\\COPY.COM: Deleted.\n"},
      {{"--infected", "--host-paths", "--settings", "@/settings.ini", "-P", "C:\\GAMES"},
       1,
       "@/tree/GAMES/COPY.COM: EICAR-Test @0x0 FOUND\n"
       "@/tree/GAMES/COPY.COM: Copied to @/tree/QUAR/COPY.VOM\n"},
      {{"--floppy", "A=@/infected.img", "--infected", "-E", "-P", "A:"},
       1,
       "A: boot sector: EICAR-Test @0x64 FOUND\n"
       "A: boot sector: Diskette boot sector replaced; the old sector is in the undo journal "
       "@/infected.img.qmxundo\n"},
      {{"--floppy", "A=@/infected.img", "--format=lines", "--host-paths", "A:"},
       1,
       "@/infected.img (boot sector): EICAR-Test @0x64 FOUND\n"},
  };
  const std::string root = dir.path().string();
  for (const auto& c : cases) {
    // "@/" stands for the fixture's directory; a finding's "@0x.." is left.
    std::string want = c.out;
    // Only "@/" is rewritten, and only its '@' is replaced, so a finding's "@0x0" or "@0x64" stays
    // as written.
    for (size_t at = want.find("@/"); at != std::string::npos;
         at = want.find("@/", at + root.size()))
      want.replace(at, 1, root);
    // The joined arguments label a failing case in the messages.
    std::string shown;
    for (const std::string& a : c.args)
      shown += a + " ";
    // Cases with -E delete files and cases with -P copy them, so the fixture is rebuilt before
    // each one.
    Refresh();
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    // The whole output is compared, so an extra line, a missing line or a different order all
    // fail.
    EXPECT_EQ(r.out, want) << shown;
  }
}

TEST_F(ScriptOutputTest, HostPathsNameFilesOnTheScreenAndInTheLog) {
  // --host-paths applies to the report log as well as to the screen, so neither may show the DOS
  // path C:\GAMES.
  const auto r = Run({"--host-paths", "-P", "-R@/SCAN.LOG", "C:\\"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string root = dir.path().string();
  EXPECT_NE(r.out.find(" " + root + "/tree/GAMES/COPY.COM"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("C:\\GAMES"), std::string::npos) << r.out;
  const std::string log = test::ReadHostFile(dir.path() / "SCAN.LOG");
  EXPECT_NE(log.find(" " + root + "/tree/GAMES/COPY.COM"), std::string::npos) << log;
  EXPECT_EQ(log.find("C:\\GAMES"), std::string::npos) << log;
}

// What cannot be read is an ERROR line of its own. Run as an unprivileged
// user (root reads everything).
TEST(ScriptOutputErrorTest, UnreadableFilesAndDirectoriesAreErrorLines) {
  std::vector<std::string> prefix;
  // Root can read a file with no permissions at all, so when running as root the scanner is
  // started through setpriv as uid and gid 65534 with no groups; without setpriv the test is
  // skipped.
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  // Full permissions on the temporary directory and on T let the unprivileged user reach the two
  // entries whose permissions are then removed.
  fs::permissions(dir.path(), fs::perms::all);
  dir.Write("T/LOCKED.COM", test::kEicarFile);
  dir.Write("T/SHUT/INSIDE.COM", test::kEicarFile);
  fs::permissions(dir.path() / "T", fs::perms::all);
  fs::permissions(dir.path() / "T/LOCKED.COM", fs::perms::none);
  fs::permissions(dir.path() / "T/SHUT", fs::perms::none);
  std::vector<std::string> args = prefix;
  args.insert(args.end(), {kTorvain, "--drive", "C=" + dir.path().string(), "--infected",
                           "--host-paths", "C:\\T"});
  // The scanner runs from "/", so only the --drive mapping and the host paths are involved.
  const auto r = RunProcess(args, "/");
  // Nothing found, but not everything checked: a script must not read "clean".
  EXPECT_EQ(r.exitCode, 3) << r.err;
  const std::string root = dir.path().string();
  EXPECT_NE(r.out.find(root + "/T/LOCKED.COM: ERROR Permission denied\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(root + "/T/SHUT: ERROR Permission denied\n"), std::string::npos) << r.out;
  // The shut directory cannot be listed, so the file inside it is never named.
  EXPECT_EQ(r.out.find("INSIDE"), std::string::npos) << r.out;
}

// A wrong option or switch is named on standard error before anything else;
// the DOS screen then shows the usage text, a script's output stays empty;
// switches run together after -R are not taken as a log's name.
TEST_F(ScriptOutputTest, AWrongOptionIsNamedFirstAndWritesNothing) {
  // Short switches point to -H and long options to --help; usage says whether the DOS usage text
  // follows. With --infected or --format, standard output must stay empty.
  const struct {
    std::vector<std::string> args;
    std::string err;
    bool usage;
  } cases[] = {
      {{"-K", "C:\\"}, "torvain: unknown switch '-K'; see torvain -H\n", true},
      {{"--recursive", "C:\\"},
       "torvain: unknown option '--recursive'; see torvain --help\n",
       true},
      {{"--verbose=2", "C:\\"},
       "torvain: unknown option '--verbose=2'; see torvain --help\n",
       true},
      {{"--infected", "-K", "C:\\"}, "torvain: unknown switch '-K'; see torvain -H\n", false},
      {{"--format=json", "--jbos", "C:\\"},
       "torvain: unknown option '--jbos'; see torvain --help\n",
       false},
      {{"-ri", "C:\\"},
       "torvain: '-ri': -R takes the report log's name glued to it (-RSCAN.LOG); write other "
       "switches apart (-R -I)\n",
       true},
      {{"--infected", "-rv", "C:\\"}, "torvain: '-rv': -R takes the report log's name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    // Counting the fixture directory's entries before and after each run shows that a rejected
    // command line wrote no log or other file.
    const auto before = std::distance(fs::directory_iterator(dir.path()), {});
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 128);
    // Standard error must begin with the message; the last case gives only the message's start.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("Usage:") != std::string::npos, c.usage) << r.out;
    if (!c.usage) {
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), before)
        << "a file was written";
  }
  // -R alone and a log's name glued on keep their meaning.
  const auto r = Run({"-rscan.log", "-P", "C:\\HELLO.COM"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "SCAN.LOG"));
}

TEST_F(ScriptOutputTest, AMissingTargetIsNamedOnStandardErrorAndTheOthersScanned) {
  // The missing target goes to standard error only; the found file still gives exit 1.
  auto r = Run({"--infected", "C:\\NOPE", "C:\\GAMES"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "torvain: C:\\NOPE does not exist.\n");
  EXPECT_EQ(r.out, "C:\\GAMES\\COPY.COM: EICAR-Test @0x0 FOUND\n");
  // Nothing found, but one target was missing, so the exit code is 3 and not 0.
  r = Run({"--format=lines", "C:\\NOPE", "C:\\HELLO.COM"});
  EXPECT_EQ(r.exitCode, 3) << "nothing found, one target not checked" << r.out << r.err;
  EXPECT_EQ(r.out, "C:\\HELLO.COM: OK\n");
}

// The report log and the quarantine folder by host paths, as a script
// passes them: relative ones from the directory torvain was started in.
TEST_F(ScriptOutputTest, LogAndQuarantineTakeHostPaths) {
  // Only the log's directory is made beforehand; the quarantine directories "held" and "held2" are
  // not.
  fs::create_directory(dir.path() / "logs");
  const struct {
    std::vector<std::string> args;
    std::string log;
    std::string quarantine;
  } cases[] = {
      {{"--log", "logs/run one.log", "--quarantine", "held"}, "logs/run one.log", "held"},
      {{"--log=@/logs/abs.log", "--quarantine=@/held2"}, "logs/abs.log", "held2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--infected"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("C:\\GAMES");
    // The relative names in the first case resolve from the fixture's directory, because that is
    // where Run starts torvain.
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(test::ReadHostFile(dir.path() / c.log).find("COPY.COM"), std::string::npos) << c.log;
    EXPECT_EQ(test::ReadHostFile(dir.path() / c.quarantine / "COPY.VOM"), test::kEicarFile);
  }
  // For "--log=" the text before '=' is "--log"; with no '=', find returns npos and substr keeps
  // the whole option.
  for (const std::string wrong : {"--log", "--log=", "--quarantine"}) {
    const auto r = Run({"--infected", wrong});
    EXPECT_EQ(r.exitCode, 128);
    EXPECT_NE(r.err.find(wrong.substr(0, wrong.find('=')) + " needs the name of"),
              std::string::npos)
        << r.err;
  }
}

// Host paths left out of a scan by shell patterns, directories and archive
// members alike: what is left out is neither scanned nor named.
TEST_F(ScriptOutputTest, ExcludedFilesAndDirectoriesAreLeftOut) {
  // When zip is present, the archive is made from inside the tree, so its member is GAMES/COPY.COM
  // and it is reported as PACK.ZIP\GAMES\COPY.COM.
  const bool zip = !test::FindTool("zip").empty();
  if (zip) {
    ASSERT_EQ(RunProcess({test::FindTool("zip"), "-q", "-r",
                          (dir.path() / "tree/PACK.ZIP").string(), "GAMES"},
                         (dir.path() / "tree").string())
                  .exitCode,
              0);
  }
  // --exclude-dir GAMES also drops the archive member under GAMES; the full host-path pattern
  // drops the file but not the archive member; *.d drops the directory "Long Name.d".
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> found;
  } cases[] = {
      {{}, {"GAMES\\COPY.COM", "odd<01>name.exe", "PACK.ZIP\\GAMES\\COPY.COM"}},
      {{"--exclude-dir", "GAMES"}, {"odd<01>name.exe"}},
      {{"--exclude=*.exe", "--exclude", "*/tree/GAMES/COPY.COM"}, {"PACK.ZIP\\GAMES\\COPY.COM"}},
      {{"--exclude-dir=*.d", "--exclude", "PACK.ZIP"}, {"GAMES\\COPY.COM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "nothing left out" : c.options.front());
    std::vector<std::string> args = {"--infected"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("C:\\");
    const auto r = Run(args);
    size_t lines = 0;
    for (const std::string& name : c.found) {
      // Without zip there is no archive, so its expected line is neither looked for nor counted.
      if (!zip && name.find("PACK.ZIP") != std::string::npos) continue;
      EXPECT_NE(r.out.find(name + ": EICAR-Test @0x0 FOUND"), std::string::npos) << name << r.out;
      ++lines;
    }
    // The number of output lines must equal the found names counted, so an excluded file that was
    // still printed fails the test.
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), lines) << r.out;
  }
  EXPECT_EQ(Run({"--infected", "--exclude", "C:\\"}).exitCode, 128) << "the pattern is missing";
}

// Files and members over the user's size limit are named as not checked.
TEST_F(ScriptOutputTest, FilesOverTheSizeLimitAreNamedAsNotChecked) {
  // The test file here is larger than 60 bytes, so it is reported as not checked and the run exits
  // with 3.
  auto r = Run({"--format=lines", "--max-filesize", "60", "C:\\GAMES"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "C:\\GAMES\\COPY.COM: ERROR larger than --max-filesize (60 bytes)\n");
  // The K suffix raises the limit above the file's size, so the file is scanned and found.
  r = Run({"--format=lines", "--max-filesize=1K", "C:\\GAMES"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "C:\\GAMES\\COPY.COM: EICAR-Test @0x0 FOUND\n");
  // A zero size, an unknown suffix and a missing value are all usage errors with exit code 128.
  for (const char* wrong : {"--max-filesize=0", "--max-filesize=12Q", "--max-filesize"}) {
    r = Run({"--infected", wrong, "C:\\GAMES"});
    EXPECT_EQ(r.exitCode, 128) << wrong;
    EXPECT_NE(r.err.find("--max-filesize needs a size"), std::string::npos) << r.err;
  }
}

// Targets from a list another program wrote: a file, standard input, NUL
// separated; a name in it that is not there is named, the others scanned.
TEST_F(ScriptOutputTest, TargetsComeFromAListFile) {
  const std::string root = dir.path().string();
  // The list mixes a CRLF line end, a missing name, an empty line and an absolute path; only the
  // two existing files appear in the output, in list order.
  dir.Write("list.txt", "tree/GAMES/COPY.COM\r\ntree/NOPE.COM\n\n" + root + "/tree/HELLO.COM\n");
  // The explicit length is needed because a char pointer stops at the first NUL: the two names
  // take 19+1+14+1 = 35 bytes, and 36 also takes the literal's closing NUL.
  dir.Write("list0", std::string("tree/GAMES/COPY.COM\0tree/HELLO.COM\0", 36));
  auto r = Run({"--format=lines", "--host-paths", "--files-from", "list.txt"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, root + "/tree/GAMES/COPY.COM: EICAR-Test @0x0 FOUND\n" + root +
                       "/tree/HELLO.COM: OK\n");
  EXPECT_EQ(r.err, "torvain: " + root + "/tree/NOPE.COM does not exist.\n");
  r = Run({"--format=lines", "--host-paths", "--null", "--files-from=list0"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(root + "/tree/HELLO.COM: OK\n"), std::string::npos) << r.out;
  // "-" reads the list from standard input, which gets one relative name here; this run has no
  // --drive at all.
  r = RunProcess({kTorvain, "--format=lines", "--host-paths", "--files-from", "-"}, root, {}, 60,
                 "tree/HELLO.COM\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, root + "/tree/HELLO.COM: OK\n");
  // A list file that cannot be opened is a usage error, named after the option.
  r = Run({"--infected", "--files-from", "none.txt"});
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_NE(r.err.find("--files-from: "), std::string::npos) << r.err;
}

// A script that named host paths reads host paths back; drive letters keep
// DOS names, and --dos-paths brings them back for host targets too.
TEST_F(ScriptOutputTest, HostTargetsAreNamedByHostPaths) {
  const std::string games = (dir.path() / "tree/GAMES").string();
  // Without --drive, a host target is reported by host path; the relative "tree/GAMES" comes out
  // as the same absolute path.
  auto r = RunProcess({kTorvain, "--infected", games}, dir.path().string());
  EXPECT_EQ(r.out, games + "/COPY.COM: EICAR-Test @0x0 FOUND\n");
  r = RunProcess({kTorvain, "--format=lines", "tree/GAMES"}, dir.path().string());
  EXPECT_EQ(r.out, games + "/COPY.COM: EICAR-Test @0x0 FOUND\n");
  // --dos-paths turns host targets into drive-letter names, so the output holds ":\" and no host
  // path.
  r = RunProcess({kTorvain, "--infected", "--dos-paths", games}, dir.path().string());
  EXPECT_EQ(r.out.find(games), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(":\\"), std::string::npos) << r.out;
  r = Run({"--infected", "C:\\GAMES"});
  EXPECT_EQ(r.out, "C:\\GAMES\\COPY.COM: EICAR-Test @0x0 FOUND\n");
}

TEST_F(ScriptOutputTest, WrongFormatIsAUsageError) {
  // An unknown format is rejected before any scan, leaving standard output empty.
  const auto r = Run({"--format=xml", "C:\\"});
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_NE(r.err.find("--format wants lines or json"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

}  // namespace
}  // namespace qmx
