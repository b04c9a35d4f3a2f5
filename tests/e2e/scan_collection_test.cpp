// scripts/scan-collection.sh against one run of torvain over the same list:
// a collection made here (a tree of programs, some holding the test file, a
// ZIP, a FAT diskette, awkward names, a name that is not there) scanned in
// four shards must give the same JSON records, totals and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunProcess;

const std::string kTorvain = QMX_TORVAIN;
const std::string kScript = std::string(QMX_SOURCE_DIR) + "/scripts/scan-collection.sh";

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The totals the script must print for the records one run wrote.
std::string TotalsOf(const std::string& json) {
  std::ostringstream out;
  out << "Files        = " << Occurrences(json, "\n") << "\n"
      << "Infected     = " << Occurrences(json, "\"verdict\":\"infected\"") << "\n"
      << "Suspicious   = " << Occurrences(json, "\"verdict\":\"suspicious\"") << "\n"
      << "Errors       = " << Occurrences(json, "\"verdict\":\"error\"") << "\n"
      << "Not checked  = " << Occurrences(json, "\"verdict\":\"unchecked\"") << "\n";
  return out.str();
}

class ScanCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindTool("parallel").empty())
      GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it)";
    for (const char* tool : {"zip", "mkfs.fat", "mcopy"})
      ASSERT_FALSE(FindTool(tool).empty()) << tool << " is needed to make the collection";
    for (int i = 0; i < 30; ++i) {
      const bool infected = i % 7 == 3;
      dir.Write("coll/dir" + std::to_string(i % 4) + "/F" + std::to_string(i) + ".COM",
                infected ? test::kEicarFile : test::kHelloProgram);
    }
    dir.Write("coll/Odd/Game, \"The\" (1991) it's.com", test::kEicarFile);
    dir.Write("coll/Odd/two\nlines.com", test::kEicarFile);
    const fs::path eicar = dir.Write("src/EICAR.COM", test::kEicarFile);
    Tool("zip", {"-q", "-j", (Root() / "coll/Packs (1992).zip").string(), eicar.string()});
    const std::string image = (Root() / "coll/Disk One (1990).img").string();
    Tool("mkfs.fat", {"-C", "-F", "12", image, "1440"});
    Tool("mcopy", {"-i", image, eicar.string(), "::GAME.COM"});
  }
  fs::path Root() const { return dir.path(); }
  void Tool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {FindTool(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunProcess(argv, Root().string());
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
  }
  // The collection's files by relative (or absolute) names, ended by `end`; names that
  // hold it are left out, and a name that is not there is put in the middle.
  std::string List(char end, bool absolute = false) const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Root() / "coll"))
      if (e.is_regular_file())
        names.push_back(absolute ? e.path().string() : fs::relative(e.path(), Root()).string());
    std::sort(names.begin(), names.end());
    names.insert(names.begin() + static_cast<long>(names.size() / 2), "coll/gone.com");
    std::string list;
    for (const std::string& name : names)
      if (name.find(end) == std::string::npos) list += name + end;
    return list;
  }
  test::ProcessResult Script(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/bin/bash", kScript, "--torvain", kTorvain, "--shards", "4", "-j", "2"});
    return RunProcess(args, Root().string(), {}, 300);
  }
  test::TempDir dir;
};

TEST_F(ScanCollectionTest, FourShardsGiveWhatOneRunGives) {
  dir.Write("list.txt", List('\n'));
  dir.Write("list0", List('\0'));
  const struct {
    std::string list;
    std::vector<std::string> options;
  } cases[] = {{"list.txt", {}}, {"list0", {"--null"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> one = {kTorvain, "--format=json", "--files-from", c.list};
    one.insert(one.end(), c.options.begin(), c.options.end());
    const auto whole = RunProcess(one, Root().string(), {}, 300);
    ASSERT_EQ(whole.exitCode, 1) << whole.err;
    ASSERT_NE(whole.out.find("Disk One (1990).img/GAME.COM\""), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("Packs (1992).zip/EICAR.COM\""), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("Game, \\\"The\\\" (1991) it's.com"), std::string::npos);
    EXPECT_EQ(whole.out.find("lines.com") != std::string::npos, c.list == "list0") << whole.out;

    std::vector<std::string> args = c.options;
    const fs::path work = Root() / ("work " + c.list);
    args.insert(args.end(), {"--workdir", work.string(), "--out", "merged.jsonl", c.list});
    const auto sharded = Script(args);
    EXPECT_EQ(sharded.exitCode, whole.exitCode) << sharded.err;
    const std::string merged = test::ReadHostFile(Root() / "merged.jsonl");
    EXPECT_EQ(SortedLines(merged), SortedLines(whole.out));
    EXPECT_NE(sharded.err.find(TotalsOf(whole.out)), std::string::npos) << sharded.err;
    EXPECT_NE(sharded.err.find("coll/gone.com does not exist.\n"), std::string::npos)
        << sharded.err;
    EXPECT_TRUE(fs::exists(work / "shard.3")) << "the list was dealt into four shards";

    // The shards' outputs merged again later, as after an array job.
    const auto again =
        RunProcess({"/bin/bash", kScript, "--merge-only", work.string()}, Root().string(), {}, 60);
    EXPECT_EQ(again.exitCode, whole.exitCode) << again.err;
    EXPECT_EQ(SortedLines(again.out), SortedLines(whole.out));
  }
}

// The way of the guide for an array job: the script cuts the list, each
// task runs the one torvain command the guide gives in the work directory
// (so the list names files by absolute paths), the script merges.
TEST_F(ScanCollectionTest, ShardsRunAsArrayTasksMergeToOneRun) {
  dir.Write("list.txt", List('\n', true));
  const auto whole =
      RunProcess({kTorvain, "--format=json", "--files-from", "list.txt"}, Root().string(), {}, 300);
  ASSERT_EQ(whole.exitCode, 1) << whole.err;
  const fs::path work = Root() / "array job";
  auto r =
      RunProcess({"/bin/bash", kScript, "--split-only", work.string(), "--shards", "3", "list.txt"},
                 Root().string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string task =
      "torvain --format=json --files-from shard.$SLURM_ARRAY_TASK_ID > "
      "out.$SLURM_ARRAY_TASK_ID.jsonl\necho $? > out.$SLURM_ARRAY_TASK_ID.rc\n";
  const std::string path = "PATH=" + fs::path(kTorvain).parent_path().string() + ":/usr/bin:/bin";
  for (int id = 0; id < 3; ++id) {
    r = RunProcess({"/bin/bash", "-c", task}, work.string(),
                   {path, "SLURM_ARRAY_TASK_ID=" + std::to_string(id)}, 300);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  r = RunProcess({"/bin/bash", kScript, "--merge-only", work.string()}, Root().string());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(SortedLines(r.out), SortedLines(whole.out));
}

// The run's exit code is the most severe of the shards': a finding beats
// "not everything checked", which beats clean; a shard that could not run
// fails the run and is named.
TEST_F(ScanCollectionTest, TheExitCodeIsTheMostSevereShards) {
  dir.Write("clean.txt", "coll/dir0/F0.COM\ncoll/gone.com\ncoll/none.com\ncoll/dir1/F1.COM\n");
  dir.Write("gone.txt", "coll/gone.com\ncoll/none.com\n");
  dir.Write("empty.txt", "");
  const struct {
    std::string list;
    std::vector<std::string> options;
    int exitCode;
    std::string err;
  } cases[] = {
      // Two shards hold only missing names; one run still scans the others.
      {"clean.txt", {}, 3, "coll/none.com does not exist.\n"},
      {"gone.txt", {}, 128, "coll/gone.com does not exist.\n"},
      {"empty.txt", {}, 128, "scan-collection: the list names no targets\n"},
      {"clean.txt",
       {"--", "--bogus"},
       128,
       "scan-collection: shard 0 (" + Root().string() + "/w/shard.0) failed with exit code 128\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + (c.options.empty() ? "" : " " + c.options.back()));
    fs::remove_all(Root() / "w");
    std::vector<std::string> one = {kTorvain, "--format=json", "--files-from", c.list};
    if (!c.options.empty()) one.push_back(c.options.back());
    EXPECT_EQ(RunProcess(one, Root().string()).exitCode, c.exitCode);
    std::vector<std::string> args = {"--workdir", "w", c.list};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = Script(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qmx
