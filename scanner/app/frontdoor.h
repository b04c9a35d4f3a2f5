// What a Linux user asks of any program before using it: --help (the long
// options, one line each) and --version. The DOS switches keep their own
// usage text (-H, -?) and exit code. pc::AnswerFrontDoor answers with these.
#pragma once

#include <string>

namespace qmx::scan {

// The help text of the Linux options.
std::string LinuxHelp();
// Name, version, build date and the built-in signature records.
std::string VersionText();

}  // namespace qmx::scan
