// The scanner's dialogue with the person at the keyboard, in one place: its
// messages, key waits, the Y/N question, its sounds, and the stop test
// between units of work. Without a person at the keyboard every wait returns
// at once and every question gets the answer that changes nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine.h"

namespace qmx::scan {

struct Scanner;

// The prompts of the key waits. The signature loaders' has two spaces and
// no third dot, as the scanner always had it.
inline constexpr std::string_view kPressAKey = "\r\n Press a key to continue . . .";
inline constexpr std::string_view kPressAKeyLine = "\r\n Press a key to continue . . .\r\n";
inline constexpr std::string_view kPressAKeyLoader = "\r\n Press a key to continue  . . ";

// Writes `prompt` and waits for a key; keys typed before the prompt are
// dropped first when `dropTypeAhead`. Gives the key (0 when nobody can press one).
uint16_t WaitForKey(pc::Machine& machine, std::string_view prompt, bool dropTypeAhead = true);

// Prints "\r\n %s\r\n"; with wait, then the key wait.
void ShowMessage(Scanner& scanner, std::string_view text, bool wait);
// One line "torvain: TEXT" on standard error, the progress line taken off
// the terminal first so the two never run together.
void SayOnStandardError(Scanner& scanner, std::string_view text);
// A failure the person must hear of even when script output replaces the
// screen: `text` as ShowMessage shows it (no wait) and, with script output,
// "torvain: " and `scriptText` (`text` when empty) on standard error.
void TellProblem(Scanner& scanner, std::string_view text, std::string_view scriptText = {});
// With pause on: the key wait.
void PauseIfEnabled(Scanner& scanner);

// True for Y, false for N, echoed in place; any other key is wiped with a
// low beep and asked again. False at once when nobody can answer.
bool GetYesNo(pc::Machine& machine, bool beep);

// These follow the scanner's beep and allowBreak settings.
void AlarmBeep(pc::Machine& machine, bool beep);
void LowBeep(pc::Machine& machine, bool beep);
// True when the user asked to stop (ESC or Ctrl-Break) and may; a waiting key is always taken.
bool StopRequested(pc::Machine& machine, bool allowBreak);

}  // namespace qmx::scan
