// One terminal, one answer: whether the scanner's console and the repair
// program's full screen draw in colour.
#include "pc/terminal_colour.h"

#include <gtest/gtest.h>

namespace qmx::pc {
namespace {

TEST(TerminalColourTest, TheTerminalsNameAndNoColorDecide) {
  const struct {
    const char* term;
    const char* noColor;  // null: not set
    bool colours;
  } cases[] = {
      {"xterm", nullptr, true},
      {"xterm-256color", nullptr, true},
      {"screen", nullptr, true},
      {"linux", nullptr, true},
      {"vt320", nullptr, true},  // not one of the named terminals without colours
      {"xterm", "", true},       // NO_COLOR set but empty asks for nothing
      {"xterm", "1", false},     // any other value turns colours off
      {"xterm-256color", "no", false},
      {nullptr, nullptr, false},  // no terminal named
      {"", nullptr, false},
      {"dumb", nullptr, false},
      {"vt52", nullptr, false},
      {"vt100", nullptr, false},
      {"vt102", nullptr, false},
      {"vt220", nullptr, false},
      {"xterm-mono", nullptr, false},
      {"monochrome", nullptr, false},
      {"hp2621-m", nullptr, false},  // the "-m" ending names a monochrome entry
      {"-m", nullptr, true},         // too short to be a name with that ending
      {"vt100-am", nullptr, true},   // "-am" is not "-m"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalHasColours(c.term, c.noColor), c.colours)
        << "TERM=" << (c.term ? c.term : "(unset)")
        << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
  }
}

TEST(TerminalColourTest, TheEntrysCountsGiveTheColoursDrawn) {
  // clang-format off
  const struct {
    int colours, pairs, drawn;
  } cases[] = {
      {256, 65536, 16},
      {16, 256, 16},
      {16, 255, 8},  // too few pairs for every foreground on every background
      {15, 256, 8},
      {88, 64, 8},
      {8, 64, 8},
      {8, 63, 0},
      {2, 4, 0},
      {0, 0, 0},
      {-1, -1, 0},  // no colours in the entry at all
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(ColoursToDraw(c.colours, c.pairs), c.drawn)
        << c.colours << " colours, " << c.pairs << " pairs";
  }
}

}  // namespace
}  // namespace qmx::pc
