// Text windows of the full-screen program: framed, optionally shadowed
// pop-ups on the 80 x 25 screen that save what they cover and put it back
// when they close; the colour or monochrome choice; the timed message box,
// the background fill and the pause. Windows are drawn straight into video
// memory; text goes through the console output of the text window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/fullscreen.h"

namespace qmx::repair {

// Where the screen under a window went.
struct WindowSaveArea {
  int16_t kind = 0;  // 0 none, 1 extended-memory slot, 2 far memory
  int16_t slot = 0;
  std::vector<uint8_t> cells;  // far memory: the rectangle's character and attribute words
};

// What was current when a window opened.
struct WindowSavedState {
  pc::TextRect window;
  uint8_t textAttribute = 0x07;
  uint8_t normalAttribute = 0x07;
  int videoMode = 3;
  int screenHeight = 25;
  int screenWidth = 80;
  int cursorColumn = 1;  // screen coordinates
  int cursorRow = 1;
};

inline constexpr uint16_t kWindowOpen = 0x00AA;
inline constexpr uint16_t kWindowClosed = 0xFF55;

struct TextWindow {
  int16_t left = 1, top = 1, right = 80, bottom = 25;  // outer rectangle, frame and shadow included
  int16_t textColor = 7, textBackground = 0;
  int16_t frameColor = 7, frameBackground = 0;
  std::string title;                         // centred in the top frame line; "" for none
  int16_t frameStyle = 5;                    // 0-4 frame character sets, 5 no frame
  int16_t shadowRow = 0, shadowColumns = 0;  // a shadow when both are non-zero
  WindowSaveArea saveArea;
  WindowSavedState savedState;
  uint16_t openMarker = 0;
};

// A window definition as the program's tables give it: rectangle, text
// colour on background, frame colour on background, frame style, shadow.
TextWindow MakeWindow(int left, int top, int right, int bottom, int textColor, int textBackground,
                      int frameColor, int frameBackground, int frameStyle, bool shadow,
                      std::string_view title = {});

// The screen state of the window layer (one per program).
struct ScreenState {
  bool initialised = false;
  int openWindowCount = 0;
  int colourMode = 0;
  int blinkEnabled = 1;
  int egaVgaColour = 0;
  uint16_t startupMode = 0xFFFF;
  uint16_t videoSegment = 0xB000;
  uint16_t xmsHandle = 0;
  int xmsAvailable = 0;
  std::array<uint16_t, 16> slots{};  // 55h: slot in use
  int slotsInUse = 0;
  int cursorVisible = 1;
  uint8_t normalAttribute = 0x07;
  TextWindow mainWindow;
};

// The full-screen services one program works with: the PC, the console
// output of its text window, and the window layer's state.
struct Tui {
  explicit Tui(pc::FullScreenPc& p) : pc(p), tty(p.screen) {}
  Tui(const Tui&) = delete;
  Tui& operator=(const Tui&) = delete;

  pc::Machine& machine() { return pc.machine; }
  pc::Keyboard& keyboard() { return pc.machine.keyboard(); }

  pc::FullScreenPc& pc;
  pc::Teletype tty;
  ScreenState screen;
  int pendingScanCode = -1;  // the second half of an extended key read by GetCh
  // The key word that ended a pause: the next key GetCh gives, kept from
  // the keyboard flushes that go before every read.
  int heldKey = -1;
};

// ---- Console output and input of the text window ---------------------------

void PutText(Tui& tui, std::string_view text);
void PrintF(Tui& tui, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void GotoXY(Tui& tui, int x, int y);  // window coordinates
void SetTextAttribute(Tui& tui, uint8_t attribute);
// A key as the C run-time reads it: its character, or 0 followed (at the
// next call) by the scan code of an extended key. Without echo.
int GetCh(Tui& tui);
// The same with echo of the character at the cursor (not of an extended key
// or ESC).
int GetChe(Tui& tui);
// Waits for any key and takes it whole: an extended key's scan code does
// not stay behind to be read as a character by the next key read.
int WaitForKey(Tui& tui);
// Empties the BIOS keyboard buffer (and the half of an extended key read).
void FlushKeyboard(Tui& tui);

// ---- Windows ---------------------------------------------------------------

// The screen as the window layer finds it, forced to monochrome attributes
// on request; opens the main screen window. 0, or -1 when the screen cannot
// be taken over (the display said why). Does nothing and gives 0 when done already.
[[nodiscard]] int InitScreen(Tui& tui, int forceMonochrome);
// Closes the main screen window, gives back the extended memory, the blink
// switch and the start-up mode, and the display.
void ShutdownScreen(Tui& tui);
// 0, or -1 when not initialised, the rectangle is invalid or the frame style is above 5.
[[nodiscard]] int OpenWindow(Tui& tui, TextWindow& window);
void CloseWindow(Tui& tui, TextWindow& window);
uint8_t ComposeAttribute(const Tui& tui, int background, int foreground);
// The message centred in the red message box, for 3 s or until a key
// (with `waitForKey` 0 a key ends the 3 s early and is read next, as after
// PauseMilliseconds).
void ShowMessageBox(Tui& tui, std::string_view text, int waitForKey);
// The whole screen in one character: pattern 187 a blank, 68 the medium
// shade B1h, anything else the lower half block DCh.
void FillScreen(Tui& tui, int foreground, int background, int pattern);
// A wait of whole clock ticks (none under 16 ticks). A key pressed during it
// ends it and is not lost: it is held for the next key read (GetCh).
void PauseMilliseconds(Tui& tui, uint16_t milliseconds);

// Video memory of the cell at column, row (1-based), as the window layer
// reads and writes it; off the page (or on no video memory) it reads blank.
pc::Cell PeekCell(Tui& tui, int column, int row);
void PokeCell(Tui& tui, int column, int row, pc::Cell cell);
// The normal cursor shape of the mode: 0708h in colour, 0C0Dh in monochrome.
uint16_t NormalCursorShape(const Tui& tui);

}  // namespace qmx::repair
