// The text screen on a terminal, full-screen (ncurses): the alternate screen,
// code page 437 shown as Unicode, the 16 colours (bright backgrounds when
// blinking is off), monochrome modes as reverse and bold. Only cells that
// changed since the last update are sent, and an update that is not urgent
// is skipped when the last one was less than 1/30 s ago, so a program that
// rewrites a counter millions of times writes the terminal some 30 times a
// second. The terminal's keys come in as BIOS key words.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <span>
#include <string>

#include "pc/keyboard.h"
#include "pc/screen.h"
#include "pc/speaker.h"

namespace qmx::pc {

// Rows and columns of the terminal on standard output; false when standard
// input or output is not a terminal.
bool TerminalSize(int& rows, int& columns);

// The terminal is taken over when the program acquires the screen (checked
// first: standard input and output must be a terminal of at least 80 x 25,
// else one line on standard error says why) and given back when it releases
// it, at exit, on SIGTERM, SIGHUP and SIGQUIT, and on a crash (from the
// signal handler). A resize while running redraws; a terminal made smaller
// than 80 x 25 shows what fits and a line saying what it needs.
class TerminalScreen : public ScreenView {
 public:
  // `program` names the messages; `colour`: draw the colour modes in colour,
  // else every mode in the monochrome look.
  TerminalScreen(std::string program, bool colour);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  bool Acquire() override;
  void Release() override;
  void Show(const TextScreen& screen, bool urgent) override;
  void Bell() override;

  // Gives the terminal back as the shell had it (main screen, modes, cursor).
  void Close();
  // A line printed after the terminal is given back when a termination
  // signal (SIGTERM, SIGHUP, SIGQUIT) ends the program.
  void SetFarewell(const std::string& text);

 private:
  void Draw(const TextScreen& screen);
  short Pair(int foreground, int background);

  std::string program_;
  bool colour_;
  bool active_ = false;
  bool utf8_ = false;
  int colours_ = 0;  // 16, 8, or 0 for the monochrome look
  int rows_ = 0, columns_ = 0;
  void* terminal_ = nullptr;  // the curses SCREEN
  std::array<uint16_t, kScreenRows * kScreenColumns> shown_{};
  bool forceAll_ = true;
  bool shownColour_ = false;
  bool shownBlink_ = true;
  std::array<bool, 256> pairsReady_{};
  std::chrono::steady_clock::time_point lastDraw_{};
};

// The terminal's keyboard for a full-screen program: bytes decoded into BIOS
// key words (a lone ESC is the Escape key once no more bytes follow within a
// short delay). The screen is brought up to date before every wait, and a
// resize of the terminal redraws it while waiting. Ctrl-C sets the break flag
// (see InstallBreakSignal). When the terminal goes away `lost` is called
// (it should end the program). Without a terminal on standard input no key
// is ever waiting and a key wait returns 0 at once.
class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(std::function<void()> lost);
  // The screen brought up to date before waits.
  void Attach(TextScreen& screen) { screen_ = &screen; }

  bool KeyWaiting() override;
  uint16_t ReadKey() override;
  bool Interactive() const override { return terminal_; }

 private:
  bool Fill(int timeoutMs, std::deque<uint16_t>& into);
  void Lost();

  void Present(bool urgent) {
    if (screen_) screen_->Present(urgent);
  }

  TextScreen* screen_ = nullptr;
  std::function<void()> lost_;
  bool terminal_;
  // Keys that arrived while the program was busy: the BIOS buffer, which a
  // flush empties.
  std::deque<uint16_t> queue_;
  // The rest of the read that ended the last wait: keys typed, pasted or sent
  // by a script together. They reach the program one per read as if typed
  // just as it asked, so a flush before each read does not drop them (on
  // DOS such keys would have come one by one, each after the last was taken).
  std::deque<uint16_t> typed_;
};

// The terminal's bell, once per sound.
class TerminalSpeaker : public Speaker {
 public:
  explicit TerminalSpeaker(TerminalScreen& terminal) : terminal_(terminal) {}
  void Sound(std::span<const Tone> tones) override {
    if (!tones.empty()) terminal_.Bell();
  }

 private:
  TerminalScreen& terminal_;
};

}  // namespace qmx::pc
