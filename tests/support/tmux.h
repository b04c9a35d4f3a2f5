// Runs a program in a terminal of a given size, as a person at a terminal
// sees it: a tmux server of the test's own, whose screen the test reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qmx::test {

class TmuxTerminal {
 public:
  // Starts `argv` in `workingDirectory` in a columns x rows window, with
  // standard input from /dev/null when `noInput` (standard output is the
  // terminal either way). Started() is false when tmux is not installed.
  TmuxTerminal(const std::vector<std::string>& argv, int columns, int rows,
               const std::filesystem::path& workingDirectory, bool noInput);
  ~TmuxTerminal();
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  bool Started() const { return started_; }
  // Waits until the program has ended; false when `seconds` passed first.
  bool WaitForExit(double seconds);
  // The screen, one string per line, trailing blanks cut. `joined`: a line
  // the terminal wrapped comes as one string, as the program wrote it.
  std::vector<std::string> Lines(bool joined);

 private:
  std::string Tmux(const std::vector<std::string>& args);

  std::string socket_;
  std::filesystem::path config_;
  bool started_ = false;
};

}  // namespace qmx::test
