// The repair utility's break and critical-error handling and its error pop-ups.
#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "repair/crit.h"
#include "repair/window.h"

namespace qmx::repair {
namespace {

// Indexed by DOS critical-error code; codes 13 and 14 share a text.
constexpr std::string_view kCriticalErrorTexts[16] = {
    "Write-protected disk", "Unknown unit",  "Drive not ready",
    "Invalid command",      "CRC error",     "Invalid request structure",
    "Seek error",           "Non-DOS disk",  "Sector not found",
    "Printer problem",      "Write fault",   "Read fault",
    "General failure",      "Unknown cause", "Unknown cause",
    "Invalid disk change"};

// The pop-ups cover columns 13-66, rows 12-17; their text goes in columns 14-65, rows 13-16.
constexpr pc::TextRect kPopUpArea{13, 12, 66, 17};
// One cell inside the area on every side, so the text stays within the frame.
constexpr pc::TextRect kPopUpText{14, 13, 65, 16};

// The screen under a pop-up and the console state it interrupted.
struct PopUp {
  // Saves the window, the attribute, the cursor and every cell of the area, row by row.
  explicit PopUp(Tui& t) : tui(t), window(t.tty.Window()), attribute(t.tty.Attribute()) {
    row = t.pc.screen.CursorRow();
    column = t.pc.screen.CursorColumn();
    for (int r = kPopUpArea.top; r <= kPopUpArea.bottom; ++r)
      for (int c = kPopUpArea.left; c <= kPopUpArea.right; ++c)
        saved.push_back(PeekCell(t, c, r));
  }
  // Restores the cells in the same row-by-row order, then the window, attribute and cursor, so
  // leaving a PopUp's scope undoes everything Draw changed.
  ~PopUp() {
    size_t i = 0;
    for (int r = kPopUpArea.top; r <= kPopUpArea.bottom; ++r)
      for (int c = kPopUpArea.left; c <= kPopUpArea.right; ++c)
        PokeCell(tui, c, r, saved[i++]);
    tui.tty.SetWindow(window);
    tui.tty.SetAttribute(attribute);
    tui.pc.screen.SetCursor(row, column);
  }
  // The frame with `title` set in its top line, then the text window inside.
  void Draw(std::string_view top) {
    tui.tty.SetWindow(kPopUpArea);
    tui.tty.SetAttribute(ComposeAttribute(tui, 4, 15));
    // The top, side and bottom lines are each 53 characters wide, and with four side lines the
    // frame fills the six rows from 12 to 17.
    const std::string side = "\xBA" + std::string(51, ' ') + "\xBA\r\n";
    std::string lines(top);
    lines += "\r\n";
    for (int i = 0; i < 4; ++i)
      lines += side;
    lines += "\xC8" + std::string(51, '\xCD') + "\xBC";
    PutText(tui, lines);
    // Narrowed to the inner window so that the caller's later text lands inside the frame.
    tui.tty.SetWindow(kPopUpText);
  }

  Tui& tui;
  pc::TextRect window;
  uint8_t attribute;
  int row = 1, column = 1;
  std::vector<pc::Cell> saved;
};

// Both titles are padded so that the top line is 53 characters, the same width as the side lines.
const std::string kCriticalTop =
    "\xC9" + std::string(16, '\xCD') + "[ CRITICAL ERROR ]" + std::string(17, '\xCD') + "\xBB";
const std::string kErrorTop =
    "\xC9" + std::string(22, '\xCD') + "[ ERROR ]" + std::string(20, '\xCD') + "\xBB";

}  // namespace

void ExitRoutines::Register(std::function<void()> routine) {
  routines_.push_back(std::move(routine));
}

void ExitRoutines::Run() {
  while (!routines_.empty()) {
    // Moved out and popped before it runs, so a routine that registers another one sees it run
    // next.
    std::function<void()> routine = std::move(routines_.back());
    routines_.pop_back();
    routine();
  }
}

std::string_view CriticalErrorText(int code) {
  // A code outside 0-15 gives an empty view.
  return code >= 0 && code < 16 ? kCriticalErrorTexts[code] : std::string_view();
}

void InstallBreakAndErrorHandlers(Tui& tui, RepairErrors& errors, ExitRoutines& exits) {
  pc::Machine& machine = tui.machine();
  // Ctrl-Break and Ctrl-C both arrive as SIGINT and only set the break flag.
  pc::InstallBreakSignal();
  errors.breakHandlerInstalled = true;
  machine.memory().WriteByte(0x0320, 1);
  // Registered before the flag reset, so Run clears the flag first and this byte after it.
  exits.Register([&machine] { machine.memory().WriteByte(0x0320, 0); });
  exits.Register([&errors] { errors.breakHandlerInstalled = false; });
  // Captures tui and errors by reference, so both must outlive the handler.
  tui.pc.critical.handler = [&tui, &errors](const pc::CriticalError& e) {
    return HandleCriticalError(tui, errors, e);
  };
}

pc::CriticalAnswer HandleCriticalError(Tui& tui, RepairErrors& errors,
                                       const pc::CriticalError& error) {
  // Recorded before any branch, so a later kind-1 error window can name the code even when the
  // answer is Fail without a prompt.
  errors.criticalErrorCode = static_cast<uint16_t>(error.code);
  // Bit 15 of AX marks a device other than a disk: the answer is Fail, with no pop-up.
  if (error.ax & 0x8000) {
    errors.pendingCriticalError = PendingCritical::OtherDevice;
    return pc::CriticalAnswer::Fail;
  }
  errors.pendingCriticalError = PendingCritical::Disk;
  // AL is the drive number, with 0 for A; index 28 is the '?' in driveText.
  errors.criticalErrorDrive = static_cast<char>('A' + (error.ax & 0xFF));
  errors.driveText[28] = errors.criticalErrorDrive;
  // The user is asked only when bit 12 allows a retry and the code is 0 (write-protected) or 2
  // (not ready); every other error fails at once.
  if (!(error.ax & 0x1000) || (error.code != 0 && error.code != 2)) return pc::CriticalAnswer::Fail;
  const bool diskette = errors.criticalErrorDrive == 'A' || errors.criticalErrorDrive == 'B';
  int key = 0;
  {
    PopUp popUp(tui);
    popUp.Draw(kCriticalTop);
    PutText(tui, errors.driveText);
    if (!diskette) {
      PutText(tui, "\r\n Press a key or ESC.");
    } else if (error.code == 2) {
      PutText(tui, "\r\n Close drive door and press a key or ESC.");
    } else {
      PutText(tui, "\r\n Remove write-protection and press a key or ESC.");
    }
    // Only the low (ASCII) byte counts. The pop-up restores the screen when the block closes,
    // before the answer returns.
    key = tui.keyboard().ReadKey() & 0xFF;
  }
  // Esc answers Fail; any other key answers Retry.
  return key == 0x1B ? pc::CriticalAnswer::Fail : pc::CriticalAnswer::Retry;
}

PendingCritical TakePendingCriticalError(RepairErrors& errors) {
  const PendingCritical pending = errors.pendingCriticalError;
  // Cleared so that each critical error is reported once.
  errors.pendingCriticalError = PendingCritical::None;
  return pending;
}

void ShowErrorWindow(Tui& tui, RepairErrors& errors, int kind, std::string_view text) {
  PopUp popUp(tui);
  popUp.Draw(kErrorTop);
  if (kind == 1) {
    PutText(tui, errors.driveText);
    // The code is 16-bit, so anything past the 16 texts gets no error line.
    if (errors.criticalErrorCode < 16)
      PrintF(tui, "\r\n Error %d: %s\r\n", errors.criticalErrorCode,
             std::string(CriticalErrorText(errors.criticalErrorCode)).c_str());
  } else if (kind == 2) {
    PutText(tui, " A critical error occurred.  Cannot continue.");
  } else {
    PutText(tui, text);
  }
  PutText(tui, "\r\n Press a key to abort operation . . .");
  WaitForKey(tui);
}

int ReportFileError(Tui& tui, RepairErrors& errors, int error) {
  tui.tty.Put('\a');
  switch (TakePendingCriticalError(errors)) {
    case PendingCritical::Disk:
      errors.driveText[28] = errors.criticalErrorDrive;
      ShowErrorWindow(tui, errors, 1, {});
      return -1;
    case PendingCritical::OtherDevice:
      ShowErrorWindow(tui, errors, 2, {});
      return -1;
    case PendingCritical::None:
      break;
  }
  const std::string libraryText = std::strerror(error);
  std::string text;
  // Zero, negative numbers and numbers the library has no text for are shown by number, e.g. "
  // Unknown error: 0".
  if (error <= 0 || libraryText.rfind("Unknown error", 0) == 0) {
    text = common::Format(" Unknown error: %d", error);
  } else if (error == EMFILE) {
    // For too many open files, the count of open streams is added after the text.
    text = common::Format(" %s %d", libraryText.c_str(), errors.openStreams);
  } else {
    text = common::Format(" %s", libraryText.c_str());
  }
  ShowErrorWindow(tui, errors, 3, text);
  // 0 means the library's text was shown; -1 above means a critical-error window was shown.
  return 0;
}

void GetDosVersion(pc::Machine& machine, RepairErrors& errors) {
  errors.dosVersion = machine.environment().dosVersion;
}

void ErrorBeep(pc::Machine& machine) {
  // Each pair is a frequency in Hz and a duration in ms.
  static constexpr pc::Tone kTones[] = {{480, 100}, {880, 50}};
  machine.speaker().Sound(kTones);
}

}  // namespace qmx::repair
