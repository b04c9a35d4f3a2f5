/*
 * Answers --help and --version the same way for every program, using the texts each program
 * supplies.
 */
#include "pc/frontdoor.h"

#include "pc/version.h"

namespace qmx::pc {

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " QMX_VERSION " (built " QMX_BUILD_DATE ")\n";
}

int AnswerFrontDoor(const std::vector<std::string>& args, const FrontDoorTexts& texts,
                    std::FILE* out) {
  for (size_t i = 1; i < args.size(); ++i) {
    // Without a help text, --help is left to the program's own option parsing.
    const bool help = texts.help && args[i] == "--help";
    if (help || args[i] == "--version") {
      const std::string text = help ? texts.help() : texts.version();
      std::fwrite(text.data(), 1, text.size(), out);
      return std::fflush(out) == 0 ? 0 : 1;
    }
  }
  return -1;
}

}  // namespace qmx::pc
