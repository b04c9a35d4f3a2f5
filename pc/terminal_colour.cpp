/*
 * Decides whether a terminal gets colour, ruling out a set NO_COLOR, an unset or "dumb" TERM and
 * known monochrome names, and how many colours the renderer draws with.
 */
#include "pc/terminal_colour.h"

#include <cstdlib>
#include <string_view>

namespace qmx::pc {

bool TerminalHasColours(const char* term, const char* noColor) {
  if (noColor && *noColor) return false;
  if (!term || !*term) return false;
  const std::string_view t = term;
  if (t == "dumb") return false;
  // Terminal names that say so (vt100, vt220, "-mono", "-m") have no colours.
  if (t.find("mono") != std::string_view::npos) return false;
  if (t.size() > 2 && t.substr(t.size() - 2) == "-m") return false;
  return t != "vt100" && t != "vt102" && t != "vt220" && t != "vt52";
}

bool TerminalHasColours() {
  return TerminalHasColours(std::getenv("TERM"), std::getenv("NO_COLOR"));
}

int ColoursToDraw(int colours, int pairs) {
  // Sixteen colours need 256 pairs, so every foreground and background combination can have one;
  // e.g. 256 colours with 64 pairs gives 8.
  if (colours >= 16 && pairs >= 256) return 16;
  if (colours >= 8 && pairs >= 64) return 8;
  return 0;
}

}  // namespace qmx::pc
