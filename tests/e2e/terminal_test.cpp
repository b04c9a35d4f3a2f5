// The scanner on a real terminal: tmux at 80 columns, as a person sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/fakes.h"
#include "support/programs.h"
#include "support/tmux.h"

namespace qmx {
namespace {

const std::string kTorvain = QMX_TORVAIN;

// Makes C:\...\<stem>...<ext> with a DOS path of exactly `length` characters
// below `root` (mounted as C:) and gives that DOS path.
std::string MakeFile(const test::TempDir& dir, char tag, size_t length, const std::string& bytes) {
  std::string dos = "C:\\";
  std::string host;
  while (dos.size() + 100 + 12 < length) {
    const std::string component = std::string(1, tag) + std::string(99, 'D');
    dos += component + "\\";
    host += component + "/";
  }
  const std::string name = std::string(1, tag) + std::string(length - dos.size() - 5, 'N') + ".COM";
  dos += name;
  dir.Write("tree/" + host + name, bytes);
  return dos;
}

// Lines longer than the screen, result lines written over clean ones of
// other lengths: every line left on the screen is whole, and what was written
// over leaves nothing behind.
TEST(TerminalTest, ResultLinesOfPathsFrom40To300CharactersStayReadable) {
  test::TempDir dir;
  std::set<std::string> infected, clean;
  char tag = 'A';
  for (size_t length : {40, 70, 79, 80, 81, 120, 160, 230, 300}) {
    // Beside each infected file a clean one with a longer name and one with a
    // short name, so that lines of every length are written over each other.
    infected.insert(MakeFile(dir, tag, length, test::kEicarFile));
    clean.insert(MakeFile(dir, tag, length + 37, test::kHelloProgram));
    clean.insert(MakeFile(dir, tag, std::max<size_t>(length - 25, 20), test::kHelloProgram));
    ++tag;
  }
  test::TmuxTerminal terminal({kTorvain, "--drive", "C=" + (dir.path() / "tree").string(), "C:\\"},
                              80, 150, dir.path(), true);
  if (!terminal.Started()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_TRUE(terminal.WaitForExit(60));
  const std::vector<std::string> lines = terminal.Lines(true);
  std::string screen;
  for (const std::string& line : lines)
    screen += "  |" + line + "\n";

  std::set<std::string> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("C:\\") == std::string::npos && line.find("INFECTED") == std::string::npos)
      continue;
    // A line naming a file is one whole result line: the name, then its result.
    const size_t space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    std::string path = line.substr(1, space);
    path.erase(path.find_last_not_of(' ') + 1);
    const std::string result = line.substr(space + 1);
    if (result == "INFECTED") {
      EXPECT_TRUE(infected.count(path)) << "line: " << line << "\n" << screen;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1], "   EICAR-Test    found.") << screen;
    } else {
      EXPECT_EQ(result, "OK") << "line: " << line << "\n" << screen;
      EXPECT_TRUE(clean.count(path)) << "line: " << line << "\n" << screen;
    }
    EXPECT_EQ(line,
              " " + path + std::string(path.size() < 40 ? 40 - path.size() : 0, ' ') + " " + result)
        << screen;
    seen.insert(path);
  }
  for (const std::string& path : infected)
    EXPECT_TRUE(seen.count(path)) << path << " is not on the screen\n" << screen;
  EXPECT_NE(screen.find("Virus Count  = 9"), std::string::npos) << screen;
}

}  // namespace
}  // namespace qmx
