/*
 * Keeps the text page as raw character and attribute byte pairs in a TextScreen, and writes into
 * it through a Teletype that holds a window, an attribute and the rules for control characters.
 * Every cell access goes through Offset and is bounded to the 80 x 25 screen, so positions off the
 * screen are dropped rather than written. Teletype moves the cursor through the screen's SetCursor
 * and scrolls by copying and blanking window rows with CopyCells and FillCells. Output reaches a
 * view only when Write presents the screen.
 */
#include "pc/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qmx::pc {

TextScreen::TextScreen() {
  SetMode(3);
}

Cell TextScreen::At(int row, int column) const {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return {};
  const size_t at = Offset(row, column);
  return {memory_[at], memory_[at + 1]};
}

void TextScreen::Put(int row, int column, Cell cell) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  const size_t at = Offset(row, column);
  memory_[at] = cell.character;
  memory_[at + 1] = cell.attribute;
}

void TextScreen::CopyCells(int from, int to, int left, int right) {
  left = std::max(left, 1);
  right = std::min(right, kScreenColumns);
  if (from < 1 || from > kScreenRows || to < 1 || to > kScreenRows || left > right) return;
  // memmove rather than memcpy because from and to may be the same row, so the two ranges can
  // overlap.
  std::memmove(&memory_[Offset(to, left)], &memory_[Offset(from, left)],
               static_cast<size_t>(right - left + 1) * 2);
}

void TextScreen::FillCells(int row, int left, int right, Cell cell) {
  left = std::max(left, 1);
  right = std::min(right, kScreenColumns);
  if (row < 1 || row > kScreenRows) return;
  for (int c = left; c <= right; ++c) {
    memory_[Offset(row, c)] = cell.character;
    memory_[Offset(row, c) + 1] = cell.attribute;
  }
}

std::string TextScreen::RowText(int row) const {
  std::string text(kScreenColumns, ' ');
  for (int c = 1; c <= kScreenColumns; ++c)
    text[c - 1] = static_cast<char>(At(row, c).character);
  return text;
}

void TextScreen::Fill(Cell cell) {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenColumns; ++c)
      Put(r, c, cell);
}

void TextScreen::SetCursor(int row, int column) {
  cursorRow_ = std::clamp(row, 1, kScreenRows);
  cursorColumn_ = std::clamp(column, 1, kScreenColumns);
}

void TextScreen::SetMode(int mode) {
  mode_ = mode;
  // The whole 4 KB page is blanked, including the hidden part past the 4000 bytes on screen.
  for (size_t i = 0; i < memory_.size(); i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
  cursorRow_ = cursorColumn_ = 1;
  // The normal underline cursor: lines 6-7 of an 8-line colour cell, 11-12 of
  // a 14-line monochrome cell.
  cursorShape_ = mode == 7 ? 0x0B0C : 0x0607;
  blink_ = true;
}

void TextScreen::Bell() {
  ++bells_;
  if (view_) view_->Bell();
}

void Teletype::SetWindow(TextRect window) {
  window.left = std::clamp(window.left, 1, kScreenColumns);
  // Right and bottom are clamped against the already clamped left and top, so the window is never
  // empty: a left of 90 becomes 80, and the right edge then becomes 80 as well.
  window.right = std::clamp(window.right, window.left, kScreenColumns);
  window.top = std::clamp(window.top, 1, kScreenRows);
  window.bottom = std::clamp(window.bottom, window.top, kScreenRows);
  window_ = window;
  screen_.SetCursor(window_.top, window_.left);
}

void Teletype::Write(std::string_view text) {
  for (char c : text)
    Put(c);
  // One non-urgent present per call rather than per character, so a view may skip it when it drew
  // a moment ago.
  screen_.Present(false);
}

void Teletype::LineFeed() {
  const int row = screen_.CursorRow();
  // At the window's bottom row the cursor stays on that row and the window's contents move up
  // under it.
  if (row == window_.bottom) {
    Scroll(1);
  } else {
    screen_.SetCursor(row + 1, screen_.CursorColumn());
  }
}

void Teletype::Put(char c) {
  switch (c) {
    case '\r':
      screen_.SetCursor(screen_.CursorRow(), window_.left);
      return;
    case '\n':
      LineFeed();
      return;
    case '\b':
      if (screen_.CursorColumn() > window_.left)
        screen_.SetCursor(screen_.CursorRow(), screen_.CursorColumn() - 1);
      return;
    case '\a':
      screen_.Bell();
      return;
    default:
      break;
  }
  screen_.Put(screen_.CursorRow(), screen_.CursorColumn(), {static_cast<uint8_t>(c), attribute_});
  // The wrap happens as soon as the last column is written, so the cursor never rests past the
  // window's right edge.
  if (screen_.CursorColumn() >= window_.right) {
    screen_.SetCursor(screen_.CursorRow(), window_.left);
    LineFeed();
  } else {
    screen_.SetCursor(screen_.CursorRow(), screen_.CursorColumn() + 1);
  }
}

void Teletype::GotoXY(int x, int y) {
  // For a window with left 11 and top 5, GotoXY(1, 1) puts the cursor at column 11, row 5.
  const int column = window_.left + x - 1;
  const int row = window_.top + y - 1;
  if (x < 1 || y < 1 || column > window_.right || row > window_.bottom) return;
  screen_.SetCursor(row, column);
}

void Teletype::ClearWindow() {
  for (int r = window_.top; r <= window_.bottom; ++r)
    for (int c = window_.left; c <= window_.right; ++c)
      screen_.Put(r, c, {' ', attribute_});
  screen_.SetCursor(window_.top, window_.left);
}

void Teletype::ClearToEndOfLine() {
  for (int c = screen_.CursorColumn(); c <= window_.right; ++c)
    screen_.Put(screen_.CursorRow(), c, {' ', attribute_});
}

void Teletype::Scroll(int lines) {
  const int height = window_.bottom - window_.top + 1;
  const int n = std::min(std::abs(lines), height);
  if (n == 0) return;
  // A row's part in the window moves in one copy: a scan prints a line for
  // every file, so the screen scrolls as often.
  auto copyRow = [&](int from, int to) {
    screen_.CopyCells(from, to, window_.left, window_.right);
  };
  auto blankRow = [&](int r) {
    screen_.FillCells(r, window_.left, window_.right, {' ', attribute_});
  };
  if (lines > 0) {
    // Top down, so each source row is read before it is overwritten: a window of rows 5-10
    // scrolled up by 2 has rows 5-8 take rows 7-10, and rows 9-10 are blanked.
    for (int r = window_.top; r + n <= window_.bottom; ++r)
      copyRow(r + n, r);
    for (int r = window_.bottom - n + 1; r <= window_.bottom; ++r)
      blankRow(r);
  } else {
    // Bottom up for the same reason when scrolling down; the top n rows are blanked afterwards.
    for (int r = window_.bottom; r - n >= window_.top; --r)
      copyRow(r - n, r);
    for (int r = window_.top; r < window_.top + n; ++r)
      blankRow(r);
  }
}

}  // namespace qmx::pc
