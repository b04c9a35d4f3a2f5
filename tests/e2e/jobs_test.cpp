// --jobs: the same run with one job and with several leaves the same bytes
// everywhere: the screen (in a pipe and on a terminal, questions answered),
// the exit code, the report log, the quarantine copies and what is left of
// the tree. The tree mixes what makes the walk take different turns: clean
// and infected programs in a directory longer than the look-ahead, planted
// records at the entry and in the tail, a file that cannot be read, a
// directory that cannot be entered, an archive, odd entries, subdirectories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "app/archive_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;

// Bytes that look like code, the same on every run.
class Noise {
 public:
  std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (char& c : out)
      c = static_cast<char>((seed_ = seed_ * 1103515245u + 12345u) >> 16);
    return out;
  }

 private:
  uint32_t seed_ = 777;
};

// A COM program whose near jump leads to `body`'s first byte.
std::string ComProgram(const std::string& body, Noise& noise, size_t padding) {
  return std::string("\xE9\x20\x00", 3) + noise.Bytes(0x20 - 3) + body + noise.Bytes(padding);
}

void MakeTree(const fs::path& root) {
  auto write = [&](const std::string& relative, const std::string& bytes) {
    const fs::path file = root / relative;
    fs::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  Noise noise;
  write("tree/HELLO.COM", test::kHelloProgram);
  // More files in one directory than the walk reads ahead, findings spread
  // among them: entry-point records, whole test files, a record in the tail
  // of a file of unknown type, a file dated in the future.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "tree/MANY/P%03d.%s", i, i % 3 == 0 ? "EXE" : "COM");
    std::string bytes;
    if (i % 37 == 5)
      bytes = test::kEicarFile;
    else if (i % 53 == 11)
      bytes = ComProgram(test::kEicarRecord, noise, 200 + i);
    else if (i % 3 == 0)
      bytes = "MZ" + noise.Bytes(300 + 7 * i);
    else
      bytes = ComProgram(noise.Bytes(64), noise, 100 + 11 * i);
    write(name, bytes);
  }
  write("tree/MANY/TAIL.BIN", noise.Bytes(19000) + test::kEicarRecord + noise.Bytes(900));
  write("tree/MANY/BIG.EXE", "MZ" + noise.Bytes(70000));
  // Found only by the full pass (-C): the record is neither near the start nor in the tail.
  write("tree/MANY/MIDDLE.BIN",
        std::string(16, '\0') + noise.Bytes(12000) + test::kEicarRecord + noise.Bytes(14000));
  write("tree/MANY/README.TXT", "not a program\r\n");
  write("tree/MANY/Mixed.Case.Name.com", test::kEicarFile);
  write("tree/MANY/SMALL.COM", "\xE9\x01\x00\x90");
  const fs::path future = root / "tree/MANY/FUTURE.COM";
  write("tree/MANY/FUTURE.COM", test::kHelloProgram);
  fs::last_write_time(future, fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 70));
  // Deeper directories, an archive with a finding, odd entries.
  write("tree/MANY/SUB/INNER.COM", test::kEicarFile);
  write("tree/MANY/SUB/CLEAN.COM", test::kHelloProgram);
  write("tree/MANY/SUB/DEEPER/LAST.EXE", "MZ" + noise.Bytes(5000));
  write("tree/ARC/FX.LZH", test::LzhFixture());
  write("tree/ARC/AFTER.COM", test::kEicarFile);
  write("tree/ODD/LOCKED.COM", test::kEicarFile);
  write("tree/ODD/SHUT/INSIDE.COM", test::kEicarFile);
  write("tree/ODD/OK.COM", test::kHelloProgram);
  ASSERT_EQ(::mkfifo((root / "tree/ODD/PIPE.COM").c_str(), 0666), 0);
  fs::create_symlink("nowhere", root / "tree/ODD/GONE.COM");
  write("settings.ini", "QUARANTINE=C:\\QUAR\r\nREPORT=C:\\SCAN.LOG\r\n");
  // Everyone may change the tree (the runs drop root to meet the locked
  // entries); the locked ones nobody but root may read.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::all);
  fs::permissions(root, fs::perms::all);
  fs::permissions(root / "tree/ODD/LOCKED.COM", fs::perms::none);
  fs::permissions(root / "tree/ODD/SHUT", fs::perms::none);
}

// Every file left below the directory, byte for byte (the log without the
// time of the run, which is compared on its own).
std::map<std::string, std::string> TreeContents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it =
           fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink() || it->is_fifo()) {
      files[rel] = "(special)";
    } else if (it->is_directory()) {
      files[rel + "/"] = "";
    } else if (rel != "tree/ODD/LOCKED.COM" && it->path().extension() != ".LOG") {
      files[rel] = test::ReadHostFile(it->path());
    }
  }
  return files;
}

// The run's directory (as the host and as drive Z: name it) and the time
// of the run taken out.
std::string Normalized(std::string text, const std::string& dir) {
  std::string dosDir = "Z:" + dir;
  std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
  for (const std::string& name : {dir, dosDir})
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), "<DIR>");
  // "report created on Sun, Dec 13, 2026, 11:05 am": the rest of the line.
  for (const std::string marker : {"created on ", "updated on "}) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      const size_t from = at + marker.size();
      const size_t end = text.find_first_of("\r\n", from);
      text.replace(from, (end == std::string::npos ? text.size() : end) - from, "<TIME>");
    }
  }
  return text;
}

struct Mode {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the run's directory
  bool terminal = false;          // on a terminal, every question answered
};

struct Outcome {
  int exitCode = -1;
  std::string output;
  std::string errors;
  std::string log;
  std::map<std::string, std::string> files;
};

// Runs as a user who cannot read the locked entries (root reads everything).
std::vector<std::string> Unprivileged() {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

Outcome RunWithJobs(const Mode& mode, const std::string& jobs,
                    const std::vector<test::PtyStep>& keys = {}) {
  TempDir dir;
  MakeTree(dir.path());
  const std::string root = dir.path().string();
  std::vector<std::string> argv = Unprivileged();
  argv.insert(argv.end(), {kTorvain, "--jobs", jobs, "--drive", "C=" + root + "/tree"});
  for (std::string arg : mode.args) {
    if (const size_t at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, root);
    argv.push_back(arg);
  }
  Outcome o;
  if (mode.terminal) {
    const test::PtyResult r = test::RunInPty(argv, keys, {}, 60, root);
    EXPECT_FALSE(r.timedOut) << mode.name << " --jobs " << jobs << " waited in vain:\n" << r.output;
    o.exitCode = r.exitCode;
    o.output = r.output;
  } else {
    const test::ProcessResult r = test::RunProcess(argv, root, {}, 60);
    o.exitCode = r.exitCode;
    o.output = r.out;
    o.errors = r.err;
  }
  o.output = Normalized(o.output, root);
  o.errors = Normalized(o.errors, root);
  for (const char* log : {"tree/SCAN.LOG", "tree/ALL.LOG"})
    if (fs::exists(dir.path() / log))
      o.log += Normalized(test::ReadHostFile(dir.path() / log), root);
  o.files = TreeContents(dir.path());
  return o;
}

// The first line where two texts part, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const size_t at = static_cast<size_t>(ia - a.begin());
  const size_t from = a.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t start = from == std::string::npos ? 0 : from + 1;
  return "one job:  " + a.substr(start, 160) + "\nmore:     " + b.substr(start, 160);
}

// The keys of a run on a terminal with -E: each finding asked about (yes
// and no in turn) and its key wait, then the totals' and the closing one.
std::vector<test::PtyStep> Answers(const Mode& mode) {
  if (!mode.terminal) return {};
  // How many findings there are, from the same run in a pipe without -E.
  Mode counting{mode.name, {"-P"}};
  for (const std::string& arg : mode.args)
    if (arg != "-E") counting.args.push_back(arg);
  const std::string out = RunWithJobs(counting, "1").output;
  int findings = 0;
  for (size_t at = out.find("INFECTED"); at != std::string::npos; at = out.find("INFECTED", at + 1))
    ++findings;
  EXPECT_GT(findings, 10) << out;
  const test::PtyStep anyKey{"Press a key to continue", " "};
  std::vector<test::PtyStep> keys;
  for (int i = 0; i < findings; ++i) {
    keys.push_back({"(Y/N)? ", i % 2 ? "n" : "y"});
    keys.push_back(anyKey);
  }
  keys.push_back(anyKey);
  keys.push_back(anyKey);
  return keys;
}

std::vector<Mode> Modes() {
  return {
      {"clean files logged", {"-P", "-ZC:\\ALL.LOG", "C:\\"}},
      {"all files full pass heuristics", {"-P", "-A", "-C", "-G", "-RC:\\SCAN.LOG", "C:\\"}},
      {"erase", {"-P", "-E", "C:\\"}},
      {"quarantine and erase", {"--settings", "@/settings.ini", "-P", "-E", "-G", "C:\\"}},
      {"quarantine with pauses in a pipe", {"--settings", "@/settings.ini", "C:\\"}},
      {"script lines", {"--format=lines", "--host-paths", "-E", "-P", "C:\\"}},
      {"terminal questions", {"-E", "C:\\MANY"}, true},
  };
}

void PrintTo(const Mode& mode, std::ostream* os) {
  *os << mode.name;
}

class JobsTest : public ::testing::TestWithParam<Mode> {};

TEST_P(JobsTest, SeveralJobsLeaveWhatOneLeaves) {
  const Mode& mode = GetParam();
  const std::vector<test::PtyStep> keys = Answers(mode);
  const Outcome one = RunWithJobs(mode, "1", keys);
  // A finding is what makes the runs worth comparing.
  EXPECT_EQ(one.exitCode, 1) << one.output << one.errors;
  for (const std::string jobs : {"2", "5"}) {
    const Outcome more = RunWithJobs(mode, jobs, keys);
    EXPECT_EQ(one.exitCode, more.exitCode) << jobs;
    EXPECT_TRUE(one.output == more.output) << "--jobs " << jobs << ":\n"
                                           << FirstDifference(one.output, more.output);
    EXPECT_EQ(one.errors, more.errors) << jobs;
    EXPECT_TRUE(one.log == more.log) << "--jobs " << jobs << ":\n"
                                     << FirstDifference(one.log, more.log);
    EXPECT_TRUE(one.files == more.files) << "--jobs " << jobs << ": the tree differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Torvain, JobsTest, ::testing::ValuesIn(Modes()),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// What the runs above compare is really there: the findings, the question,
// the quarantine copies, the unreadable entries and the archive's member.
TEST(JobsFixtureTest, TheTreeTakesEveryTurn) {
  const Outcome o =
      RunWithJobs({"quarantine", {"--settings", "@/settings.ini", "-P", "-E", "C:\\"}}, "3");
  for (const char* shown :
       {"C:\\MANY\\P005.COM", "C:\\MANY\\TAIL.BIN", "C:\\MANY\\SUB\\INNER.COM",
        "C:\\ARC\\FX.LZH\\EICAR.COM", "C:\\MANY\\Mixed.Case.Name.com", "Deleted."})
    EXPECT_NE(o.output.find(shown), std::string::npos) << shown << "\n" << o.output;
  if (!Unprivileged().empty() || ::geteuid() != 0) {
    EXPECT_NE(o.output.find("C:\\ODD\\LOCKED.COM"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Permission denied"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("C:\\ODD\\SHUT\\"), std::string::npos) << o.output;
  }
  EXPECT_TRUE(o.files.count("tree/QUAR/")) << "no quarantine directory";
  EXPECT_FALSE(o.files.count("tree/MANY/P005.COM")) << "not deleted";
  EXPECT_NE(o.log.find("INFECTED"), std::string::npos) << o.log;
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

// --jobs takes a number from 1 to 256, as --jobs N or --jobs=N; anything
// else stops the run before it scans, with the reason.
TEST(JobsOptionTest, OnlyACountOfJobsIsTaken) {
  test::TempDir dir;
  dir.Write("T/EICAR.COM", test::kEicarFile);
  const std::string drive = "C=" + dir.path().string();
  struct Case {
    std::vector<std::string> option;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"--jobs", "3"}, 1},    {{"--jobs=256"}, 1}, {{"--jobs", "0"}, 128},  {{"--jobs=257"}, 128},
      {{"--jobs", "2x"}, 128}, {{"--jobs="}, 128},  {{"--jobs", "-1"}, 128}, {{"--jobs"}, 128},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kTorvain, "--drive", drive, "-P"};
    argv.insert(argv.end(), c.option.begin(), c.option.end());
    if (c.option.size() != 1 || c.option[0] != "--jobs") argv.push_back("C:\\T");
    const test::ProcessResult r = test::RunProcess(argv, dir.path().string());
    const std::string shown = c.option.size() > 1 ? c.option[0] + " " + c.option[1] : c.option[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    const bool refused =
        (r.out + r.err).find("--jobs needs a number of files to scan at once, from 1 to 256.") !=
        std::string::npos;
    EXPECT_EQ(refused, c.exitCode == 128) << shown << "\n" << r.out << r.err;
    if (c.exitCode == 1) {
      EXPECT_NE(r.out.find("EICAR-Test"), std::string::npos) << shown << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace qmx
