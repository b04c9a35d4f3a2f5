// The text screen as the scanner uses it: a teletype with a text window that
// scrolls, text attributes, and a cursor. The host back end draws it on a
// terminal with control sequences, or writes plain lines when there is none.
#pragma once

#include <cstdint>
#include <string_view>

namespace qmx::pc {

class Console {
 public:
  virtual ~Console() = default;

  // Writes text at the cursor in the current attribute. "\r" returns to
  // column 1, "\n" moves down a row (scrolling the window at its bottom),
  // "\b" moves back one column. Bytes above 7Fh are code page 437.
  virtual void Write(std::string_view text) = 0;
  virtual void SetAttribute(uint8_t attribute) = 0;
  virtual uint8_t Attribute() const = 0;
  // Clears the whole screen and puts the cursor at row 1, column 1.
  virtual void ClearScreen() = 0;
  // Text window rows (1-based, inclusive) over the full width; the cursor goes to its top.
  virtual void SetWindow(int top, int bottom) = 0;
  // Clears the text window and puts the cursor at its top left.
  virtual void ClearWindow() = 0;
  virtual void ClearToEndOfLine() = 0;
  // Cursor position in screen rows and columns, 1-based.
  virtual void GetCursor(int& row, int& column) const = 0;
  virtual void SetCursor(int row, int column) = 0;
  // BIOS video mode: 3 colour text, 7 monochrome text.
  virtual int VideoMode() const = 0;
  // True when the text lands on a screen a person looks at (a terminal).
  virtual bool IsScreen() const = 0;
  // Writes what is buffered; called before every wait.
  virtual void Flush() = 0;
  // Standard output, as distinct from the screen (DOS programs print their
  // usage text there). On the host both reach the same stream, in order.
  virtual void WriteStandardOutput(std::string_view text) = 0;
};

// Maps one code page 437 byte to its Unicode character, as UTF-8.
std::string_view Cp437ToUtf8(uint8_t byte);

}  // namespace qmx::pc
