// Command lines as clamscan and yara users type them, run the way a script
// runs them: what torvain prints, the one line on standard error, the exit
// code, and that no file appears that the command line did not ask for.
// (Unknown options, -ri, --jbos, --format=xml, --exclude, --max-filesize,
// --files-from and a missing target among others are in frontdoor_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;

const std::string kTorvain = QMX_TORVAIN;

// Every file and directory below the root, by relative path.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(e.path(), root).string());
  return names;
}

// '@' in a row's text stands for the fixture's root.
// "@/" stands for the test's directory ("@0x" is a match offset).
std::string Rooted(std::string text, const std::string& root) {
  for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + root.size()))
    text.replace(at, 1, root);
  return text;
}

struct Row {
  std::vector<std::string> args;
  std::string cwd;  // "wd" (empty) or "coll"
  int exitCode;
  std::string out;  // all of standard output, or with `screen` a part of the DOS screen
  std::string err;
  std::set<std::string> written = {};  // new files, below the root
  bool screen = false;
};

// The rows, against a collection of a clean program, the test file, a ZIP
// of it and a clean program named -weird-name.
std::vector<Row> Rows() {
  const std::string found =
      "@/coll/PACK.ZIP/EICAR.COM: EICAR-Test @0x0 FOUND\n@/coll/SUB/EICAR.COM: EICAR-Test @0x0 "
      "FOUND\n";
  return {
      // -R is the DOS program's report switch: clamscan's -r asks for the
      // report log QMX-STAT.LOG here (the tree is walked in any case).
      {{"-r", "../coll"}, "wd", 1, "INFECTED", "", {"wd/QMX-STAT.LOG"}, true},
      {{"-i", "../coll"},
       "wd",
       128,
       "Usage:",
       "torvain: unknown switch '-i'; see torvain -H\n",
       {},
       true},
      {{"--infected", "../coll"}, "wd", 1, found, ""},
      {{"--log=x.log", "../coll"}, "wd", 1, "INFECTED", "", {"wd/x.log"}, true},
      {{"--jobs", "2", "--infected", "../coll"}, "wd", 1, found, ""},
      {{"--jobs=0", "--infected", "../coll"},
       "wd",
       128,
       "",
       "torvain: --jobs needs a number of files to scan at once, from 1 to 256.\n"},
      {{"--no-archives", "--infected", "../coll"},
       "wd",
       1,
       "@/coll/SUB/EICAR.COM: EICAR-Test @0x0 FOUND\n",
       ""},
      // A memory image alone is what is to be scanned; clean memory is no record.
      {{"--memory", "../mem.raw", "--format=json"}, "wd", 0, "", ""},
      {{"--memory", "../none.raw", "--infected", "../coll"},
       "wd",
       128,
       "",
       "torvain: --memory: @/none.raw: No such file or directory\n"},
      // "--" ends the options: what follows is a name, even --help.
      {{"--format=lines", "--", "-weird-name"}, "coll", 0, "@/coll/-weird-name: OK\n", ""},
      {{"--infected", "--", "-nope", "SUB"},
       "coll",
       1,
       "@/coll/SUB/EICAR.COM: EICAR-Test @0x0 FOUND\n",
       "torvain: @/coll/-nope does not exist.\n"},
      {{"--infected", "--", "--help"}, "coll", 128, "", "torvain: @/coll/--help does not exist.\n"},
  };
}

TEST(HabitsTest, CommandLinesOfOtherScannersDoWhatTheySay) {
  if (test::FindTool("zip").empty()) GTEST_SKIP() << "zip is needed for the collection's archive";
  test::TempDir dir;
  dir.MakeDir("wd");
  const fs::path eicar = dir.Write("coll/SUB/EICAR.COM", test::kEicarFile);
  dir.Write("coll/HELLO.COM", test::kHelloProgram);
  dir.Write("coll/-weird-name", test::kHelloProgram);
  ASSERT_EQ(test::RunProcess({test::FindTool("zip"), "-q", "-j", "PACK.ZIP", eicar.string()},
                             (dir.path() / "coll").string())
                .exitCode,
            0);
  dir.Write("mem.raw", std::string(640 * 1024, '\0'));
  const std::vector<Row> rows = Rows();
  const std::string root = dir.path().string();
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.args)
      shown += a + " ";
    SCOPED_TRACE(shown + "(in " + row.cwd + ")");
    const std::set<std::string> before = Listing(dir.path());
    std::vector<std::string> argv = {kTorvain};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto r = test::RunProcess(argv, (dir.path() / row.cwd).string());
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    if (row.screen)
      EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out, Rooted(row.out, root));
    EXPECT_EQ(r.err, Rooted(row.err, root));
    const std::set<std::string> after = Listing(dir.path());
    std::set<std::string> written, removed;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(written, written.end()));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(removed, removed.end()));
    EXPECT_EQ(written, row.written);
    EXPECT_TRUE(removed.empty()) << *removed.begin() << " was removed";
    for (const std::string& name : written)
      fs::remove(dir.path() / name);
  }
}

}  // namespace
}  // namespace qmx
