// The scanner as a program: exit codes, output in a pipe and on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/builtin_listing.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty.h"

namespace qmx {
namespace {

using test::RunInPty;
using test::RunProcess;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;
const std::string& kEicar = test::kEicarFile;
const std::string& kHello = test::kHelloProgram;
const std::string kBannerStart = "TORVAIN Virus Scanner  Version 3.0M";

// A file's line as the walk prints it: " %-40s " and the outcome.
std::string FileLine(const std::string& path, const std::string& outcome) {
  std::string padded = path;
  if (padded.size() < 40) padded.resize(40, ' ');
  return " " + padded + " " + outcome + "\n";
}

class TorvainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("clean/HELLO.COM", kHello);
    dir.Write("clean/sub/hello2.exe", kHello);
    dir.Write("clean/README.TXT", "text");
    dir.Write("dirty/GAME.COM", kHello);
    dir.Write("dirty/eicar.com", kEicar);
  }
  test::ProcessResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {kTorvain, "--drive", "C=" + dir.path().string()});
    return RunProcess(args, dir.path().string(), env);
  }
  TempDir dir;
};

TEST_F(TorvainTest, HelpPrintsTheUsageWithoutBannerAndExits128) {
  for (const char* sw : {"-H", "/?", "-x"}) {
    const auto r = Run({sw});
    EXPECT_EQ(r.exitCode, 128) << sw;
    EXPECT_EQ(r.out.find(kBannerStart), std::string::npos) << sw;
    EXPECT_EQ(
        r.out.rfind("\n Usage:\n  TORVAIN.EXE  [{-|/}R|V<filename>] [{-|/}ABCDEFGH?LMNPQU] [Fnn]\n",
                    0),
        0u)
        << sw;
    EXPECT_NE(
        r.out.find("   TORVAIN  -L  C:\n\nPress a key to continue . . .\n To disable beep sound"),
        std::string::npos);
    EXPECT_TRUE(r.out.ends_with(" To see this help message:\n   TORVAIN  -H\n"));
  }
}

TEST_F(TorvainTest, InAPipeTheScanWritesPlainLinesAndTheExitCodeTellsTheFindings) {
  auto r = Run({"C:\\clean"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find(kBannerStart), std::string::npos);
  EXPECT_NE(r.out.find(FileLine("C:\\clean\\HELLO.COM", "OK")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\clean\\sub\\hello2.exe", "OK")), std::string::npos);
  EXPECT_EQ(r.out.find("README"), std::string::npos);
  EXPECT_NE(r.out.find("  Virus Count  = 0\n  Suspicious   = 0\n  Files        = 2\n"),
            std::string::npos);

  r = Run({"c:\\dirty"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\dirty\\eicar.com", "INFECTED")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TORVAIN found infected/suspicious files!"), std::string::npos);

  // Host paths are targets too, and keep their spelling.
  r = Run({(dir.path() / "dirty/eicar.com").string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(" Scanning C:\\dirty\\eicar.com for viruses . . .  INFECTED"),
            std::string::npos)
      << r.out;
}

TEST_F(TorvainTest, ExitCodesForBadInput) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* shows;
  } cases[] = {
      {{}, 128, " Usage:"},  // no target: banner, then usage
      {{"-K"}, 128, " Usage:"},
      // A target that is not there is named, and the run stops.
      {{"Q:\\GAMES"}, 128, "\n Q:\\GAMES does not exist.\n"},  // a drive that is not mounted
      {{"C:\\" + std::string(100000, 'A')}, 128, "AAAA does not exist."},
      {{"C:\\NOPE"}, 128, "\n C:\\NOPE does not exist.\n"},
      {{"C:\\NOPE.COM"}, 128, "\n C:\\NOPE.COM does not exist.\n"},
      {{"C:\\caf\xC3\xA9\xFF"}, 128, "\n C:\\caf\xC3\xA9"},
      {{"-RC:\\NODIR\\SCAN.LOG", "C:\\clean"}, 128, " Usage:"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0].substr(0, 20));
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out.substr(0, 300);
    EXPECT_EQ(r.out.find(" Usage:") != std::string::npos, std::string(c.shows) == " Usage:")
        << r.out.substr(0, 300);
  }
  // A log that cannot be opened: the usage text, then why.
  const auto log = Run({"-RC:\\NODIR\\SCAN.LOG", "C:\\clean"});
  EXPECT_NE(log.out.find("\n Cannot open the report log C:\\NODIR\\SCAN.LOG: Path not found.\n"),
            std::string::npos)
      << log.out;
  const auto none = Run({});
  EXPECT_LT(none.out.find(kBannerStart), none.out.find(" Usage:"));
}

// A frequency file that cannot be written (this machine has no C:) is told,
// on the screen as the DOS program told it and, when script output replaces
// the screen, on standard error with its reason; the scan goes ahead.
TEST_F(TorvainTest, AFrequencyFileThatCannotBeWrittenIsToldAndTheScanGoesOn) {
  const std::vector<std::string> noDriveC = {kTorvain, "--drive", "D=" + dir.path().string(), "-F3",
                                             "-P"};
  auto args = noDriveC;
  args.push_back("D:\\clean");
  auto r = RunProcess(args, dir.path().string());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_LT(r.out.find("\n  Error updating frequency file.\n"),
            r.out.find(FileLine("D:\\clean\\HELLO.COM", "OK")))
      << r.out;
  EXPECT_EQ(r.err, "");

  args = noDriveC;
  args.insert(args.end(), {"--format=lines", "D:\\clean"});
  r = RunProcess(args, dir.path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "torvain: Error updating frequency file C:\\QMXFREQ.TXT: Invalid drive specified.\n");
  EXPECT_NE(r.out.find("D:\\clean\\HELLO.COM: OK\n"), std::string::npos) << r.out;
}

// A finding under a long collection path (names as TOSEC gives them) is
// whole in the log: lines over 126 characters go on in lines indented by
// three blanks, the verdict and the virus name stay. The verdict names the
// log that was written, however the run was told to write it.
TEST_F(TorvainTest, ALongPathFindingIsWholeInTheLogTheVerdictNames) {
  const std::string top = "TOSEC - Commodore Amiga - Games - [ADF] (1985-1999)";
  const std::string game = "Lords of the Realm II (1996)(Impressions Games)(Disk 1 of 3)[cr PDX]";
  std::string file = "Lords of the Realm II (1996)(Impressions Games)(Disk 1 of 3)[a]";
  const std::string start = "C:\\" + top + "\\" + game + "\\";
  file += std::string(200 - start.size() - file.size() - 4, '_') + ".com";
  const std::string path = start + file;
  ASSERT_EQ(path.size(), 200u);
  dir.Write(top + "/" + game + "/" + file, kEicar);
  dir.Write("settings.ini", "REPORT=C:\\TOSEC.TXT\r\n");

  struct Case {
    std::vector<std::string> args;
    const char* log;   // the host file written
    const char* told;  // the log named in the verdict
  } cases[] = {
      {{"-R"}, "QMX-STAT.LOG", "QMX-STAT.LOG"},
      {{"-rscan.log"}, "SCAN.LOG", "SCAN.LOG"},
      {{"--settings", (dir.path() / "settings.ini").string()}, "TOSEC.TXT", "C:\\TOSEC.TXT"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-P", "C:\\" + top});
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(" TORVAIN found infected/suspicious files! Check " + std::string(c.told) +
                         " for details.\n"),
              std::string::npos)
        << r.out;
    const std::string log = test::ReadHostFile(dir.path() / c.log);
    EXPECT_NE(log.find("\r\n " + path.substr(0, 125) + "\r\n   " + path.substr(125) +
                       " INFECTED \r\n   EICAR-Test    found. \r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  Virus Count  = 1 \r\n"), std::string::npos) << log;
    for (size_t at = 0, end = 0; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
      EXPECT_LE(end - at, 126u) << log.substr(at, end - at);
    std::filesystem::remove(dir.path() / c.log);
  }
}

TEST_F(TorvainTest, AMachineOptionErrorIsReportedOnStandardError) {
  const auto r = RunProcess({kTorvain, "--drive", "C=/nonexistent/dir", "C:\\"});
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_NE(r.err.find("torvain: drive C: /nonexistent/dir"), std::string::npos) << r.err;
}

TEST_F(TorvainTest, OnATerminalFindingsAreColouredAndCleanLinesOverwritten) {
  const auto r = RunInPty({kTorvain, "--drive", "C=" + dir.path().string(), "-P", "C:\\DIRTY"},
                          {{"Press a key to continue", " "}});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("\x1b[H\x1b[2J"), std::string::npos);
  EXPECT_NE(r.output.find("\x1b[3;25r"), std::string::npos);
  EXPECT_NE(r.output.find("OK\x1b[K\r"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\x1b[0;31mINFECTED"), std::string::npos) << r.output;

  const auto mono = RunInPty({kTorvain, "--drive", "C=" + dir.path().string(), "-P", "C:\\DIRTY"},
                             {{"Press a key to continue", " "}}, {"NO_COLOR=1"});
  EXPECT_EQ(mono.exitCode, 1);
  EXPECT_EQ(mono.output.find("\x1b[0;31m"), std::string::npos);
  EXPECT_NE(mono.output.find("INFECTED"), std::string::npos);
}

TEST_F(TorvainTest, CtrlCDuringAKeyWaitDoesNotEndTheProgram) {
  const auto r = RunInPty({kTorvain, "--drive", "C=" + dir.path().string(), "-H"},
                          {{"Press a key to continue", "\x03"}, {"", ""}, {"", "q"}}, {}, 20);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128) << r.output;
  EXPECT_NE(r.output.find("TORVAIN  -H"), std::string::npos);
}

class TamperedTorvainTest : public TorvainTest {
 protected:
  // A copy of the program with one byte changed at the first place `find` occurs.
  std::string Tampered(const std::string& find) {
    std::string image = test::ReadHostFile(kTorvain);
    const size_t at = image.find(find);
    EXPECT_NE(at, std::string::npos);
    image[at + find.size() - 1] ^= 0x20;
    const auto path = dir.Write("bin/torvain", image);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
};

TEST_F(TamperedTorvainTest, AChangedBannerEndsTheRunQuietlyWithZero) {
  const std::string program = Tampered(kBannerStart);
  const auto r = RunProcess({program, "--drive", "C=" + dir.path().string(), "C:\\DIRTY"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(TamperedTorvainTest, AChangedProgramWarnsAndOffersToQuitWithExitCode2) {
  const std::string program = Tampered("Would you like to delete");
  // Nobody at a keyboard: the warning, and the scan goes on.
  auto r = RunProcess({program, "--drive", "C=" + dir.path().string(), "C:\\CLEAN"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("WARNING! TORVAIN's program file is not as it was built"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Files        = 2"), std::string::npos);
  const auto quit = RunInPty({program, "--drive", "C=" + dir.path().string(), "C:\\CLEAN"},
                             {{"Do you want to quit (Y/N)?", "y"}});
  EXPECT_EQ(quit.exitCode, 2) << quit.output;
  EXPECT_EQ(quit.output.find("Files        ="), std::string::npos);
  // The untouched program passes its own check.
  r = RunProcess({kTorvain, "--drive", "C=" + dir.path().string(), "C:\\CLEAN"});
  EXPECT_EQ(r.out.find("WARNING!"), std::string::npos);
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

// Files and directories the user may not read: reported, never fatal. Run as
// an unprivileged user (root reads everything).
TEST(TorvainPermissionTest, UnreadableFilesAndDirectoriesAreReportedAndSkipped) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!std::filesystem::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "setpriv is needed to drop root";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  dir.Write("T/OPEN.COM", kHello);
  dir.Write("T/LOCKED.COM", kEicar);
  dir.Write("T/SHUT/INSIDE.COM", kEicar);
  dir.Write("T/AFTER/LAST.COM", kHello);
  for (const char* p : {"T", "T/AFTER"})
    std::filesystem::permissions(dir.path() / p, std::filesystem::perms::all);
  for (const char* p : {"T/OPEN.COM", "T/AFTER/LAST.COM"})
    std::filesystem::permissions(
        dir.path() / p, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
  std::filesystem::permissions(dir.path() / "T/LOCKED.COM", std::filesystem::perms::none);
  std::filesystem::permissions(dir.path() / "T/SHUT", std::filesystem::perms::none);

  std::vector<std::string> args = prefix;
  args.insert(args.end(), {kTorvain, "--drive", "C=" + dir.path().string(), "-P", "C:\\T"});
  const auto r = RunProcess(args, "/");
  // Nothing found, but a file and a directory were not checked.
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  // The DOS error comes first, on its own line, then the file's line ends with ERROR.
  EXPECT_NE(r.out.find(" C:\\T\\LOCKED.COM"), std::string::npos);
  EXPECT_NE(r.out.find("\n 5: Permission denied\nERROR\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\T\\AFTER\\LAST.COM", "OK")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("INSIDE.COM"), std::string::npos);
  EXPECT_NE(r.out.find("  Files        = 3\n  Not checked  = 2\n"), std::string::npos) << r.out;
}

// The exit code a script reads: a finding gives 1 whatever else happened;
// nothing found gives 0 only when everything could be read, else 3, with the
// count in the totals on the screen and in the report log.
TEST(TorvainExitCodeTest, NothingFoundIsCleanOnlyWhenEverythingWasChecked) {
  namespace fs = std::filesystem;
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::pair<const char*, const std::string*> files[] = {
      {"CLEAN/HELLO.COM", &kHello}, {"DIRTY/EICAR.COM", &kEicar}, {"LOCKED/HELLO.COM", &kHello},
      {"LOCKED/SHUT.COM", &kHello}, {"BOTH/EICAR.COM", &kEicar},  {"BOTH/SHUT.COM", &kHello},
  };
  for (const auto& [path, bytes] : files) {
    const fs::path file = dir.Write(path, *bytes);
    fs::permissions(file.parent_path(), fs::perms::all);
    fs::permissions(file, file.filename() == "SHUT.COM"
                              ? fs::perms::none
                              : fs::perms::owner_all | fs::perms::others_read);
  }
  const std::string notChecked = "  Files        = 2\n  Not checked  = 1\n";
  struct Case {
    const char* tree;
    int exitCode;
    bool unchecked;  // the totals end with the count of what was not checked
  } cases[] = {
      {"CLEAN", 0, false},
      {"DIRTY", 1, false},
      {"LOCKED", 3, true},
      {"BOTH", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    const std::string log = std::string(c.tree) + ".LOG";
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {kTorvain, "--drive", "C=" + dir.path().string(), "-N", "-P",
                             "-RC:\\" + log, std::string("C:\\") + c.tree});
    const auto r = RunProcess(args, "/");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.out.find("ERROR\n") != std::string::npos, c.unchecked) << r.out;
    EXPECT_EQ(r.out.find("Not checked") != std::string::npos, c.unchecked) << r.out;
    if (c.unchecked) {
      EXPECT_NE(r.out.find(notChecked), std::string::npos) << r.out;
      EXPECT_NE(test::ReadHostFile(dir.path() / log).find("  Not checked  = 1 \r\n"),
                std::string::npos);
    }
    // A script's own format ends the same way.
    args.insert(args.end() - 1, "--format=lines");
    const auto lines = RunProcess(args, "/");
    EXPECT_EQ(lines.exitCode, c.exitCode) << lines.out << lines.err;
  }
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

// A COM file of 1500 bytes whose entry window holds an MtE-style decryptor:
// mov ax,1234h; xor [si+100h],ax; inc si; jnz back.
std::string MteProgram() {
  std::string file(1500, '\0');
  const unsigned char loop[] = {0xE9, 0x00, 0x00, 0x90, 0xB8, 0x34, 0x12,
                                0x31, 0x84, 0x00, 0x01, 0x46, 0x75, 0xF6};
  file.replace(0, sizeof loop, reinterpret_cast<const char*>(loop), sizeof loop);
  return file;
}

TEST_F(TorvainTest, DetectorsHeuristicsAndUserSignaturesEndToEnd) {
  dir.Write("mte/ENGINE.COM", MteProgram());
  dir.Write("mte/ENGINE.DAT", MteProgram());
  // A call to the next instruction, then pop bp: the entry finds its own address.
  dir.Write("self/FINDME.COM",
            std::string("\xE8\x00\x00\x5D\xB4\x4C\xCD\x21", 8) + std::string(40, '\x90'));
  dir.Write("user/TARGET.EXE", std::string("MZ") + std::string(60, '\0'));
  dir.Write("user/MINE.COM", std::string("\xB4\x40\xB9\x77\x66\xBA\x00\x01\xCD\x21\xEB\xFE", 12) +
                                 std::string(30, '\0'));

  auto r = Run({"-P", "-A", "C:\\mte"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("INFECTED\n   MtE-based     found.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\mte\\ENGINE.DAT", "OK")), std::string::npos) << r.out;

  r = Run({"-P", "C:\\self"});
  EXPECT_EQ(r.exitCode, 0);
  r = Run({"-P", "-G", "C:\\self"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(FileLine("C:\\self\\FINDME.COM", "SUSPICIOUS")), std::string::npos) << r.out;

  dir.Write("XTERNAL.SIG",
            "; my own signatures\r\nMy-Sample\r\ncom\r\nB4 40 B9 ?? ?? BA 00 01 CD 21 EB FE\r\n");
  r = Run({"-P", "C:\\user"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(
                " Loading external virus signatures . . .\n Total external signatures loaded: 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("INFECTED\n   My-Sample     found.\n"), std::string::npos) << r.out;

  // -V names another file; a missing one loads nothing and searches no further.
  r = Run({"-P", "-VC:\\NONE.SIG", "C:\\user"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("Loading external"), std::string::npos);
  dir.Write("bad.sig", "Broken\r\nFiles\r\n4D5A9\r\n");
  r = Run({"-P", "-Vc:\\bad.sig", "C:\\user"});
  EXPECT_NE(
      r.out.find(
          " There is an error in the external signature file!\n\n Press a key to continue  . . "),
      std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

// Programs carrying built-in records, picked at random, at their entry point:
// each is reported under its record's name.
TEST_F(TorvainTest, BuiltInRecordsAtTheEntryAreFoundUnderTheirNames) {
  const auto listing = scan::testing::ReadBuiltInListing();
  ASSERT_TRUE(listing.has_value()) << scan::testing::BuiltInListingPath();
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> expected;  // file, name
  for (int i = 0; i < 40; ++i) {
    const auto& r = listing->fixed[rng() % listing->fixed.size()];
    // jmp 0103h+20h: the entry window starts at the displacement, 0x20.
    std::string file = std::string("\xE9\x20\x00", 3) + std::string(0x1D, '\x90');
    file.append(r.bytes.begin(), r.bytes.end());
    file += std::string(200, '\xC3');
    const std::string name = "R" + std::to_string(i) + ".COM";
    dir.Write("records/" + name, file);
    expected.emplace_back(name, scan::SignatureNameText(scan::MakeSignatureName(r.name)));
  }
  const auto r = Run({"-P", "C:\\records"});
  EXPECT_EQ(r.exitCode, 1);
  for (const auto& [file, name] : expected) {
    std::string padded = name;
    if (padded.size() < 13) padded.resize(13, ' ');
    EXPECT_NE(
        r.out.find(FileLine("C:\\records\\" + file, "INFECTED") + "   " + padded + " found.\n"),
        std::string::npos)
        << file << " " << name;
  }
}

}  // namespace
}  // namespace qmx
