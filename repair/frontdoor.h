// --help and --version of the repair program, for a Linux user; -H and -?
// keep the DOS program's usage screen.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qmx::repair {

std::string LinuxHelp();
// Name, version, build date and the boot sector images built into the program.
std::string VersionText();
// When an argument is --help or --version, prints its text to `out` and
// gives 0 (the exit code); -1 when neither is asked for.
int AnswerFrontDoor(const std::vector<std::string>& args, std::FILE* out);

}  // namespace qmx::repair
