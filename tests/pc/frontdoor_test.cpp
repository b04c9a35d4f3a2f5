// --help and --version, answered the same way for every program.
#include "pc/frontdoor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qmx::pc {
namespace {

// Fixed texts, so each case can compare the output byte for byte.
std::string Help() {
  return "the help\n";
}
std::string Version() {
  return "the version\n";
}

// What AnswerFrontDoor printed and gave.
struct Answer {
  int code;
  std::string out;
};

// Runs AnswerFrontDoor against a temporary file, then reads back what it wrote, so each case sees
// its own output and exit code without touching stdout.
Answer Ask(const std::vector<std::string>& args, const FrontDoorTexts& texts) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  Answer answer{AnswerFrontDoor(args, texts, out), {}};
  // After the writes the stream stands at its end; rewinding lets the loop read them from the
  // start.
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;)
    answer.out.push_back(static_cast<char>(c));
  std::fclose(out);
  return answer;
}

TEST(FrontDoorTest, TheFirstOfTheTwoWordsIsAnswered) {
  const FrontDoorTexts both{Help, Version};
  // With no help text, --help is not taken, so the program can answer it itself; the last two
  // cases rely on this.
  const FrontDoorTexts versionOnly{nullptr, Version};
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Each case borrows one of the two texts above, which outlive the array.
    const FrontDoorTexts& texts;
    int code;
    std::string out;
  } cases[] = {
      {"--help", {"prog", "--help"}, both, 0, "the help\n"},
      {"--version", {"prog", "--version"}, both, 0, "the version\n"},
      {"after other arguments", {"prog", "-P", "C:", "--version"}, both, 0, "the version\n"},
      {"the first of both", {"prog", "--version", "--help"}, both, 0, "the version\n"},
      {"the first of both, the other way", {"prog", "--help", "--version"}, both, 0, "the help\n"},
      {"neither", {"prog", "-H", "--helper", "-version"}, both, -1, ""},
      {"the program's name is no argument", {"--help"}, both, -1, ""},
      {"no arguments at all", {}, both, -1, ""},
      {"no help text: --help is left to the program", {"prog", "--help"}, versionOnly, -1, ""},
      {"no help text: --version still answered",
       {"prog", "--help", "--version"},
       versionOnly,
       0,
       "the version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = Ask(c.args, c.texts);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.out, c.out);
  }
}

TEST(FrontDoorTest, AnAnswerThatCannotBeWrittenEndsWithOne) {
  // Every write to /dev/full fails, so this case checks the exit code given when the answer cannot
  // be written. Hosts without it skip the test.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(AnswerFrontDoor({"prog", "--version"}, {Help, Version}, full), 1);
  std::fclose(full);
}

}  // namespace
}  // namespace qmx::pc
