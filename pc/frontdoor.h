// What a Linux user asks of any program before using it: --help and
// --version. Each program has its own help text and says what is built into
// it; recognising the two words and answering them is the same for all.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::pc {

// "PROGRAM VERSION (built DATE)\n", the first line of every --version.
std::string VersionLine(std::string_view program);

// A program's answers. Without a help text only --version is answered here
// (the program reads --help with its other options).
struct FrontDoorTexts {
  std::string (*help)() = nullptr;
  std::string (*version)() = nullptr;
};

// When an argument after the program's name (args[0]) is --help or
// --version, prints the first one's text to `out` and gives the exit code:
// 0, or 1 when the text could not be written. -1 when neither is asked for.
int AnswerFrontDoor(const std::vector<std::string>& args, const FrontDoorTexts& texts,
                    std::FILE* out);

}  // namespace qmx::pc
