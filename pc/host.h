// Host back ends of the PC services: the terminal (or plain output), the
// terminal's keyboard, its bell, and the real clock.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"

namespace qmx::pc {

// The scanner's screen on standard output. On a terminal: cleared screen, a
// scroll region for the text window, colours as SGR sequences (unless NO_COLOR
// is set or the terminal has none). Otherwise: plain lines, no control
// sequences, "\r\n" written as "\n" and a line that is returned to with "\r"
// ended with a line break, so each line of a log stays whole.
class HostConsole : public Console {
 public:
  HostConsole(std::FILE* out, bool screen, bool colour, int rows, int columns);
  ~HostConsole() override;

  void Write(std::string_view text) override;
  void SetAttribute(uint8_t attribute) override;
  uint8_t Attribute() const override { return attribute_; }
  void ClearScreen() override;
  void SetWindow(int top, int bottom) override;
  void ClearWindow() override;
  void ClearToEndOfLine() override;
  void GetCursor(int& row, int& column) const override;
  void SetCursor(int row, int column) override;
  int VideoMode() const override { return colour_ ? 3 : 7; }
  bool IsScreen() const override { return screen_; }
  void Flush() override;
  void WriteStandardOutput(std::string_view text) override;

  void Bell();
  // Puts the terminal back as the shell had it (scroll region, colours).
  void Restore();

 private:
  void Emit(std::string_view bytes);
  void WritePlain(std::string_view text);
  void WriteScreen(std::string_view text);
  // Carries out a "\r" that was not followed by "\n": back to the start of
  // the line, which the text that follows replaces.
  void ReturnToLineStart();
  // A control sequence: ESC [ and the formatted parameters.
  void Csi(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::FILE* out_;
  bool screen_;
  bool colour_;
  int rows_;
  int columns_;
  int top_ = 1;
  int row_ = 1;
  int column_ = 1;
  uint8_t attribute_ = 7;
  bool regionSet_ = false;
  int wrapRows_ = 0;  // rows the current line has wrapped onto
  bool returnPending_ = false;  // screen: a "\r" not yet carried out
  bool pendingReturn_ = false;  // plain mode: a "\r" not yet followed by "\n"
  int plainColumn_ = 0;
};

std::unique_ptr<HostConsole> MakeHostConsole();
std::unique_ptr<Keyboard> MakeHostKeyboard();
std::unique_ptr<Speaker> MakeHostSpeaker(HostConsole& console);
std::unique_ptr<Clock> MakeHostClock(bool realWaits);

// SIGTERM, SIGHUP and SIGQUIT put the terminal back (its modes, the scroll
// region, colours) before the program ends of them; set up by the console
// when the output is a terminal and by the keyboard when the input is.
void RestoreTerminalOnSignals();

// Decodes bytes read from a terminal into BIOS key words; a lone ESC is the
// Escape key. Exposed for tests.
std::vector<uint16_t> DecodeTerminalKeys(std::string_view bytes);

}  // namespace qmx::pc
