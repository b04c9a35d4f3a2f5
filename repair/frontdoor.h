// --help and --version of the repair program, for a Linux user; -H and -?
// keep the DOS program's usage screen. pc::AnswerFrontDoor answers with these.
#pragma once

#include <string>

namespace qmx::repair {

std::string LinuxHelp();
// Name, version, build date and the boot sector images built into the program.
std::string VersionText();

}  // namespace qmx::repair
