/*
 * Interprets a byte stream into a grid with one string per cell, so that a multibyte UTF-8
 * character fills one cell. Feed splits the input into CSI sequences, which go to Control, a few
 * C0 controls handled in place, and other characters, which go to Put. Put, LineFeed and Control
 * share the cursor, the pending-wrap flag and the scroll region top_..bottom_. Row and Rows read
 * the grid back.
 */
#include "vt.h"

#include <algorithm>

namespace qmx::test {

TextTerminal::TextTerminal(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      cells_(rows, std::vector<std::string>(columns, " ")),
      bottom_(rows - 1) {}

void TextTerminal::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
        unknown_ += "ESC without [; ";
        continue;
      }
      size_t j = i + 2;
      // Parameters are parsed as decimal fields split by ';': "ESC[5;3H" gives {5,3}, "ESC[;5H"
      // gives {0,5}, and "ESC[K" gives {} after the clear below.
      std::vector<int> numbers{0};
      bool given = false;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
        if (bytes[j] == ';') {
          numbers.push_back(0);
        } else {
          numbers.back() = numbers.back() * 10 + (bytes[j] - '0');
          given = true;
        }
        ++j;
      }
      // A sequence cut off at the end of the input is not kept for the next Feed; the rest of the
      // bytes are dropped.
      if (j >= bytes.size()) {
        unknown_ += "cut sequence; ";
        break;
      }
      if (!given && numbers.size() == 1) numbers.clear();
      Control(bytes[j], numbers);
      i = j;
      continue;
    }
    switch (c) {
      case '\r':
        column_ = 0;
        wrapPending_ = false;
        continue;
      case '\n':  // the terminal driver's output processing makes it CR LF
        column_ = 0;
        wrapPending_ = false;
        LineFeed();
        continue;
      case '\b':
        if (column_ > 0) --column_;
        wrapPending_ = false;
        continue;
      case '\a':
        continue;
      default:
        break;
    }
    size_t length = 1;
    // A lead byte collects its continuation bytes into one cell; a stray continuation byte becomes
    // a cell of its own.
    if (c >= 0xC0) {
      while (i + length < bytes.size() &&
             (static_cast<unsigned char>(bytes[i + length]) & 0xC0) == 0x80)
        ++length;
    }
    Put(std::string(bytes.substr(i, length)));
    i += length - 1;
  }
}

void TextTerminal::Put(std::string cell) {
  // A write in the last column only sets the flag, so a full-width line followed by CR LF makes no
  // blank line; the next character wraps first.
  if (wrapPending_) {
    column_ = 0;
    wrapPending_ = false;
    LineFeed();
  }
  cells_[row_][column_] = std::move(cell);
  if (column_ == columns_ - 1) {
    wrapPending_ = true;
  } else {
    ++column_;
  }
}

void TextTerminal::LineFeed() {
  // Only the region scrolls: row top_ goes and a blank row comes in at bottom_. Below the region
  // on the last row, a line feed does nothing.
  if (row_ == bottom_) {
    cells_.erase(cells_.begin() + top_);
    cells_.insert(cells_.begin() + bottom_, std::vector<std::string>(columns_, " "));
  } else if (row_ < rows_ - 1) {
    ++row_;
  }
}

void TextTerminal::Control(char final, const std::vector<int>& numbers) {
  auto number = [&](size_t i, int fallback) {
    return i < numbers.size() && numbers[i] > 0 ? numbers[i] : fallback;
  };
  auto blank = [&](int r, int from, int to) {
    for (int k = from; k < to; ++k)
      cells_[r][k] = " ";
  };
  // Colours leave a pending wrap in place; moving the cursor or erasing ends it.
  if (final == 'm') return;
  wrapPending_ = false;
  switch (final) {
    case 'A':
      // With top_=2 and row_=5, ESC[10A stops at row 2; a cursor above the region stops at row 0.
      row_ = std::max(row_ >= top_ ? top_ : 0, row_ - number(0, 1));
      return;
    case 'H':
      row_ = std::clamp(number(0, 1) - 1, 0, rows_ - 1);
      column_ = std::clamp(number(1, 1) - 1, 0, columns_ - 1);
      return;
    case 'J': {
      // Any mode other than 2, including 1, erases from the cursor to the end.
      const int mode = numbers.empty() ? 0 : numbers[0];
      if (mode == 2) {
        for (int r = 0; r < rows_; ++r)
          blank(r, 0, columns_);
      } else {
        blank(row_, column_, columns_);
        for (int r = row_ + 1; r < rows_; ++r)
          blank(r, 0, columns_);
      }
      return;
    }
    case 'K':
      blank(row_, column_, columns_);
      return;
    case 'r':
      top_ = std::clamp(number(0, 1) - 1, 0, rows_ - 1);
      // ESC[r restores the full screen, and the cursor goes home.
      bottom_ = std::clamp(number(1, rows_) - 1, top_, rows_ - 1);
      row_ = column_ = 0;
      return;
    default:
      unknown_ += std::string("ESC[...") + final + "; ";
  }
}

std::string TextTerminal::Row(int r) const {
  std::string text;
  for (const std::string& cell : cells_[r - 1])
    text += cell;
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
  // empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> TextTerminal::Rows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r)
    rows.push_back(Row(r));
  // Only empty rows at the bottom are dropped; empty rows between text stay.
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

}  // namespace qmx::test
