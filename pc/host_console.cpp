#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "pc/host.h"
#include "pc/terminal_colour.h"

namespace qmx::pc {
namespace {

// Code page 437 glyphs. Control positions hold the glyphs the PC shows for
// them in video memory; the teletype treats CR, LF, BS and BEL as controls.
constexpr const char* kCp437[256] = {
    " ", "☺", "☻",  "♥",     "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
    "↕", "‼", "¶",  "§",     "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
    "$", "%", "&",  "'",     "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
    "6", "7", "8",  "9",     ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
    "H", "I", "J",  "K",     "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
    "Z", "[", "\\", "]",     "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
    "l", "m", "n",  "o",     "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
    "~", "⌂", "Ç",  "ü",     "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
    "É", "æ", "Æ",  "ô",     "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
    "ó", "ú", "ñ",  "Ñ",     "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
    "┤", "╡", "╢",  "╖",     "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
    "╞", "╟", "╚",  "╔",     "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
    "╪", "┘", "┌",  "█",     "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
    "Ω", "δ", "∞",  "φ",     "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
    "ⁿ", "²", "■",  "\u00a0"};

// CGA colour index to ANSI colour index.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

HostConsole* gLiveConsole = nullptr;

void RestoreLiveConsole() {
  if (gLiveConsole) gLiveConsole->Restore();
}

}  // namespace

size_t Utf8Length(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4;
  else
    return 0;
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  // The second byte's range rules out what is no character: overlong forms
  // (E0 80..9F, F0 80..8F), UTF-16 surrogates (ED A0..BF) and code points
  // past U+10FFFF (F4 90..BF). JSON readers refuse all three.
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) ||
      (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F))
    return 0;
  return n;
}

// The scanner's screen on standard output, shown as the console is told
// what to show (see HostConsole in pc/host.h).
class HostTerminal : public ConsoleView {
 public:
  HostTerminal(std::FILE* out, bool screen, bool colour, int rows, int columns)
      : out_(out), screen_(screen), colour_(screen && colour), rows_(rows), columns_(columns) {}

  void Text(std::string_view text) override;
  void Attribute(uint8_t attribute) override;
  void ClearScreen() override;
  void Window(int top, int bottom) override;
  void ClearWindow() override;
  void ClearToEndOfLine() override;
  void CursorRead(int row, int column) override;
  void MoveCursor(int row, int column) override;
  void Flush() override;
  void StandardOutput(std::string_view text) override;
  bool IsScreen() const override { return screen_; }

  bool Colour() const { return colour_; }
  void Bell();
  void Restore();

 private:
  // Bytes go to `pending_` and reach the stream in one write at the end of
  // each operation (Drain), or with a flush where the operation flushed:
  // the stream gets the same bytes at the same moments as if each had been
  // written on its own.
  void Emit(std::string_view bytes) { pending_.append(bytes); }
  void Emit(char c) { pending_.push_back(c); }
  void Drain();
  void DrainAndFlush();
  void WritePlain(std::string_view text);
  void WriteScreen(std::string_view text);
  void SetCursor(int row, int column);
  // Carries out a "\r" that was not followed by "\n": back to the start of
  // the line, which the text that follows replaces.
  void ReturnToLineStart();
  // A control sequence: ESC [ and the formatted parameters.
  void Csi(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::FILE* out_;
  std::string pending_;
  bool screen_;
  bool colour_;
  int rows_;
  int columns_;
  int top_ = 1;
  int row_ = 1;
  int column_ = 1;
  uint8_t attribute_ = 7;
  bool regionSet_ = false;
  int wrapRows_ = 0;            // rows the current line has wrapped onto
  bool returnPending_ = false;  // screen: a "\r" not yet carried out
  bool pendingReturn_ = false;  // plain mode: a "\r" not yet followed by "\n"
  int plainColumn_ = 0;
  // Where the program last read the cursor (PC screen), and where the
  // terminal's cursor was then.
  std::optional<std::pair<int, int>> readAt_;
  std::pair<int, int> shownAt_{1, 1};
};

std::string_view Cp437ToUtf8(uint8_t byte) {
  return kCp437[byte];
}

HostConsole::HostConsole(std::FILE* out, bool screen, bool colour, int rows, int columns)
    : terminal_(std::make_unique<HostTerminal>(out, screen, colour, rows, columns)) {
  SetView(terminal_.get());
  SetVideoMode(terminal_->Colour() ? 3 : 7);
  if (screen) {
    gLiveConsole = this;
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit(RestoreLiveConsole);
    }
    // Whether or not the input is a terminal too.
    if (out == stdout) RestoreTerminalOnSignals();
  }
}

HostConsole::~HostConsole() {
  Restore();
  if (gLiveConsole == this) gLiveConsole = nullptr;
}

void HostConsole::Bell() {
  terminal_->Bell();
}
void HostConsole::Restore() {
  terminal_->Restore();
}

void HostTerminal::Drain() {
  if (pending_.empty()) return;
  std::fwrite(pending_.data(), 1, pending_.size(), out_);
  pending_.clear();
}

void HostTerminal::DrainAndFlush() {
  Drain();
  std::fflush(out_);
}

void HostTerminal::Text(std::string_view text) {
  if (screen_) {
    WriteScreen(text);
    DrainAndFlush();
  } else {
    WritePlain(text);
    Drain();
  }
}

void HostTerminal::WritePlain(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      pendingReturn_ = true;
      continue;
    }
    if (c == '\n') {
      Emit("\n");
      pendingReturn_ = false;
      plainColumn_ = 0;
      continue;
    }
    if (pendingReturn_) {
      // Returning to column 1 would overwrite the line on a screen; in a log
      // the line is kept whole and the next text starts a new one.
      if (plainColumn_ > 0) Emit("\n");
      plainColumn_ = 0;
      pendingReturn_ = false;
    }
    if (c == '\b' || c == '\a') continue;
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x80) {
      // A run of plain characters goes as one.
      size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
             static_cast<unsigned char>(text[end]) < 0x80)
        ++end;
      Emit(text.substr(i, end - i));
      plainColumn_ += static_cast<int>(end - i);
      i = end - 1;
      continue;
    }
    if (b < 0x80) {
      if (c == '\t') Emit(c);
    } else if (size_t n = Utf8Length(text, i)) {
      Emit(text.substr(i, n));
      i += n - 1;
    } else {
      Emit(kCp437[b]);
    }
    ++plainColumn_;
  }
}

void HostTerminal::WriteScreen(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\r':
        // Where the line goes next is known only from what follows: CR LF
        // keeps it, anything else writes over it.
        returnPending_ = true;
        continue;
      case '\n':
        // The terminal's output processing turns LF into CR LF. A line that
        // wrapped stays whole: the cursor goes below its last row.
        Emit(returnPending_ ? "\r\n" : "\n");
        returnPending_ = false;
        row_ = std::min(row_ + 1, rows_);
        column_ = 1;
        wrapRows_ = 0;
        continue;
      case '\a':
        Emit("\a");
        continue;
      default:
        break;
    }
    ReturnToLineStart();
    if (c == '\b') {
      if (column_ > 1) {
        Emit("\b");
        --column_;
      }
      continue;
    }
    if (column_ > columns_) {
      // The terminal wraps when a character follows one in the last column.
      column_ = 1;
      row_ = std::min(row_ + 1, rows_);
      ++wrapRows_;
    }
    if (b >= 0x20 && b < 0x80) {
      Emit(c);
    } else if (size_t n = b >= 0x80 ? Utf8Length(text, i) : 0) {
      Emit(text.substr(i, n));
      i += n - 1;
    } else {
      Emit(kCp437[b]);
    }
    ++column_;
  }
}

void HostTerminal::ReturnToLineStart() {
  if (!returnPending_) return;
  returnPending_ = false;
  // The new text replaces the whole line: a line that wrapped is taken back
  // to its first row with the rows it spilled onto, and whatever the old line
  // had beyond the new one is cleared, so no tail of it is left to read as
  // part of the new line.
  if (wrapRows_ > 0) {
    Csi("%dA\r\x1b[J", wrapRows_);
    row_ = std::max(regionSet_ ? top_ : 1, row_ - wrapRows_);
    wrapRows_ = 0;
  } else {
    Emit("\r\x1b[K");
  }
  column_ = 1;
}

void HostTerminal::Csi(const char* format, ...) {
  char sequence[48] = "\x1b[";
  va_list args;
  va_start(args, format);
  std::vsnprintf(sequence + 2, sizeof sequence - 2, format, args);
  va_end(args);
  Emit(sequence);
}

void HostTerminal::Attribute(uint8_t attribute) {
  attribute_ = attribute;
  if (!colour_) return;
  if (attribute == 7) {
    // Light grey on black is the terminal's own default colours.
    Emit("\x1b[0m");
  } else {
    const int fg = kAnsiColour[attribute & 7] + ((attribute & 8) ? 90 : 30);
    const int bg = (attribute >> 4) & 7;
    if (bg) {
      Csi("0;%d;%dm", fg, 40 + kAnsiColour[bg]);
    } else {
      Csi("0;%dm", fg);
    }
  }
  DrainAndFlush();
}

void HostTerminal::ClearScreen() {
  if (!screen_) return;
  Emit("\x1b[H\x1b[2J");
  row_ = column_ = 1;
  wrapRows_ = 0;
  returnPending_ = false;
  DrainAndFlush();
}

void HostTerminal::Window(int top, int bottom) {
  top_ = std::clamp(top, 1, rows_);
  // A window that reaches the last PC row reaches the terminal's last row.
  const int last = bottom >= 25 ? rows_ : std::clamp(bottom, top_, rows_);
  if (!screen_) return;
  Csi("%d;%dr", top_, last);
  regionSet_ = true;
  SetCursor(top_, 1);
}

void HostTerminal::ClearWindow() {
  if (!screen_) return;
  SetCursor(top_, 1);
  Emit("\x1b[J");
  DrainAndFlush();
}

void HostTerminal::ClearToEndOfLine() {
  if (!screen_) return;
  ReturnToLineStart();
  Emit("\x1b[K");
  Drain();
}

void HostTerminal::CursorRead(int row, int column) {
  readAt_ = {row, column};
  shownAt_ = {returnPending_ ? std::max(regionSet_ ? top_ : 1, row_ - wrapRows_) : row_,
              returnPending_ ? 1 : column_};
}

void HostTerminal::MoveCursor(int row, int column) {
  // Back to where the cursor was read: where the terminal showed it then.
  if (readAt_ && readAt_->first == row && readAt_->second == column) {
    row = shownAt_.first;
    column = shownAt_.second;
  }
  SetCursor(row, column);
}

void HostTerminal::SetCursor(int row, int column) {
  wrapRows_ = 0;
  returnPending_ = false;
  row_ = std::clamp(row, 1, rows_);
  column_ = std::clamp(column, 1, columns_);
  if (!screen_) return;
  Csi("%d;%dH", row_, column_);
  DrainAndFlush();
}

void HostTerminal::Flush() {
  DrainAndFlush();
}

void HostTerminal::StandardOutput(std::string_view text) {
  if (!screen_ && pendingReturn_) {
    if (plainColumn_ > 0) Emit("\n");
    pendingReturn_ = false;
    plainColumn_ = 0;
  }
  Emit(text);
  DrainAndFlush();
}

void HostTerminal::Bell() {
  if (!screen_) return;
  Emit("\a");
  DrainAndFlush();
}

void HostTerminal::Restore() {
  if (screen_) {
    if (regionSet_) {
      // Resetting the region homes the cursor; put it back below the output,
      // keeping a last line that would have been written over.
      Emit("\x1b[r");
      Csi("%d;1H", row_);
      regionSet_ = false;
      if (column_ > 1 || returnPending_) Emit("\n");
      returnPending_ = false;
    }
    if (colour_ && attribute_ != 7) Emit("\x1b[0m");
    attribute_ = 7;
  } else if (pendingReturn_ && plainColumn_ > 0) {
    Emit("\n");
    pendingReturn_ = false;
    plainColumn_ = 0;
  }
  DrainAndFlush();
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}
bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::unique_ptr<HostConsole> MakeHostConsole() {
  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  const char* term = std::getenv("TERM");
  const bool screen = tty && term && *term && std::strcmp(term, "dumb") != 0;
  int rows = 25, columns = 80;
  struct winsize ws {};
  if (screen && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  }
  return std::make_unique<HostConsole>(stdout, screen, TerminalHasColours(), rows, columns);
}

std::FILE* NullOutput() {
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  return nowhere;
}

}  // namespace qmx::pc
