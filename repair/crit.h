// The repair utility's break and critical-error handling: its exit
// routines, the critical-error pop-up and the error pop-ups. (The scanner's
// form, which only routes Ctrl-C to the break flag, is scanner/app/crit.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/criterr.h"
#include "pc/machine.h"
#include "repair/window.h"

namespace qmx::repair {

// Routines run when the program ends, the last registered first.
class ExitRoutines {
 public:
  void Register(std::function<void()> routine);
  // Runs them all once.
  void Run();
  size_t Count() const { return routines_.size(); }

 private:
  std::vector<std::function<void()>> routines_;
};

// The kind of critical error met and not yet reported.
enum class PendingCritical : uint16_t { None, Disk, OtherDevice };

// The break and critical-error state of the repair utility.
struct RepairErrors {
  bool breakHandlerInstalled = false;
  PendingCritical pendingCriticalError = PendingCritical::None;
  uint16_t criticalErrorCode = 0;  // DOS critical-error code (DI) of the last one, 0-15
  char criticalErrorDrive = 0;     // 'A' + the DOS drive number of the last disk error
  std::string driveText = " Error when accessing drive ?:   ";
  uint16_t dosVersion = 0;  // major * 256 + minor
  int openStreams = 0;      // files the program has open (for "too many open files")
};

// The texts of DOS critical-error codes 0-15.
std::string_view CriticalErrorText(int code);

// Ctrl-C and Ctrl-Break set the break flag; the marker byte at 0000:0320 is
// set (and cleared again by an exit routine); critical errors on a drive
// that is not ready or write-protected ask the user through the
// "[ CRITICAL ERROR ]" pop-up.
void InstallBreakAndErrorHandlers(Tui& tui, RepairErrors& errors, ExitRoutines& exits);
// The critical-error handler itself (what DOS calls on a critical error).
pc::CriticalAnswer HandleCriticalError(Tui& tui, RepairErrors& errors,
                                       const pc::CriticalError& error);
// The pending kind, which is then cleared.
[[nodiscard]] PendingCritical TakePendingCriticalError(RepairErrors& errors);
// The "[ ERROR ]" pop-up: kind 1 the drive text with the error line, 2 the
// critical-error line, 3 `text`; waits for a key.
void ShowErrorWindow(Tui& tui, RepairErrors& errors, int kind, std::string_view text);
// After a failed file operation whose C library error number is `error`:
// -1 when a critical error was behind it (shown as such), else 0 (the
// library's text shown).
[[nodiscard]] int ReportFileError(Tui& tui, RepairErrors& errors, int error);
// Stores dosVersion.
void GetDosVersion(pc::Machine& machine, RepairErrors& errors);
// 480 Hz for 100 ms, then 880 Hz for 50 ms.
void ErrorBeep(pc::Machine& machine);

}  // namespace qmx::repair
