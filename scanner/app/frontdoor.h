// What a Linux user asks of any program before using it: --help (the long
// options, one line each) and --version. The DOS switches keep their own
// usage text (-H, -?) and exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qmx::scan {

// The help text of the Linux options.
std::string LinuxHelp();
// Name, version, build date and the built-in signature records.
std::string VersionText();
// When an argument is --help or --version, prints its text to `out` and
// gives 0 (the exit code); -1 when neither is asked for.
int AnswerFrontDoor(const std::vector<std::string>& args, std::FILE* out);

}  // namespace qmx::scan
