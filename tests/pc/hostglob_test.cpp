// Patterns that leave host paths out of a scan: matched whole or against the
// last name, and against the folders above a file from a given place on.
#include "pc/hostglob.h"

#include <gtest/gtest.h>

#include <string>

namespace qmx::pc {
namespace {

TEST(HostGlobTest, PatternsMatchTheWholePathOrItsLastName) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.txt", "/c/docs/read.txt", true},     // '*' runs over slashes
      {"read.txt", "/c/docs/read.txt", true},  // the last name alone
      {"docs", "/c/docs/read.txt", false},     // a folder above is not the file
      {"/c/*/read.txt", "/c/docs/read.txt", true},
      {"[rR]ead.TXT", "/c/docs/Read.TXT", true},
      {"*.TXT", "/c/docs/read.txt", false},  // case as the host has it
      {"?", "/c/a", true},
      {"", "/c/a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostGlobMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(HostGlobTest, FoldersAboveAreTriedFromTheGivenPlaceOn) {
  const std::string path = "/c/z.zip/old/x.com";
  EXPECT_TRUE(HostGlobMatchesAbove("old", path, 9));
  EXPECT_FALSE(HostGlobMatchesAbove("c", path, 9)) << "folders before the place are not tried";
  EXPECT_TRUE(HostGlobMatchesAbove("c", path, 0));
  EXPECT_FALSE(HostGlobMatchesAbove("x.com", path, 0)) << "the file itself is not a folder";
}

}  // namespace
}  // namespace qmx::pc
