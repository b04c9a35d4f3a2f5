#include "tmux.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "boot_fixtures.h"

namespace qmx::test {
namespace {

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

TmuxTerminal::TmuxTerminal(const std::vector<std::string>& argv, int columns, int rows,
                           const std::filesystem::path& workingDirectory, bool noInput) {
  static std::atomic<int> count{0};
  socket_ = "qmx-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  if (FindTool("tmux").empty()) return;
  // The pane stays after the program ends, so its last screen can be read.
  config_ = std::filesystem::temp_directory_path() / (socket_ + ".conf");
  std::ofstream(config_) << "set -g remain-on-exit on\nset -g history-limit 0\n";
  // The shell outlives the program by a moment, with the exit status passed
  // on: tmux can drop the last output of a pane whose process ends while the
  // terminal is still behind (a loaded machine), so the screen would end in
  // the middle of a line the program did write.
  std::string command = "cd " + ShellQuoted(workingDirectory.string()) + " && {";
  for (const std::string& word : argv)
    command += " " + ShellQuoted(word);
  if (noInput) command += " </dev/null";
  command += "; status=$?; sleep 0.5; exit $status; }";
  const ProcessResult r =
      RunTool("tmux", {"-L", socket_, "-f", config_.string(), "new-session", "-d", "-x",
                       std::to_string(columns), "-y", std::to_string(rows), command});
  started_ = r.exitCode == 0;
}

TmuxTerminal::~TmuxTerminal() {
  if (started_) Tmux({"kill-server"});
  std::error_code ec;
  if (!config_.empty()) std::filesystem::remove(config_, ec);
}

std::string TmuxTerminal::Tmux(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-L", socket_};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool("tmux", all).out;
}

bool TmuxTerminal::WaitForExit(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (started_ && std::chrono::steady_clock::now() < deadline) {
    if (Tmux({"display-message", "-p", "#{pane_dead}"}).starts_with("1")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> TmuxTerminal::Lines(bool joined) {
  std::vector<std::string> args{"capture-pane", "-p"};
  if (joined) args.push_back("-J");
  std::stringstream text(Tmux(args));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

}  // namespace qmx::test
