// A full-screen PC for in-process tests of the repair program and its
// windows: the machine from fakes, the text screen with its video BIOS and
// XMS driver. The keyboard takes a snapshot of the screen at every key wait,
// so a test compares video memory (characters and attributes) at each wait;
// a wait with no scripted key left fails the test and ends the run.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes.h"
#include "pc/fullscreen.h"

namespace qmx::test {

// The screen as it stood at one key wait.
struct ScreenShot {
  std::array<pc::Cell, 2000> cells{};
  int cursorRow = 1, cursorColumn = 1;
  uint16_t cursorShape = 0;
  bool blink = true;
  int mode = 3;

  pc::Cell At(int column, int row) const {
    return cells[size_t(row - 1) * 80 + size_t(column - 1)];
  }
  // `length` characters from column, row.
  std::string Text(int column, int row, int length) const;
  // The characters of a row, trailing blanks cut.
  std::string Row(int row) const;
  // The whole screen as text, for failure messages.
  std::string Dump() const;
};

ScreenShot TakeShot(const pc::TextScreen& screen);

// Keys pressed when the program waits for one, one per wait. `typeAhead`
// holds keys already waiting in the BIOS buffer (seen by KeyWaiting, removed
// by a flush).
class ScreenKeyboard : public pc::Keyboard {
 public:
  struct NoKeyLeft {};

  explicit ScreenKeyboard(const pc::TextScreen*& screen) : screen_(screen) {}
  bool KeyWaiting() override { return !typeAhead.empty(); }
  uint16_t ReadKey() override;
  bool Interactive() const override { return true; }

  // Keys as a terminal sends them: "\r" Enter, "\x1b" Escape, "\b" Backspace,
  // letters and digits with their scan codes.
  void Type(std::string_view chars);
  void Press(uint16_t key) { script.push_back(key); }
  void PressAll(std::initializer_list<uint16_t> keys) { script.insert(script.end(), keys); }

  std::deque<uint16_t> script;
  std::deque<uint16_t> typeAhead;
  std::vector<ScreenShot> shots;  // one per wait
  std::function<void()> onWait;   // called at every wait, after its shot

 private:
  const pc::TextScreen*& screen_;
};

// Photographs the screen whenever the program brings it up to date before
// a pause (an urgent present that is not a key wait of the test keyboard).
class ShotView : public pc::ScreenView {
 public:
  void Show(const pc::TextScreen& screen, bool urgent) override {
    if (urgent) shots.push_back(TakeShot(screen));
  }
  void Bell() override {}
  std::vector<ScreenShot> shots;
};

// A clock whose waits move the BIOS tick count on, as time would.
class TickClock : public pc::Clock {
 public:
  pc::DosDateTime Now() const override { return {}; }
  uint32_t Ticks() const override { return ticks; }
  void Delay(int ms) override {
    delays.push_back(ms);
    ticks += static_cast<uint32_t>((int64_t(ms) * 182 + 9999) / 10000);
  }
  // `onDelay` runs as the wait begins (a test presses a key there); a wait
  // that `stop` then ends takes no time at all.
  bool DelayUnless(int ms, const std::function<bool()>& stop) override {
    if (onDelay) onDelay();
    if (stop()) return true;
    Delay(ms);
    return false;
  }
  uint32_t ticks = 0x1234;
  std::vector<int> delays;
  std::function<void()> onDelay;
  int Waited() const;
};

struct ScreenRig {
  explicit ScreenRig(const pc::PcSettings& settings = {},
                     std::unique_ptr<pc::BiosDisks> disks = nullptr,
                     pc::Environment environment = {});

  // Runs `work`; false when it waited for a key the script did not hold (the
  // test has then failed).
  bool Run(const std::function<void()>& work);
  // The screen now.
  ScreenShot Now() const { return TakeShot(pc->screen); }
  const ScreenShot& Shot(size_t wait) const { return keyboard->shots.at(wait); }
  // The screen at each pause.
  const std::vector<ScreenShot>& Pauses() const { return view.shots; }

  TempDir dir;
  const pc::TextScreen* screenForKeyboard = nullptr;
  std::unique_ptr<pc::Machine> machine;
  ScreenKeyboard* keyboard = nullptr;
  RecordingSpeaker* speaker = nullptr;
  TickClock* clock = nullptr;
  FakeConsole* console = nullptr;
  std::unique_ptr<pc::FullScreenPc> pc;
  ShotView view;
};

}  // namespace qmx::test
