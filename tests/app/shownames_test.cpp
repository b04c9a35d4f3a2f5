/*
 * Checks, case by case, that ShownText and ShownName show control bytes and some bytes above ASCII
 * as their hex value in angle brackets, while they keep printable ASCII and well-formed multibyte
 * letters; the only case where the two differ is the backslash, which only ShownName shows as
 * <5C>.
 */
#include "scanner/app/shownames.h"

#include <gtest/gtest.h>

namespace qmx::scan {
namespace {

TEST(ShownNamesTest, ControlBytesAreShownAsTheirValues) {
  // Each case holds the raw input, the expected ShownText result and the expected ShownName
  // result.
  struct Case {
    std::string in, text, name;
  } cases[] = {
      {"PROG.COM", "PROG.COM", "PROG.COM"},
      {"C:\\DOS\\X.COM", "C:\\DOS\\X.COM", "C:<5C>DOS<5C>X.COM"},
      {"a\x1b[31mb", "a<1B>[31mb", "a<1B>[31mb"},
      {"t\x1b]0;title\x07", "t<1B>]0;title<07>", "t<1B>]0;title<07>"},
      {std::string("n\0l", 3), "n<00>l", "n<00>l"},
      {"cr\rlf\nbs\bdel\x7f", "cr<0D>lf<0A>bs<08>del<7F>", "cr<0D>lf<0A>bs<08>del<7F>"},
      {"c1\xc2\x85\xc2\x9b\xc2\x9f", "c1<C2><85><C2><9B><C2><9F>", "c1<C2><85><C2><9B><C2><9F>"},
      {"raw\x9b\x80", "raw<9B><80>", "raw<9B><80>"},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x92\xbe",
       "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x92\xbe",
       "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x92\xbe"},  // letters beyond ASCII stay
      {"cp437\x82\xff\xfe", "cp437<82>\xff\xfe", "cp437<82>\xff\xfe"},
      {"cut\xc2", "cut\xc2", "cut\xc2"},
  };
  for (const Case& c : cases) {
    // The raw input follows each check, so a failure shows which case broke.
    EXPECT_EQ(ShownText(c.in), c.text) << c.in;
    EXPECT_EQ(ShownName(c.in), c.name) << c.in;
  }
}

}  // namespace
}  // namespace qmx::scan
