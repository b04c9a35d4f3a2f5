// Host back ends of the PC services: the terminal (or plain output), the
// terminal's keyboard, its bell, and the real clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"

namespace qmx::pc {

class HostTerminal;

// The scanner's screen on standard output. On a terminal: cleared screen, a
// scroll region for the text window, colours as SGR sequences (unless NO_COLOR
// is set or the terminal has none). Otherwise: plain lines, no control
// sequences, "\r\n" written as "\n" and a line that is returned to with "\r"
// ended with a line break, so each line of a log stays whole. The console's
// cells (80 x 25) are kept as on any console; the terminal may be larger or
// smaller, and shows the text as a terminal of its size does. Without
// colours (a pipe, a monochrome terminal) the console reports mode 7.
class HostConsole : public Console {
 public:
  HostConsole(std::FILE* out, bool screen, bool colour, int rows, int columns);
  ~HostConsole() override;

  void Bell();
  // Puts the terminal back as the shell had it (scroll region, colours).
  void Restore();

 private:
  std::unique_ptr<HostTerminal> terminal_;
};

std::unique_ptr<HostConsole> MakeHostConsole();
// A stream that takes every write and keeps nothing: the console of a run
// whose screen is not wanted (a script reads the records on standard output)
// writes to it. One stream for the whole process, opened at the first call.
std::FILE* NullOutput();
std::unique_ptr<Keyboard> MakeHostKeyboard();
std::unique_ptr<Speaker> MakeHostSpeaker(HostConsole& console);
std::unique_ptr<Clock> MakeHostClock(bool realWaits);
// Milliseconds of a clock that only goes forward (not the time of day, which
// may be set back): for telling how long something has taken.
uint64_t SteadyMilliseconds();
// Standard error is a terminal, where a line can be drawn again in place;
// standard output is one (then usually the same).
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// SIGTERM, SIGHUP and SIGQUIT put the terminal back (its modes, the scroll
// region, colours) before the program ends of them; set up by the console
// when the output is a terminal and by the keyboard when the input is.
void RestoreTerminalOnSignals();

// Decodes bytes read from a terminal into BIOS key words; a lone ESC is the
// Escape key. Exposed for tests.
std::vector<uint16_t> DecodeTerminalKeys(std::string_view bytes);

}  // namespace qmx::pc
