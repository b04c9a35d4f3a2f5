/*
 * Draws framed, optionally shadowed text windows straight into video memory and puts back what
 * they covered, and reads keys the way the C run-time's getch does. InitScreen must run before any
 * window opens: it probes the adapter, chooses colour or monochrome and the video segment, turns
 * blinking off on EGA/VGA colour, and takes a 64 KB extended-memory block split into 16 page
 * slots. OpenWindow saves the covered screen, records the console state, then draws shadow, frame
 * and a cleared interior; CloseWindow undoes this. GetCh, FlushKeyboard and PauseMilliseconds
 * share pendingScanCode and heldKey so that a key that ends a pause reaches the next read.
 */
#include "repair/window.h"

#include <algorithm>
#include <cstdarg>

#include "common/doshelp.h"
#include "common/format.h"

namespace qmx::repair {
namespace {

// Frame characters: top-left, top-right, bottom-right, bottom-left, horizontal, vertical.
constexpr uint8_t kFrames[5][6] = {
    {0xC9, 0xBB, 0xBC, 0xC8, 0xCD, 0xBA},  // double lines
    {0xDA, 0xBF, 0xD9, 0xC0, 0xC4, 0xB3},  // single lines
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // blank frame
    {0xD5, 0xB8, 0xBE, 0xD4, 0xCD, 0xB3},  // double horizontal, single vertical
    {0xD6, 0xB7, 0xBD, 0xD3, 0xC4, 0xBA},  // single horizontal, double vertical
};

// One slot holds a whole 80 x 25 text page (4000 bytes) rounded up; 16 slots fill the 64 KB block
// InitScreen allocates.
constexpr size_t kSlotBytes = 4096;
// Marks a slot in the table as taken; any other value counts as free.
constexpr uint16_t kSlotUsed = 0x55;

// Registers not given are passed as zero.
void Int10(Tui& tui, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::VideoRegs r{ax, bx, cx, dx};
  tui.pc.video.Int10(r);
}

// Block copies and fills in video memory run with the cursor hidden and
// leave the normal cursor shape behind.
template <typename F>
void VideoBlock(Tui& tui, F&& work) {
  // AH=01h sets the cursor shape from CX.
  Int10(tui, 0x0100, 0, pc::kCursorHidden);
  work();
  Int10(tui, 0x0100, 0, NormalCursorShape(tui));
}

// Columns 2-78, rows 15-22, frame style 3, with a shadow.
const TextWindow kMessageBox = MakeWindow(2, 15, 78, 22, 15, 4, 0, 15, 3, true);

// An extended-memory slot for the whole text page; -1 when none is free.
[[nodiscard]] int TakeSlot(ScreenState& s) {
  // Checking the count first lets a full table give -1 without a scan.
  if (!s.xmsAvailable || s.slotsInUse >= 16) return -1;
  for (int i = 0; i < 16; ++i) {
    if (s.slots[i] != kSlotUsed) {
      s.slots[i] = kSlotUsed;
      ++s.slotsInUse;
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(ScreenState& s, int slot) {
  if (s.slots[slot] == kSlotUsed) {
    s.slots[slot] = 0;
    if (s.slotsInUse > 0) --s.slotsInUse;
  }
}

// The text page to or from a slot; false when the driver refused the move.
[[nodiscard]] bool MovePage(Tui& tui, int slot, bool save) {
  pc::XmsMove move;
  move.length = kSlotBytes;
  // An XMS move with handle 0 takes the offset as a real-mode segment:offset pointer, so the
  // segment goes in the high word: B800h gives B8000000h.
  const uint32_t page = uint32_t(tui.screen.videoSegment) << 16;
  // Slot 3 starts at byte 12288 of the block.
  const uint32_t block = uint32_t(slot) * kSlotBytes;
  if (save) {
    move.sourceHandle = 0;
    move.sourceOffset = page;
    move.destHandle = tui.screen.xmsHandle;
    move.destOffset = block;
  } else {
    move.sourceHandle = tui.screen.xmsHandle;
    move.sourceOffset = block;
    move.destHandle = 0;
    move.destOffset = page;
  }
  uint8_t error = 0;
  // The XMS driver gives 1 for success.
  return tui.pc.xms.Move(move, error) == 1;
}

// A slot saves the whole page. Without one, only the window's rectangle is copied into the window
// itself.
void SaveUnder(Tui& tui, TextWindow& w) {
  w.saveArea = WindowSaveArea();
  const int slot = TakeSlot(tui.screen);
  if (slot >= 0) {
    if (MovePage(tui, slot, true)) {
      w.saveArea.kind = 1;
      w.saveArea.slot = static_cast<int16_t>(slot);
      return;
    }
    // A refused move gives the slot back before the cell copy is used.
    ReleaseSlot(tui.screen, slot);
  }
  std::vector<uint8_t>& cells = w.saveArea.cells;
  // Two bytes per cell: the overwrite window 10-70 x 12-17 takes 61 x 6 x 2 = 732 bytes.
  cells.reserve(size_t(w.right - w.left + 1) * size_t(w.bottom - w.top + 1) * 2);
  for (int r = w.top; r <= w.bottom; ++r) {
    for (int c = w.left; c <= w.right; ++c) {
      const pc::Cell cell = PeekCell(tui, c, r);
      cells.push_back(cell.character);
      cells.push_back(cell.attribute);
    }
  }
  w.saveArea.kind = 2;
}

void RestoreUnder(Tui& tui, TextWindow& w) {
  if (w.saveArea.kind == 1) {
    // Nothing else holds what the window covered: should the driver refuse
    // the page back, the window's cells stay on the screen.
    (void)MovePage(tui, w.saveArea.slot, false);
    ReleaseSlot(tui.screen, w.saveArea.slot);
  } else if (w.saveArea.kind == 2) {
    size_t i = 0;
    for (int r = w.top; r <= w.bottom; ++r) {
      // The size check stops the restore early if the saved cells run out.
      for (int c = w.left; c <= w.right && i + 1 < w.saveArea.cells.size(); ++c, i += 2)
        PokeCell(tui, c, r, {w.saveArea.cells[i], w.saveArea.cells[i + 1]});
    }
  }
  // Forgets the save, which also frees the cell copy's memory.
  w.saveArea = WindowSaveArea();
}

}  // namespace

TextWindow MakeWindow(int left, int top, int right, int bottom, int textColor, int textBackground,
                      int frameColor, int frameBackground, int frameStyle, bool shadow,
                      std::string_view title) {
  TextWindow w;
  w.left = static_cast<int16_t>(left);
  w.top = static_cast<int16_t>(top);
  w.right = static_cast<int16_t>(right);
  w.bottom = static_cast<int16_t>(bottom);
  w.textColor = static_cast<int16_t>(textColor);
  w.textBackground = static_cast<int16_t>(textBackground);
  w.frameColor = static_cast<int16_t>(frameColor);
  w.frameBackground = static_cast<int16_t>(frameBackground);
  w.frameStyle = static_cast<int16_t>(frameStyle);
  w.shadowRow = w.shadowColumns = shadow ? 1 : 0;
  // The title is cut to 79 characters.
  w.title = std::string(title.substr(0, 79));
  return w;
}

// ---- Console output and input ----------------------------------------------

void PutText(Tui& tui, std::string_view text) {
  tui.tty.Write(text);
}

void PrintF(Tui& tui, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = common::FormatV(fmt, args);
  va_end(args);
  tui.tty.Write(text);
}

void GotoXY(Tui& tui, int x, int y) {
  tui.tty.GotoXY(x, y);
}

void SetTextAttribute(Tui& tui, uint8_t attribute) {
  tui.tty.SetAttribute(attribute);
}

// A scan code left by an extended key comes first, then a key held by a pause, and only then a
// fresh key.
int GetCh(Tui& tui) {
  if (tui.pendingScanCode >= 0) {
    const int scan = tui.pendingScanCode;
    tui.pendingScanCode = -1;
    return scan;
  }
  uint16_t key = 0;
  if (tui.heldKey >= 0) {
    key = static_cast<uint16_t>(tui.heldKey);
    tui.heldKey = -1;
  } else {
    key = tui.keyboard().ReadKey();
  }
  const int c = key & 0xFF;
  // A key word with low byte 0 or E0h gives 0 now and its high byte at the next call: 4800h gives
  // 0, then 48h.
  if (c == 0 || c == 0xE0) {
    tui.pendingScanCode = key >> 8;
    return 0;
  }
  return c;
}

int GetChe(Tui& tui) {
  // Sampled before GetCh clears it: the scan-code half of an extended key is never echoed.
  const bool extended = tui.pendingScanCode >= 0;
  const int c = GetCh(tui);
  if (!extended && c != 0 && c != 0x1B) {
    tui.tty.Put(static_cast<char>(c));
    tui.pc.screen.Present(false);
  }
  return c;
}

int WaitForKey(Tui& tui) {
  const int c = GetCh(tui);
  // Takes the scan code so that it is not left for the next read.
  if (c == 0) GetCh(tui);
  return c;
}

void FlushKeyboard(Tui& tui) {
  // heldKey is left as it is, so a key that ended a pause outlives this flush.
  tui.pendingScanCode = -1;
  common::FlushKeyboard(tui.keyboard());
}

// ---- Video memory ------------------------------------------------------------

pc::Cell PeekCell(Tui& tui, int column, int row) {
  const std::span<uint8_t> memory = tui.pc.video.TextMemory(tui.screen.videoSegment);
  const size_t at = pc::TextScreen::Offset(row, column);
  // Off the page, or past the end of the memory span, a read gives an empty cell.
  if (column < 1 || column > 80 || row < 1 || row > 25 || at + 1 >= memory.size()) return {};
  return {memory[at], memory[at + 1]};
}

void PokeCell(Tui& tui, int column, int row, pc::Cell cell) {
  const std::span<uint8_t> memory = tui.pc.video.TextMemory(tui.screen.videoSegment);
  const size_t at = pc::TextScreen::Offset(row, column);
  if (column < 1 || column > 80 || row < 1 || row > 25 || at + 1 >= memory.size()) return;
  memory[at] = cell.character;
  memory[at + 1] = cell.attribute;
}

uint16_t NormalCursorShape(const Tui& tui) {
  return tui.screen.colourMode ? 0x0708 : 0x0C0D;
}

// ---- Windows -------------------------------------------------------------------

uint8_t ComposeAttribute(const Tui& tui, int background, int foreground) {
  // In monochrome every request gives F0h. In colour, foreground 15 on background 4 gives 4Fh;
  // with blinking on, bit 7 is cleared so that backgrounds 8-15 do not blink.
  uint8_t attribute =
      tui.screen.colourMode ? static_cast<uint8_t>(foreground + 16 * background) : 0xF0;
  if (tui.screen.blinkEnabled == 1) attribute &= 0x7F;
  return attribute;
}

int InitScreen(Tui& tui, int forceMonochrome) {
  ScreenState& s = tui.screen;
  if (s.initialised) return 0;
  if (!tui.pc.screen.Acquire()) return -1;

  // INT 10h AX=1A00h reports the display combination in BL when AL comes back as 1Ah; AH=12h
  // BL=10h leaves BL unchanged when no EGA answers, and BH 0 means colour.
  pc::VideoRegs r{0x1A00};
  tui.pc.video.Int10(r);
  const uint8_t displayCode = r.Al() == 0x1A ? r.Bl() : 0;
  r = {0x1200, 0x0010};
  tui.pc.video.Int10(r);
  const bool ega = r.Bl() != 0x10;
  s.egaVgaColour = (displayCode == 0x08 || (ega && r.Bh() == 0)) ? 1 : 0;

  // AH=0Fh gives the current mode in AL; modes 1 and 3 are the colour text modes.
  r = {0x0F00};
  tui.pc.video.Int10(r);
  const int mode = r.Al();
  s.colourMode = (mode == 3 || mode == 1) ? 1 : 0;
  s.startupMode = static_cast<uint16_t>(mode);
  // The segment follows the adapter, so forcing monochrome afterwards changes only the attributes,
  // not where video memory is.
  s.videoSegment = (s.colourMode || displayCode == 0x07 || displayCode == 0x08) ? 0xB800 : 0xB000;
  if (forceMonochrome) s.colourMode = 0;

  // The mode is set before the blink switch: setting a mode turns blinking
  // back on, which would make backgrounds 8-15 blink instead of showing bright.
  Int10(tui, s.colourMode ? 0x0003 : 0x0002);
  s.blinkEnabled = 1;
  if (s.colourMode && s.egaVgaColour) {
    s.blinkEnabled = 0;
    // AX=1003h with BL 0 makes attribute bit 7 a bright background.
    Int10(tui, 0x1003, 0x0000);
  }
  s.initialised = true;
  s.openWindowCount = 0;
  s.cursorVisible = 1;
  s.normalAttribute = tui.tty.Attribute();

  s.xmsAvailable = 0;
  s.slots.fill(0);
  s.slotsInUse = 0;
  if (tui.pc.xms.Installed()) {
    uint16_t total = 0;
    uint8_t error = 0;
    const uint16_t largest = tui.pc.xms.QueryFree(total, error);
    uint16_t handle = 0;
    // Needs at least 64 KB free in one block; without it every window falls back to cell copies.
    if (largest >= 64 && tui.pc.xms.Allocate(64, handle, error) == 1) {
      s.xmsHandle = handle;
      s.xmsAvailable = 1;
    }
  }

  // The main window covers the whole screen with style 5, so it has no frame and no shadow.
  s.mainWindow = MakeWindow(1, 1, 80, 25, 7, 0, 7, 0, 5, false);
  return OpenWindow(tui, s.mainWindow);
}

void ShutdownScreen(Tui& tui) {
  ScreenState& s = tui.screen;
  if (!s.initialised) return;
  CloseWindow(tui, s.mainWindow);
  if (s.xmsAvailable) {
    uint8_t error = 0;
    tui.pc.xms.Free(s.xmsHandle, error);
    s.xmsAvailable = 0;
    s.xmsHandle = 0;
  }
  if (s.colourMode && s.egaVgaColour) {
    s.blinkEnabled = 1;
    Int10(tui, 0x1003, 0x0001);
  }
  // AH=00h with the start-up mode in AL.
  Int10(tui, s.startupMode & 0xFF);
  s.initialised = false;
  tui.tty.SetWindow({});
  tui.tty.SetAttribute(s.normalAttribute);
  tui.pc.screen.Release();
}

namespace {

// The shadow of a window: the row below it and the two columns at its
// right keep their characters and lose their colours.
void DrawShadow(Tui& tui, const TextWindow& w) {
  auto darken = [&](int c, int r) {
    pc::Cell cell = PeekCell(tui, c, r);
    // Keeps bits 4-6 and clears the foreground and bit 7: 4Fh becomes 40h.
    cell.attribute &= 0x70;
    PokeCell(tui, c, r, cell);
  };
  // The shadow lies inside the window's own outer rectangle, in its last row (from the third
  // column on) and last two columns.
  for (int c = w.left + 2; c <= w.right; ++c)
    darken(c, w.bottom);
  for (int r = w.top + 1; r <= w.bottom - 1; ++r) {
    darken(w.right - 1, r);
    darken(w.right, r);
  }
}

// The frame of a window in its style, with the title centred in its top
// row; fl, ft, fr, fb are the frame's own columns and rows.
void DrawFrame(Tui& tui, const TextWindow& w, int fl, int ft, int fr, int fb) {
  const uint8_t attribute = ComposeAttribute(tui, w.frameBackground, w.frameColor);
  // Only styles 0-4 reach this point; style 5 is never drawn.
  const uint8_t* f = kFrames[w.frameStyle];
  PokeCell(tui, fl, ft, {f[0], attribute});
  PokeCell(tui, fr, ft, {f[1], attribute});
  PokeCell(tui, fr, fb, {f[2], attribute});
  PokeCell(tui, fl, fb, {f[3], attribute});
  for (int c = fl + 1; c < fr; ++c) {
    PokeCell(tui, c, ft, {f[4], attribute});
    PokeCell(tui, c, fb, {f[4], attribute});
  }
  for (int r = ft + 1; r < fb; ++r) {
    PokeCell(tui, fl, r, {f[5], attribute});
    PokeCell(tui, fr, r, {f[5], attribute});
  }
  if (!w.title.empty()) {
    const int width = fr - fl;
    // The title is capped at the width less 3. With frame columns 10 and 70, the 13-character "[
    // OVERWRITE ]" starts at column 10 + 47/2 + 1 = 34.
    const int length = std::min<int>(static_cast<int>(w.title.size()), std::max(0, width - 3));
    const int start = fl + (width - length) / 2 + 1;
    for (int i = 0; i < length; ++i)
      PokeCell(tui, start + i, ft,
               {static_cast<uint8_t>(w.title[static_cast<size_t>(i)]), attribute});
  }
}

}  // namespace

int OpenWindow(Tui& tui, TextWindow& w) {
  ScreenState& s = tui.screen;
  if (!s.initialised) return -1;
  // Shadow flags that are both non-zero become 1.
  if (w.shadowRow && w.shadowColumns) w.shadowRow = w.shadowColumns = 1;
  const bool shadow = w.shadowRow && w.shadowColumns;
  const int framed = w.frameStyle != 5 ? 1 : 0;
  bool valid = w.left >= 1 && w.top >= 1 && w.right <= 80 && w.bottom <= 25 && w.right >= w.left &&
               w.bottom >= w.top && w.frameStyle >= 0 && w.frameStyle <= 5;
  if (shadow) {
    // A shadow needs room beside the frame: more than frame plus two columns wide and more than
    // two rows high.
    valid = valid && w.right - w.left > framed + 2 && w.bottom - w.top > 2;
  } else if (framed) {
    valid = valid && w.right - w.left > 1 && w.bottom - w.top > 1;
  }
  if (!valid) return -1;

  // The save comes before any drawing, so it holds the screen as it was.
  VideoBlock(tui, [&] { SaveUnder(tui, w); });
  WindowSavedState& saved = w.savedState;
  saved.window = tui.tty.Window();
  saved.textAttribute = tui.tty.Attribute();
  saved.normalAttribute = s.normalAttribute;
  saved.videoMode = tui.pc.screen.Mode();
  saved.cursorColumn = tui.pc.screen.CursorColumn();
  saved.cursorRow = tui.pc.screen.CursorRow();

  if (shadow) VideoBlock(tui, [&] { DrawShadow(tui, w); });

  // The interior is the rectangle less the frame and the shadow's row and two columns: 10,12,70,17
  // framed with a shadow gives 11,13 to 67,15, with the frame drawn around it at 10,12 to 68,16.
  const int x1 = w.left + framed, y1 = w.top + framed;
  int x2 = w.right - framed, y2 = w.bottom - framed;
  if (shadow) {
    y2 -= 1;
    x2 -= 2;
  }

  if (framed) VideoBlock(tui, [&] { DrawFrame(tui, w, x1 - 1, y1 - 1, x2 + 1, y2 + 1); });

  tui.tty.SetWindow({x1, y1, x2, y2});
  tui.tty.SetAttribute(ComposeAttribute(tui, w.textBackground, w.textColor));
  VideoBlock(tui, [&] { tui.tty.ClearWindow(); });
  w.openMarker = kWindowOpen;
  ++s.openWindowCount;
  return 0;
}

void CloseWindow(Tui& tui, TextWindow& w) {
  // A window that is not open is left alone, so closing it twice does nothing.
  if (w.openMarker != kWindowOpen) return;
  VideoBlock(tui, [&] { RestoreUnder(tui, w); });
  tui.tty.SetWindow(w.savedState.window);
  tui.pc.screen.SetCursor(w.savedState.cursorRow, w.savedState.cursorColumn);
  tui.tty.SetAttribute(w.savedState.textAttribute);
  w.openMarker = kWindowClosed;
  if (tui.screen.openWindowCount > 0) --tui.screen.openWindowCount;
}

void ShowMessageBox(Tui& tui, std::string_view text, int waitForKey) {
  TextWindow box = kMessageBox;
  if (OpenWindow(tui, box) != 0) return;
  // Middle interior row: for the message box, (22 - 15 - 2) / 2 + 1 = 3. A line of 75 columns or
  // more is cut to 75 after a space.
  GotoXY(tui, 1, (box.bottom - box.top - 2) / 2 + 1);
  const int a = box.right - box.left - 1;
  const int length = static_cast<int>(text.size());
  if (length < a) {
    GotoXY(tui, (a - length) / 2 + 1, tui.tty.WhereY());
    PutText(tui, text);
  } else {
    PutText(tui, " ");
    PutText(tui, text.substr(0, static_cast<size_t>(a)));
  }
  if (waitForKey) {
    PutText(tui, "\r\n                      Press a key to continue . . .");
    WaitForKey(tui);
  } else {
    PauseMilliseconds(tui, 3000);
  }
  CloseWindow(tui, box);
}

void FillScreen(Tui& tui, int foreground, int background, int pattern) {
  // 187 gives a blank, 68 gives B1h, and any other value gives DCh.
  const uint8_t character = pattern == 187 ? 0x20 : pattern == 68 ? 0xB1 : 0xDC;
  const uint8_t attribute = ComposeAttribute(tui, background, foreground);
  VideoBlock(tui, [&] {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        PokeCell(tui, c, r, {character, attribute});
  });
}

void PauseMilliseconds(Tui& tui, uint16_t milliseconds) {
  // 55 ms per tick: 3000 ms is 54 ticks; anything under 880 ms returns at once.
  const int ticks = milliseconds / 55;
  if (ticks < 16) return;
  tui.pc.screen.Present(true);
  // Counted as ticks elapsed since the start, so that the low word's wrap at
  // 65536 cannot make the wait endless (waiting for a value above FFFFh);
  // the count's reset at midnight ends it early. A clock that stands still
  // ends it after twice its length.
  // A key ends the wait; it is taken out of the keyboard buffer here, as the
  // flush before the next read would drop it, and held for that read.
  pc::Keyboard& keyboard = tui.keyboard();
  auto keyPressed = [&] {
    if (!keyboard.KeyWaiting()) return false;
    if (tui.heldKey < 0) tui.heldKey = keyboard.ReadKey();
    return true;
  };
  // Only the low word is read; the difference is taken modulo 65536.
  const uint16_t start = static_cast<uint16_t>(tui.pc.TickCount());
  int waited = 0;
  for (;;) {
    if (keyPressed()) return;
    const int elapsed = static_cast<uint16_t>(static_cast<uint16_t>(tui.pc.TickCount()) - start);
    if (elapsed > ticks || waited > 2 * (ticks + 1) * 55) return;
    // The remaining ticks plus one, in milliseconds; a true result from DelayUnless means a key
    // ended the wait.
    const int step = (ticks - elapsed + 1) * 55;
    if (tui.machine().clock().DelayUnless(step, keyPressed)) return;
    waited += step;
  }
}

}  // namespace qmx::repair
