// Whether a terminal is drawn in colour: one answer for both programs, from
// the terminal's name (TERM) and NO_COLOR, and for the full-screen renderer
// from what the terminal's entry counts.
#pragma once

namespace qmx::pc {

// False when NO_COLOR is set and not empty, when TERM is unset, empty or
// "dumb", or when it names a terminal without colours: vt52, vt100, vt102,
// vt220, a name with "mono" in it or one ending in "-m". `term` and `noColor`
// are the variables' values, null when unset.
bool TerminalHasColours(const char* term, const char* noColor);
// The same for this process's environment.
bool TerminalHasColours();

// The colours the full-screen renderer draws with on a terminal whose entry
// gives `colours` colours and `pairs` colour pairs: 16 (bright backgrounds
// as well), 8, or 0 for the monochrome look.
int ColoursToDraw(int colours, int pairs);

}  // namespace qmx::pc
