// The scanner's whole output on a fixed set of runs, compared byte for byte
// with the output recorded in tests/e2e/golden/: what it prints in a pipe
// and on a terminal, its exit code, its report log, and what it left on the
// disk images and in the tree. Changes inside the program that are meant to
// keep its behaviour (a new layer, a moved function) must leave every one of
// these unchanged.
//
// The fixtures (an example tree, infected diskette and hard disk images, a
// memory image, signature files) are made by the test itself. Outputs are
// recorded by running the test with QMX_GOLDEN_RECORD=1, which writes the
// files instead of comparing; the build date, the run's time and the
// temporary directory are replaced by placeholders first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/bios_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;
const fs::path kGoldenDir = fs::path(QMX_SOURCE_DIR) / "tests/e2e/golden";

bool Recording() {
  const char* record = std::getenv("QMX_GOLDEN_RECORD");
  return record && *record && std::string(record) != "0";
}

// Control bytes written so that a golden file is text a reviewer can read;
// bytes from 80h on (UTF-8 on the terminal) stay as they are.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// What changes from build to build and run to run: the build date, the
// time of the run, and the temporary directory (as the host and as the
// emulated DOS name it).
std::string Normalized(std::string text, const std::string& dir) {
  std::string dosDir = "Z:" + dir;
  std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
  for (const std::string& name : {dir, dosDir}) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), "<DIR>");
    }
  }
  static const std::regex kBuilt(R"(\(built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\))");
  static const std::regex kStamp(
      R"(report (created|updated) on [A-Z][a-z]{2}, [A-Z][a-z]{2} [0-9]+, [0-9]{4}, [0-9]+:[0-9]{2} [ap]m)");
  text = std::regex_replace(text, kBuilt, "(built <DATE>)");
  return std::regex_replace(text, kStamp, "report $1 on <TIME>");
}

std::string Fnv64(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (char c : bytes)
    h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Logs and undo journals hold the time of the run: of them only the size counts.
bool HoldsTheTime(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".log" || ext == ".qmxundo";
}

// Every file below the directory with its size and checksum.
std::map<std::string, std::string> TreeListing(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = Escaped(fs::relative(it->path(), root).string());
    if (it->is_directory()) {
      files[rel + "/"] = "";
    } else {
      const std::string bytes = test::ReadHostFile(it->path());
      // A file that holds the time is measured with the time taken out: "9:05"
      // and "10:05" must not make two runs differ.
      files[rel] = HoldsTheTime(it->path())
                       ? std::to_string(Normalized(bytes, root.string()).size())
                       : std::to_string(bytes.size()) + " " + Fnv64(bytes);
    }
  }
  return files;
}

// What a run deleted, copied, journalled or rewrote.
std::string Changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, what] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      out += "removed " + name + "\n";
    } else if (now->second != what) {
      out += "changed " + name + " " + now->second + "\n";
    }
  }
  for (const auto& [name, what] : after) {
    if (!before.count(name)) out += "added " + name + (what.empty() ? "" : " " + what) + "\n";
  }
  return out.empty() ? "(none)\n" : out;
}

std::string Bytes(std::span<const uint8_t> s) {
  return std::string(s.begin(), s.end());
}

// The fixtures every run starts from, in a fresh directory: the example tree
// with a few host names a DOS scanner never met, disk and memory images.
void MakeFixtures(const TempDir& dir) {
  const auto made =
      test::RunProcess({"/bin/bash", std::string(QMX_SOURCE_DIR) + "/scripts/make-example-tree.sh",
                        (dir.path() / "tree").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  dir.Write("tree/Mixed.Case.Dir/Some.Long.Program.Name.exe", test::kHelloProgram);
  dir.Write("tree/a-directory-with-a-rather-long-name/and-another-one-below-it/deep-file-name.com",
            test::kHelloProgram);
  dir.Write("tree/odd\x01name.com", test::kHelloProgram);
  dir.Write("tree/GAMES/COPY.COM", test::kEicarFile);
  const fs::path future = dir.Write("tree/UTILS/FUTURE.COM", test::kHelloProgram);
  fs::last_write_time(future, fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 70));

  // A diskette whose boot sector carries the test record, one with boot
  // virus habits, and a clean one.
  test::Sector infected = test::FormattedDisketteBoot();
  test::Plant(infected, 100, test::kEicar16);
  dir.Write("infected.img", test::DisketteImage(infected));
  test::Sector suspicious = test::FormattedDisketteBoot();
  test::Plant(suspicious, 120, std::string_view("\xFA\xB8\xC0\x07\x8E\xD8\xBF", 7));
  dir.Write("suspicious.img", test::DisketteImage(suspicious));
  dir.Write("clean.img", test::DisketteImage(test::FormattedDisketteBoot()));

  // A hard disk whose master boot record carries the test record.
  test::Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  test::Plant(mbr, 200, test::kEicar16);
  dir.Write("hd.img", test::HardDiskImage(mbr, test::DosBootSector()));
  dir.Write("stealth.mbr", Bytes(test::CleanMbrWith(test::ActiveFatPartition())));

  // Memory images: clean, and with the record in base and in upper memory.
  std::vector<uint8_t> memory = test::MemoryWithDiskHandler();
  dir.Write("clean.mem", Bytes(memory));
  test::Plant(memory, 0x12345, test::kEicar16);
  dir.Write("base.mem", Bytes(memory));
  memory = test::MemoryWithDiskHandler();
  test::Plant(memory, 0xC8010, test::kEicar16);
  dir.Write("upper.mem", Bytes(memory));

  dir.Write("ext-good.sig", "; my own\r\nMy-Sample\r\ncom\r\nB4 09 BA 09 01 CD 21 CD 20\r\n");
  dir.Write("ext-bad.sig",
            "Broken\r\nneither\r\n12\r\nMy-Sample\r\ncom\r\nB4 09 BA 09 01 CD 21 CD 20\r\n");
  dir.Write("list.txt",
            "Hello-Sample=b409ba0901cd21cd2048656c6c6f2c20\nnot a record\nShort=b207\n");
  dir.Write("settings.ini", "QUARANTINE=C:\\QUAR\r\nREPORT=C:\\SCAN.LOG\r\n");
}

struct GoldenRun {
  std::string name;
  std::vector<std::string> args;  // after the program name; "@" stands for the run's directory
  std::vector<test::PtyStep> keys =
      {};  // on a terminal when not empty (a step may wait for nothing)
  bool terminal = false;
  std::vector<std::string> env = {};
  std::string input = {};  // standard input of a run in a pipe
  std::string log = {};    // a file whose contents are part of the result
};

std::vector<GoldenRun> Runs() {
  const std::string tree = "C=@/tree";
  const test::PtyStep anyKey{"Press a key to continue", " "};
  return {
      {"tree-pipe", {"--drive", tree, "C:\\"}},
      {"tree-no-pause", {"--drive", tree, "-P", "C:\\"}},
      {"tree-all-full-heuristic", {"--drive", tree, "-P", "-A", "-C", "-G", "C:\\"}},
      {"tree-lcd-quiet", {"--drive", tree, "-P", "-L", "-Q", "C:\\UTILS"}},
      {"tree-erase-asked", {"--drive", tree, "-E", "C:\\"}},
      {"tree-erase", {"--drive", tree, "-E", "-P", "C:\\GAMES"}},
      {"tree-log", {"--drive", tree, "-P", "-R", "C:\\"}, {}, false, {}, {}, "QMX-STAT.LOG"},
      {"tree-log-clean",
       {"--drive", tree, "-P", "-ZC:\\ALL.LOG", "-G", "C:\\"},
       {},
       false,
       {},
       {},
       "tree/ALL.LOG"},
      {"tree-quarantine",
       {"--drive", tree, "--settings", "@/settings.ini", "-P", "-E", "C:\\"},
       {},
       false,
       {},
       {},
       "tree/SCAN.LOG"},
      {"one-file", {"--drive", tree, "C:\\UTILS\\EICAR.COM"}},
      {"host-path-files",
       {"--drive", tree, "-P", "@/tree/HELLO.COM", "@/tree/UTILS/EICAR.COM", "@/tree/DOCS"}},
      {"missing-target", {"--drive", tree, "C:\\NOWHERE"}},
      {"usage", {"-H"}},
      {"bad-machine-option", {"--disk", "80=@/none.img", "C:\\"}},
      {"extsig-good", {"--drive", tree, "-P", "-V@/ext-good.sig", "C:\\GAMES"}},
      {"extsig-error", {"--drive", tree, "-P", "-V@/ext-bad.sig", "C:\\GAMES"}},
      {"signature-list", {"--drive", tree, "--signatures", "@/list.txt", "-P", "C:\\GAMES"}},
      {"signature-list-missing",
       {"--drive", tree, "--signatures", "@/list.txt", "--signatures", "@/nothere.txt", "-P",
        "C:\\GAMES"}},
      {"memory-clean", {"--drive", tree, "--memory", "@/clean.mem", "-U", "-P", "C:\\DOCS"}},
      {"memory-base", {"--drive", tree, "--memory", "@/base.mem", "-P", "C:\\DOCS"}},
      {"memory-upper", {"--drive", tree, "--memory", "@/upper.mem", "-U", "-P", "C:\\DOCS"}},
      {"diskette-infected", {"--floppy", "A=@/infected.img", "-P", "A:"}},
      {"diskette-infected-removed", {"--floppy", "A=@/infected.img", "-E", "A:"}},
      {"diskette-suspicious-removed", {"--floppy", "A=@/suspicious.img", "-E", "-P", "A:"}},
      {"diskette-stack",
       {"--floppy", "A=@/clean.img", "--floppy", "A=@/infected.img", "-M", "-P", "A:"}},
      {"diskette-read-only", {"--floppy", "A=@/infected.img,ro", "-E", "-P", "A:"}},
      {"mbr-infected", {"--disk", "80=@/hd.img", "-P", "C:"}},
      {"mbr-removed", {"--disk", "80=@/hd.img", "--memory", "@/clean.mem", "-E", "-P", "C:"}},
      {"mbr-stealth",
       {"--disk", "80=@/hd.img", "--int13-mbr", "@/stealth.mbr", "--memory", "@/clean.mem", "-E",
        "-P", "C:"}},
      {"mbr-bad-sector", {"--disk", "80=@/hd.img,bad=0", "-P", "C:"}},
      {"stdin-closed", {"--drive", tree, "C:\\GAMES"}, {}, false, {}, "y\n"},
      {"terminal-tree", {"--drive", tree, "-P", "C:\\"}, {anyKey}, true},
      {"terminal-no-colour", {"--drive", tree, "-P", "C:\\"}, {anyKey}, true, {"NO_COLOR=1"}},
      {"terminal-questions",
       {"--drive", tree, "-E", "C:\\GAMES"},
       {{"(Y/N)? ", "x"}, {"", "y"}, anyKey, anyKey, anyKey},
       true},
      {"terminal-usage", {"-H"}, {anyKey}, true},
      {"terminal-memory",
       {"--drive", tree, "--memory", "@/upper.mem", "-U", "-P", "C:\\DOCS"},
       {anyKey, anyKey},
       true},
  };
}

std::string Substitute(const std::string& arg, const std::string& dir) {
  std::string out = arg;
  for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + dir.size())) {
    out.replace(at, 1, dir);
  }
  return out;
}

// The run's whole result as one text.
std::string RunOnce(const GoldenRun& run) {
  TempDir dir;
  MakeFixtures(dir);
  const std::string root = dir.path().string();
  const auto before = TreeListing(dir.path());
  std::vector<std::string> argv{kTorvain};
  for (const std::string& a : run.args)
    argv.push_back(Substitute(a, root));
  std::string out, err;
  int exitCode = -1;
  if (run.terminal) {
    const test::PtyResult r = test::RunInPty(argv, run.keys, run.env, 60, root);
    out = r.output;
    exitCode = r.exitCode;
  } else {
    const test::ProcessResult r = test::RunProcess(argv, root, run.env, 60, run.input);
    out = r.out;
    err = r.err;
    exitCode = r.exitCode;
  }
  std::string result =
      "exit " + std::to_string(exitCode) + "\n== output\n" + Escaped(Normalized(out, root));
  if (!err.empty()) result += "\n== errors\n" + Escaped(Normalized(err, root));
  if (!run.log.empty()) {
    const fs::path log = dir.path() / run.log;
    result += "\n== " + run.log + "\n" +
              (fs::exists(log) ? Escaped(Normalized(test::ReadHostFile(log), root)) : "(none)\n");
  }
  return result + "\n== files\n" + Changes(before, TreeListing(dir.path()));
}

std::string FirstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb) {
      return "line " + std::to_string(line) + ":\n  recorded: " + (ha ? la : "(end)") +
             "\n  now:      " + (hb ? lb : "(end)");
    }
  }
}

void PrintTo(const GoldenRun& run, std::ostream* os) {
  *os << run.name;
}

class GoldenTest : public ::testing::TestWithParam<GoldenRun> {};

TEST_P(GoldenTest, OutputIsAsRecorded) {
  const GoldenRun& run = GetParam();
  const std::string result = RunOnce(run);
  const fs::path file = kGoldenDir / (run.name + ".txt");
  if (Recording()) {
    fs::create_directories(kGoldenDir);
    std::ofstream(file, std::ios::binary) << result;
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file << " is not recorded; run with QMX_GOLDEN_RECORD=1";
  const std::string want = test::ReadHostFile(file);
  EXPECT_TRUE(want == result) << run.name << " differs at " << FirstDifference(want, result);
}

INSTANTIATE_TEST_SUITE_P(Torvain, GoldenTest, ::testing::ValuesIn(Runs()),
                         [](const ::testing::TestParamInfo<GoldenRun>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The recorded runs are complete: each names a run of the list, so a run
// taken out of the list leaves no stale file behind.
TEST(GoldenFilesTest, EveryRecordedFileBelongsToARun) {
  if (Recording()) GTEST_SKIP();
  std::set<std::string> names;
  for (const GoldenRun& run : Runs())
    names.insert(run.name + ".txt");
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
}  // namespace qmx
