// The progress line beside script output: on standard error only, never in a
// pipe unless asked for, plain lines there, and on a terminal drawn in place
// and taken off before anything else is written.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/archive_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty.h"

namespace qmx {
namespace {

const std::string kTorvain = QMX_TORVAIN;

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i)
      dir.Write("tree/GAMES/P" + std::to_string(i) + ".COM", "MZ a program " + std::to_string(i));
    dir.Write("tree/DIRTY/EICAR.COM", test::kEicarFile);
    dir.Write("tree/PACKED.LZH", test::LzhFixture());
    dir.Write("packed/FX.LZH", test::LzhFixture());
    tree = (dir.path() / "tree").string();
  }

  test::TempDir dir;
  std::string tree;
};

// "N files, M containers, R files/s, m:ss  PLACE", one a line.
const std::regex kProgressLine(R"(\d+ files, \d+ containers, \d+ files/s, \d+:\d\d(  .+)?)");

TEST_F(ProgressTest, StandardErrorInAPipeGetsLinesOnlyWhenAsked) {
  const test::ProcessResult plain = test::RunProcess({kTorvain, "--format=lines", tree});
  ASSERT_EQ(plain.exitCode, 1) << plain.err;
  ASSERT_NE(plain.out.find("EICAR-Test @0x0 FOUND"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.err, "");

  struct Case {
    std::vector<std::string> options;
    bool lines;
  } cases[] = {
      {{"--format=lines"}, false},
      {{"--format=lines", "--no-progress"}, false},
      {{"--format=lines", "--progress"}, true},
      {{"--format=lines", "--progress", "--no-progress"}, false},
      {{"--no-progress", "--progress", "--format=lines"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kTorvain};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(tree);
    const test::ProcessResult r = test::RunProcess(argv);
    SCOPED_TRACE(::testing::PrintToString(c.options));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, plain.out) << "standard output is the same byte for byte";
    if (!c.lines) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    // A short run: the line the first file gives, nothing to take off.
    EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, kProgressLine)) << line;
      EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_EQ(r.err.rfind("1 files, ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("  " + tree), std::string::npos) << r.err;
  }
}

// An archive's members are counted, and shown where they are: in the archive.
TEST_F(ProgressTest, AContainerIsCountedAndNamedAsThePlace) {
  const std::string archive = (dir.path() / "packed" / "FX.LZH").string();
  const test::ProcessResult r =
      test::RunProcess({kTorvain, "--infected", "--progress", (dir.path() / "packed").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, archive + "/EICAR.COM: EICAR-Test @0x0 FOUND\n");
  EXPECT_EQ(r.err, "1 files, 1 containers, 1 files/s, 0:00  " + archive + "\n");
}

TEST_F(ProgressTest, TheDosScreenIsTheSameWithTheOption) {
  const test::ProcessResult plain = test::RunProcess({kTorvain, tree});
  const test::ProcessResult asked = test::RunProcess({kTorvain, "--progress", tree});
  EXPECT_EQ(asked.exitCode, plain.exitCode);
  EXPECT_EQ(asked.out, plain.out);
  EXPECT_EQ(asked.err, plain.err);
}

// On a terminal (standard output and error the same one) the line is drawn
// with "\r" and erase-to-end, and every line drawn is taken off again before
// any other byte reaches the terminal: the records stand on lines of their
// own and the screen ends without progress text.
TEST_F(ProgressTest, OnATerminalTheLineIsTakenOffBeforeEveryOtherByte) {
  const test::PtyResult r =
      test::RunInPty({kTorvain, "--format=lines", tree}, {}, {}, /*timeoutSeconds=*/30);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  const std::string& out = r.output;
  EXPECT_NE(out.find("EICAR-Test @0x0 FOUND"), std::string::npos) << out;
  EXPECT_NE(out.find("PACKED.LZH/EICAR.COM: EICAR-Test @0x0 FOUND"), std::string::npos) << out;
  size_t draws = 0;
  for (size_t at = out.find("\x1b[K"); at != std::string::npos; at = out.find("\x1b[K", at + 1)) {
    if (at > 0 && out[at - 1] == '\r') continue;  // the line taken off
    ++draws;
    // A line drawn: the next byte starts another draw or takes it off.
    ASSERT_LT(at + 3, out.size()) << "the last line drawn was left on the screen";
    EXPECT_EQ(out[at + 3], '\r') << out.substr(at, 40);
  }
  EXPECT_GE(draws, 1u) << out;
  const size_t last = out.rfind("files/s");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(out.find("\r\x1b[K", last), std::string::npos);
  // Taken off the terminal, the rest is the records as a pipe gets them.
  std::string shown = std::regex_replace(out, std::regex("\r[^\r\n]*\x1b\\[K"), "");
  shown = std::regex_replace(shown, std::regex("\r\n"), "\n");
  EXPECT_EQ(shown, test::RunProcess({kTorvain, "--format=lines", tree}).out);
}

}  // namespace
}  // namespace qmx
