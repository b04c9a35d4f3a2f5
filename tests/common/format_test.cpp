#include "common/format.h"

#include <gtest/gtest.h>

#include <string>

namespace qmx::common {
namespace {

// The known answers cover every amount of padding, the last digits of the
// alphabet and bytes that are no text at all.
TEST(Base64Test, KnownAnswers) {
  struct Case {
    std::string bytes;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF", 2), "+/8="},
      {std::string("lat\xE9n.com", 9), "bGF06W4uY29t"},
      {std::string("a\0\n\"", 4), "YQAKIg=="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Base64(c.bytes), c.encoded) << c.encoded;
}

}  // namespace
}  // namespace qmx::common
