// The text screen as the scanner uses it: a teletype with a text window that
// scrolls, text attributes, and a cursor, over the PC's 80 x 25 text screen
// (pc/screen.h). The console keeps the screen's cells as the program wrote
// them, and passes each operation on to a view that shows it: on the host
// the terminal (control sequences) or plain lines (pc/host.h); in tests a
// recorder. A program reads the cells back through Screen().
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/screen.h"

namespace qmx::pc {

// Shows what a console is told, operation by operation, as a terminal shows
// a stream of text and control sequences: a view need not keep cells.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;

  virtual void Text(std::string_view text) = 0;
  virtual void Attribute(uint8_t attribute) = 0;
  virtual void ClearScreen() = 0;
  virtual void Window(int top, int bottom) = 0;
  virtual void ClearWindow() = 0;
  virtual void ClearToEndOfLine() = 0;
  // The program read the cursor at (row, column) of the PC's screen; a
  // later MoveCursor to the same place means the place it was read at, which
  // on a terminal of another size may be another row and column.
  virtual void CursorRead(int row, int column) = 0;
  virtual void MoveCursor(int row, int column) = 0;
  virtual void Flush() = 0;
  virtual void StandardOutput(std::string_view text) = 0;
  // True when the text lands on a screen a person looks at.
  virtual bool IsScreen() const = 0;
};

class Console {
 public:
  Console();
  virtual ~Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes text at the cursor in the current attribute. "\r" returns to
  // column 1, "\n" moves down a row (scrolling the window at its bottom),
  // "\b" moves back one column. Bytes above 7Fh are code page 437.
  void Write(std::string_view text);
  void SetAttribute(uint8_t attribute);
  uint8_t Attribute() const { return teletype_.Attribute(); }
  // Clears the whole screen and puts the cursor at row 1, column 1.
  void ClearScreen();
  // Text window rows (1-based, inclusive) over the full width; the cursor goes to its top.
  void SetWindow(int top, int bottom);
  // Clears the text window and puts the cursor at its top left.
  void ClearWindow();
  // Clears from the cursor to the end of its row of the window.
  void ClearToEndOfLine();
  // Cursor position in screen rows and columns, 1-based.
  void GetCursor(int& row, int& column);
  void SetCursor(int row, int column);
  // BIOS video mode: 3 colour text, 7 monochrome text.
  int VideoMode() const { return screen_.Mode(); }
  // True when the text lands on a screen a person looks at (a terminal).
  virtual bool IsScreen() const { return view_ && view_->IsScreen(); }
  // Writes what is buffered; called before every wait.
  void Flush();
  // Standard output, as distinct from the screen (DOS programs print their
  // usage text there). On the host both reach the same stream, in order.
  void WriteStandardOutput(std::string_view text);

  // The screen as the program wrote it.
  const TextScreen& Screen() const { return screen_; }
  const TextRect& Window() const { return teletype_.Window(); }

 protected:
  // The view that shows the console (none: the cells only).
  void SetView(ConsoleView* view) { view_ = view; }
  // The video mode the console reports, for a view that shows colours or not.
  void SetVideoMode(int mode) { screen_.SetMode(mode); }

 private:
  TextScreen screen_;
  Teletype teletype_;
  ConsoleView* view_ = nullptr;
};

// Maps one code page 437 byte to its Unicode character, as UTF-8.
std::string_view Cp437ToUtf8(uint8_t byte);

// Length of the well-formed UTF-8 character at `at` of `s` (2 to 4), or 0.
// Host file names are UTF-8; a byte above 7Fh that starts none is taken as
// code page 437 by the views that show it.
size_t Utf8Length(std::string_view s, size_t at);

}  // namespace qmx::pc
