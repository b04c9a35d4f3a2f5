/*
 * Runs a program in a forked child whose standard input, output and error are three pipes. The
 * parent writes all of `input`, closes that pipe, then polls the two output pipes and appends what
 * each yields until both reach end of file or the deadline passes, when the child is killed.
 * ExecInChild does the child's part once the pipes sit on descriptors 0 to 2. The status is read
 * after the loop, and exitCode stays -1 unless the child exited normally before the deadline.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qmx::test {

void ExecInChild(const std::vector<std::string>& argv, const std::string& workingDirectory,
                 const std::vector<std::string>& env) {
  // Exit code 126 means the directory could not be entered; 127 means execv returned.
  if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
  for (const std::string& e : env)
    putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, so argv[0] must be a path to the file.
  execv(args[0], args.data());
  _exit(127);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                         const std::vector<std::string>& env, int timeoutSeconds,
                         const std::string& input) {
  ProcessResult result;
  int out[2], err[2], in[2];
  // When a pipe cannot be made, the result comes back empty with exitCode -1.
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Only descriptors 0 to 2 stay open in the child.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      close(fd);
    ExecInChild(argv, workingDirectory, env);
  }
  close(in[0]);
  // Without closing the parent's write ends, read would never return 0 and the loop would run
  // until the deadline.
  close(out[1]);
  close(err[1]);
  [[maybe_unused]] ssize_t w = write(in[1], input.data(), input.size());
  // Closing the pipe gives the child end of file on its standard input, at once when `input` is
  // empty.
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // The 200 ms poll timeout keeps the deadline checked even when the child is silent.
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is taken too, so that a closed pipe's read returns 0 and the pipe is retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace qmx::test
