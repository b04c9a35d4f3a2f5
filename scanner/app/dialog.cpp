/*
 * Carries out the scanner's talk with the person at the keyboard on the emulated machine's
 * console, keyboard, speaker and break flag. Messages go to the console, and a problem also goes
 * to standard error when script output is on. Key waits and the Y/N question drop earlier
 * keystrokes first. The beeps only sound when the caller's beep setting allows them. StopRequested
 * is polled between units of work and always takes a waiting key.
 */
#include "scanner/app/dialog.h"

#include <cstdio>
#include <string>

#include "common/doshelp.h"
#include "scanner/app/settings.h"

namespace qmx::scan {

uint16_t WaitForKey(pc::Machine& machine, std::string_view prompt, bool dropTypeAhead) {
  // Dropping earlier keys first means a key struck before the prompt cannot end the wait.
  if (dropTypeAhead) common::FlushKeyboard(machine.keyboard());
  machine.console().Write(prompt);
  // Flushing before the blocking read makes sure the prompt is on the screen while the program
  // waits.
  machine.console().Flush();
  return machine.keyboard().ReadKey();
}

void ShowMessage(Scanner& scanner, std::string_view text, bool wait) {
  pc::Console& console = scanner.pc.console();
  console.Write("\r\n ");
  console.Write(text);
  console.Write("\r\n");
  if (wait) WaitForKey(scanner.pc, kPressAKeyLine);
}

void TellProblem(Scanner& scanner, std::string_view text, std::string_view scriptText) {
  ShowMessage(scanner, text, false);
  // The screen line is always written; standard error gets the line too only when script output is
  // on, because then it may be all a script watches.
  if (!scanner.output.Scripted()) return;
  SayOnStandardError(scanner, scriptText.empty() ? text : scriptText);
}

void SayOnStandardError(Scanner& scanner, std::string_view text) {
  // The progress line is erased first, so the message starts on a clean line and does not run into
  // it.
  scanner.progress.Erase();
  std::fprintf(stderr, "torvain: %.*s\n", static_cast<int>(text.size()), text.data());
}

void PauseIfEnabled(Scanner& scanner) {
  if (scanner.settings.pause) WaitForKey(scanner.pc, kPressAKeyLine);
}

void AlarmBeep(pc::Machine& machine, bool beep) {
  if (!beep) return;
  static constexpr pc::Tone kAlarm[] = {{1760, 10}, {1760, 10}, {1760, 10}};
  machine.speaker().Sound(kAlarm);
}

void LowBeep(pc::Machine& machine, bool beep) {
  if (!beep) return;
  static constexpr pc::Tone kLow[] = {{1000, 100}, {650, 50}};
  machine.speaker().Sound(kLow);
}

bool GetYesNo(pc::Machine& machine, bool beep) {
  pc::Console& console = machine.console();
  pc::Keyboard& keyboard = machine.keyboard();
  for (;;) {
    // Each round drops earlier keys again, so a burst of wrong keys is not taken as a string of
    // answers.
    common::FlushKeyboard(keyboard);
    // Nobody can answer (no terminal on standard input): the answer that
    // changes nothing.
    if (!keyboard.Interactive()) return false;
    int row = 0, column = 0;
    console.GetCursor(row, column);
    console.Flush();
    const char c = static_cast<char>(keyboard.ReadKey() & 0xFF);
    // This is checked again after the read, because input can stop being interactive while the
    // program waits, and the key read then is not an answer.
    if (!keyboard.Interactive()) return false;
    const bool printable = static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    // A control key is echoed as a blank, so the cursor still moves one cell and the wipe below
    // lands on it.
    console.Write(std::string(1, printable ? c : ' '));
    if (c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n') return false;
    LowBeep(machine, beep);
    // For example, 'x' is echoed at the saved cell, the low beep sounds, a blank covers it and the
    // cursor goes back, so the next key lands in the same cell.
    console.SetCursor(row, column);
    console.Write(" ");
    console.SetCursor(row, column);
  }
}

bool StopRequested(pc::Machine& machine, bool allowBreak) {
  // The key is read before allowBreak is looked at, so a waiting key is used up even when stopping
  // is not allowed.
  const uint16_t key = common::ReadKeyIfAny(machine.keyboard());
  if (!allowBreak) return false;
  if (machine.breakFlag().Requested()) {
    // Clearing the flag makes one Ctrl-Break give one stop, not a stop at every later poll.
    machine.breakFlag().Set(false);
    return true;
  }
  return (key & 0xFF) == 0x1B;
}

}  // namespace qmx::scan
