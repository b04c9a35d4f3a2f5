/*
 * Each operation first changes the cells the console keeps, through the teletype built over its
 * screen, then passes the same operation to the view when one is set; without a view only the
 * cells change.
 */
#include "pc/console.h"

namespace qmx::pc {

// screen_ is declared before teletype_, so it already exists when the teletype is built on it.
Console::Console() : teletype_(screen_) {}

void Console::Write(std::string_view text) {
  teletype_.Write(text);
  if (view_) view_->Text(text);
}

void Console::SetAttribute(uint8_t attribute) {
  teletype_.SetAttribute(attribute);
  if (view_) view_->Attribute(attribute);
}

void Console::ClearScreen() {
  // The whole screen, whatever the window; the window stays.
  screen_.Fill({' ', teletype_.Attribute()});
  screen_.SetCursor(1, 1);
  if (view_) view_->ClearScreen();
}

void Console::SetWindow(int top, int bottom) {
  teletype_.SetWindow({1, top, kScreenColumns, bottom});
  if (view_) view_->Window(top, bottom);
}

void Console::ClearWindow() {
  teletype_.ClearWindow();
  if (view_) view_->ClearWindow();
}

void Console::ClearToEndOfLine() {
  teletype_.ClearToEndOfLine();
  if (view_) view_->ClearToEndOfLine();
}

void Console::GetCursor(int& row, int& column) {
  row = screen_.CursorRow();
  column = screen_.CursorColumn();
  // The view hears the position the program read, so a later MoveCursor to that place can be
  // mapped to its own size.
  if (view_) view_->CursorRead(row, column);
}

void Console::SetCursor(int row, int column) {
  screen_.SetCursor(row, column);
  if (view_) view_->MoveCursor(row, column);
}

void Console::Flush() {
  if (view_) view_->Flush();
}

void Console::WriteStandardOutput(std::string_view text) {
  if (view_) view_->StandardOutput(text);
}

}  // namespace qmx::pc
