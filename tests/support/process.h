// Runs a program the way a script does: no terminal, standard input from
// /dev/null (or given bytes), standard output and error captured.
#pragma once

#include <string>
#include <vector>

namespace qmx::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when killed by a signal or the time ran out
  bool timedOut = false;
};

// In a child after fork: enters the directory, adds the environment entries
// and runs the program; never returns (exit 126 or 127 when that fails).
[[noreturn]] void ExecInChild(const std::vector<std::string>& argv,
                              const std::string& workingDirectory,
                              const std::vector<std::string>& env);

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& workingDirectory = "",
                         const std::vector<std::string>& env = {}, int timeoutSeconds = 60,
                         const std::string& input = "");

}  // namespace qmx::test
