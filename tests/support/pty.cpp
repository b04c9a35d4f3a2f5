/*
 * Runs a program on a 25-row, 80-column pseudo-terminal and plays its steps in order. Each step
 * waits for its text to appear after the end of the previous match, then types bytes or sends a
 * signal. Output is read in pieces, and each piece is logged with its arrival time and the running
 * length. The loop ends when the terminal read fails, when a poll finds nothing after the child
 * has been reaped, or at the deadline, where the child is killed.
 */
#include "pty.h"

#include "process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qmx::test {

PtyResult RunInPty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps,
                   const std::vector<std::string>& env, int timeoutSeconds,
                   const std::string& workingDirectory) {
  PtyResult result;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return result;
  if (pid == 0) {
    // These are set before ExecInChild adds the `env` entries, so a given TERM or NO_COLOR
    // replaces them.
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    ExecInChild(argv, workingDirectory, env);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  size_t step = 0;
  size_t searchFrom = 0;
  bool exited = false;
  int status = 0;
  for (;;) {
    // Answer the next prompt as soon as it is on the screen.
    while (step < steps.size()) {
      // An empty waitFor matches at searchFrom at once, so that step fires right after the one
      // before.
      const size_t at = steps[step].waitFor.empty()
                            ? searchFrom
                            : result.output.find(steps[step].waitFor, searchFrom);
      if (at == std::string::npos) break;
      // Searching resumes past the match: a "Y/N" found at 100 moves searchFrom to 103, so a
      // repeated prompt must appear again.
      searchFrom = at + steps[step].waitFor.size();
      usleep(50 * 1000);  // let the program reach its read
      if (steps[step].signal != 0) {
        kill(pid, steps[step].signal);
      } else {
        [[maybe_unused]] ssize_t n =
            write(master, steps[step].send.data(), steps[step].send.size());
      }
      ++step;
    }
    struct pollfd p {
      master, POLLIN, 0
    };
    const int ready = poll(&p, 1, 100);
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<size_t>(n));
        result.arrivals.push_back(
            {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             result.output.size()});
        // Goes back to the step loop, so prompts in the new output are answered before the next
        // read.
        continue;
      }
      // A read that returns 0 or fails means the slave side is closed.
      if (n <= 0) break;  // the terminal closed: the program ended
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // The child is reaped, but output may still be buffered on the master.
      continue;  // drain what is left
    }
    // Nothing arrived within 100 ms after the exit, so the output is taken as complete.
    if (exited && ready == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
  }
  // A child that was killed or ended by a failed read is reaped here.
  if (!exited) waitpid(pid, &status, 0);
  close(master);
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace qmx::test
