/*
 * Provides the screen snapshots, the scripted keyboard, the tick clock and the rig that joins them
 * to a full-screen PC. ScreenRig builds the fakes and keeps plain pointers to them before the
 * machine takes ownership. It wires the keyboard to the screen through a pointer reference that is
 * filled only once the FullScreenPc exists. At each key wait the keyboard photographs the screen,
 * runs onWait, then hands out a scripted key or throws NoKeyLeft, which Run catches.
 */
#include "screen_rig.h"

#include <gtest/gtest.h>

#include "pc/host.h"

namespace qmx::test {

std::string ScreenShot::Text(int column, int row, int length) const {
  std::string text;
  // Text stops at column 80: Text(75, 1, 10) gives the 6 characters of columns 75 to 80.
  for (int c = column; c < column + length && c <= 80; ++c)
    text += static_cast<char>(At(c, row).character);
  return text;
}

std::string ScreenShot::Row(int row) const {
  std::string text = Text(1, row, 80);
  // On an all-blank row, find_last_not_of returns npos, npos + 1 is 0, and the row becomes empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string ScreenShot::Dump() const {
  std::string text;
  for (int r = 1; r <= 25; ++r)
    text += Text(1, r, 80) + "|\n";
  return text;
}

ScreenShot TakeShot(const pc::TextScreen& screen) {
  ScreenShot shot;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      shot.cells[size_t(r - 1) * 80 + size_t(c - 1)] = screen.At(r, c);
  shot.cursorRow = screen.CursorRow();
  shot.cursorColumn = screen.CursorColumn();
  shot.cursorShape = screen.CursorShape();
  shot.blink = screen.Blink();
  shot.mode = screen.Mode();
  return shot;
}

uint16_t ScreenKeyboard::ReadKey() {
  // Type-ahead keys are served without a shot and do not count as a wait.
  if (!typeAhead.empty()) {
    const uint16_t k = typeAhead.front();
    typeAhead.pop_front();
    return k;
  }
  // screen_ refers to the rig's screenForKeyboard, which is null until the rig's constructor
  // finishes.
  if (screen_) shots.push_back(TakeShot(*screen_));
  if (onWait) onWait();
  if (script.empty()) {
    ADD_FAILURE() << "the program waited for a key that the test did not script (wait "
                  << shots.size() << ")\n"
                  << (shots.empty() ? std::string() : shots.back().Dump());
    // The throw unwinds the program under test back to ScreenRig::Run.
    throw NoKeyLeft{};
  }
  const uint16_t k = script.front();
  script.pop_front();
  return k;
}

void ScreenKeyboard::Type(std::string_view chars) {
  for (char c : chars) {
    if (c == '\b') {
      script.push_back(pc::key::Backspace);
      continue;
    }
    // Each character is decoded alone, never together with its neighbours.
    for (uint16_t k : pc::DecodeTerminalKeys(std::string(1, c)))
      script.push_back(k);
  }
}

int TickClock::Waited() const {
  int total = 0;
  for (int d : delays)
    total += d;
  return total;
}

ScreenRig::ScreenRig(const pc::PcSettings& settings, std::unique_ptr<pc::BiosDisks> disks,
                     pc::Environment environment) {
  auto con = std::make_unique<FakeConsole>();
  // The keyboard holds a reference to screenForKeyboard, which is still null here and is set once
  // pc exists.
  auto kb = std::make_unique<ScreenKeyboard>(screenForKeyboard);
  auto sp = std::make_unique<RecordingSpeaker>();
  auto cl = std::make_unique<TickClock>();
  // Plain pointers are taken before the moves below hand ownership to the machine.
  console = con.get();
  keyboard = kb.get();
  speaker = sp.get();
  clock = cl.get();
  pc::ApplyPcSettings(settings, environment);
  machine = std::make_unique<pc::Machine>(
      std::move(con), std::move(kb), std::move(sp), std::move(cl),
      disks ? std::move(disks) : std::make_unique<pc::NoBiosDisks>(), std::move(environment));
  pc::MachineConfig config;
  // Drive C is a fixed disk backed by the folder "c" in the rig's temporary directory.
  config.drives.push_back({'C', dir.MakeDir("c").string(), pc::DriveKind::Fixed, -1});
  std::string error;
  // A config error fails the test, but construction goes on.
  if (!machine->ApplyConfig(config, error)) ADD_FAILURE() << error;
  pc = std::make_unique<pc::FullScreenPc>(*machine, settings);
  screenForKeyboard = &pc->screen;
  // The view records urgent presents, which Pauses returns.
  pc->screen.SetView(&view);
}

bool ScreenRig::Run(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const ScreenKeyboard::NoKeyLeft&) {
    return false;
  }
}

}  // namespace qmx::test
