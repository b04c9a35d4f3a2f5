// Runs a program on a pseudo-terminal, as a person at a terminal would, and
// answers its prompts: for the tests of what only happens on a terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qmx::test {

struct PtyStep {
  std::string waitFor;  // output to wait for (empty: none)
  std::string send;     // then these bytes are typed
  int signal = 0;       // or, when not 0, this signal is sent to the program
};

struct PtyResult {
  std::string output;  // everything the program wrote to the terminal
  // When the output arrived: seconds since the start, and the length of
  // `output` once that piece was added.
  std::vector<std::pair<double, size_t>> arrivals;
  int exitCode = -1;  // -1 when it did not end on its own (it is then killed)
  bool timedOut = false;
};

// env entries ("NAME=value") are added to the environment; TERM is xterm unless given.
PtyResult RunInPty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps,
                   const std::vector<std::string>& env = {}, int timeoutSeconds = 20,
                   const std::string& workingDirectory = "");

}  // namespace qmx::test
