// Runs a program on a pseudo-terminal, as a person at a terminal would, and
// answers its prompts: for the tests of what only happens on a terminal.
#pragma once

#include <string>
#include <vector>

namespace qmx::test {

struct PtyStep {
  std::string waitFor;  // output to wait for (empty: none)
  std::string send;     // then these bytes are typed
};

struct PtyResult {
  std::string output;  // everything the program wrote to the terminal
  int exitCode = -1;   // -1 when it did not end on its own (it is then killed)
  bool timedOut = false;
};

// env entries ("NAME=value") are added to the environment; TERM is xterm unless given.
PtyResult RunInPty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps,
                   const std::vector<std::string>& env = {}, int timeoutSeconds = 20,
                   const std::string& workingDirectory = "");

}  // namespace qmx::test
