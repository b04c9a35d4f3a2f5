// The PC's 80 x 25 text screen: video memory of character and attribute
// cells, the cursor (position and shape), the video mode and the
// blink/intensity switch; and the teletype that writes text into a window of
// it by the rules DOS and its run-time libraries follow.
//
// Programs write cells or text; views (a terminal renderer) show the cells;
// tests read them. Writing is cheap: nothing reaches a terminal until the
// screen is presented, and a view may skip presents that come too often.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qmx::pc {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
// One text page as the adapter maps it: the 4000 bytes on screen and the
// rest of the 4 KB page, kept but not shown.
inline constexpr size_t kTextPageBytes = 4096;
// Cursor shape word (CH start line, CL end line); bit 13 hides the cursor.
inline constexpr uint16_t kCursorHidden = 0x2000;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class TextScreen;

// Shows the screen to a person.
class ScreenView {
 public:
  virtual ~ScreenView() = default;
  // The program takes the display over (full-screen output begins). False
  // when it cannot be shown; the view has told the user why.
  virtual bool Acquire() { return true; }
  // The program gives the display back.
  virtual void Release() {}
  // Brings the view up to date. `urgent` before a key wait or a pause; when
  // not urgent a view may skip the update if it drew a moment ago.
  virtual void Show(const TextScreen& screen, bool urgent) = 0;
  virtual void Bell() = 0;
};

class TextScreen {
 public:
  TextScreen();

  // Video memory: row r, column c (1-based) is the word at (r - 1) * 160 +
  // (c - 1) * 2, character in the low byte, attribute in the high byte.
  std::span<uint8_t, kTextPageBytes> Memory() { return memory_; }
  std::span<const uint8_t, kTextPageBytes> Memory() const { return memory_; }
  static constexpr size_t Offset(int row, int column) {
    return size_t(row - 1) * 160 + size_t(column - 1) * 2;
  }
  // Cells by screen position; positions off the screen read blank and are not written.
  Cell At(int row, int column) const;
  void Put(int row, int column, Cell cell);
  // The cells of columns left..right of row `from` onto the same columns of
  // row `to`; a row or columns off the screen are left out, as Put does.
  void CopyCells(int from, int to, int left, int right);
  // Columns left..right of `row` set to `cell`, the same way.
  void FillCells(int row, int left, int right, Cell cell);
  // Characters of a row as they stand (80 bytes, code page 437).
  std::string RowText(int row) const;
  // Fills the whole screen with one cell.
  void Fill(Cell cell);

  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  // Clamped to the screen.
  void SetCursor(int row, int column);
  uint16_t CursorShape() const { return cursorShape_; }
  void SetCursorShape(uint16_t shape) { cursorShape_ = shape; }
  bool CursorVisible() const { return (cursorShape_ & kCursorHidden) == 0; }

  // Video mode: 2 (BW80), 3 (C80), 7 (monochrome 80 columns). Setting a mode
  // blanks the page in attribute 07h, homes the cursor, gives the mode's
  // normal cursor shape and turns blinking on, as the BIOS does.
  int Mode() const { return mode_; }
  void SetMode(int mode);
  // Attribute bit 7: blinking (true) or bright backgrounds (false).
  bool Blink() const { return blink_; }
  void SetBlink(bool on) { blink_ = on; }
  // True for the modes whose attributes are colours (C40, C80).
  bool ColourMode() const { return mode_ == 1 || mode_ == 3; }

  void SetView(ScreenView* view) { view_ = view; }
  bool Acquire() { return view_ ? view_->Acquire() : true; }
  void Release() {
    if (view_) view_->Release();
  }
  void Present(bool urgent) {
    if (view_) view_->Show(*this, urgent);
  }
  void Bell();
  // Bells rung so far (tests look at it; the view rings the terminal's).
  int Bells() const { return bells_; }

 private:
  std::array<uint8_t, kTextPageBytes> memory_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  uint16_t cursorShape_ = 0x0607;
  int mode_ = 3;
  bool blink_ = true;
  int bells_ = 0;
  ScreenView* view_ = nullptr;
};

// A rectangle of the screen in 1-based columns and rows, both ends included.
struct TextRect {
  int left = 1;
  int top = 1;
  int right = kScreenColumns;
  int bottom = kScreenRows;
  friend bool operator==(const TextRect&, const TextRect&) = default;
};

// Text output in a window of the screen, as the BIOS teletype and the C
// run-time's console output do it: a character goes at the cursor in the
// current attribute and the cursor moves right; past the window's right
// edge it goes to the start of the next row; below the bottom row the window
// scrolls up one row (the new row blank in the current attribute). "\r"
// returns to the window's left edge, "\n" moves down one row (scrolling at
// the bottom) without returning, "\b" moves back one column unless at the
// left edge, "\a" rings the bell. Every other byte is a glyph.
class Teletype {
 public:
  explicit Teletype(TextScreen& screen) : screen_(screen) {}

  TextScreen& Screen() { return screen_; }
  const TextScreen& Screen() const { return screen_; }

  // Clamped to the screen; the cursor goes to the window's top left.
  void SetWindow(TextRect window);
  const TextRect& Window() const { return window_; }
  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  uint8_t Attribute() const { return attribute_; }

  void Write(std::string_view text);
  void Put(char c);
  // Cursor in window coordinates (column 1, row 1 at the window's top left).
  // A position outside the window is ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return screen_.CursorColumn() - window_.left + 1; }
  int WhereY() const { return screen_.CursorRow() - window_.top + 1; }
  // Blanks the window in the current attribute; cursor to its top left.
  void ClearWindow();
  // Blanks from the cursor to the window's right edge; the cursor stays.
  void ClearToEndOfLine();
  // Scrolls the window's rows up (lines > 0) or down (lines < 0); the rows
  // that come in are blank in the current attribute.
  void Scroll(int lines);

 private:
  void LineFeed();

  TextScreen& screen_;
  TextRect window_;
  uint8_t attribute_ = 0x07;
};

}  // namespace qmx::pc
