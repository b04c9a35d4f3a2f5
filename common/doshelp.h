// Small DOS helpers of both programs: file delete, the date-and-time text,
// keyboard buffer, Windows presence, restart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace qmx::common {

// Windows runs (the multiplex answers) or its variable is in the environment.
bool WindowsPresent(pc::Machine& machine);
bool IsWindowsRunning(pc::Machine& machine);
bool HasWindirVariable(const pc::Environment& environment);
void FlushDiskBuffers(pc::Machine& machine);
// 0 when the file does not exist or was deleted, -1 when it exists and stays.
[[nodiscard]] int DeleteFile(pc::DosFs& dos, std::string_view path);
// "Thu, Mar 3, 2005, 9:05 pm"
std::string FormatDateTime(const pc::DosDateTime& now);
std::string FormatDateTime(const pc::Clock& clock);
[[noreturn]] void Reboot(pc::Machine& machine, int kind);
uint16_t ReadKeyIfAny(pc::Keyboard& keyboard);
void FlushKeyboard(pc::Keyboard& keyboard);

// True when the machine has fewer than two diskette drives (B: is then A:
// under another name), from the BIOS equipment word.
bool IsSingleFloppy(pc::Machine& machine);

}  // namespace qmx::common
