/*
 * Takes over the terminal with ncurses to show the 80 x 25 text screen, and reads keys back from
 * standard input. Acquire saves the shell's modes and the terminal entry's bytes for leaving the
 * full screen in globals, so the signal handlers and the atexit hook can give the terminal back
 * without curses; gTerminalTaken makes that happen at most once per takeover. Show throttles
 * redraws and picks up the SIGWINCH flag, and Draw sends only cells whose character and attribute
 * word changed, mapping attributes to colour pairs or monochrome attributes. TerminalKeyboard
 * polls standard input, waits briefly for the rest of an escape sequence and decodes the bytes
 * into key words.
 */
#include "pc/terminal_screen.h"

#include "pc/console.h"
#include "pc/host.h"
#include "pc/terminal_colour.h"

#ifndef NCURSES_WIDECHAR
// The wide-character interface is needed for cchar_t, setcchar and mvadd_wch, which Draw uses when
// the locale is UTF-8.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// term.h defines macros with everyday names.
#undef lines
#undef columns

namespace qmx::pc {
namespace {

// What a signal handler needs to give the terminal back: the bytes that
// leave the full screen (taken from the terminal's description when it was
// taken over) and the terminal modes the shell had.
char gRestoreBytes[256];
// Bytes used in gRestoreBytes; AppendCapability keeps it at least one below the buffer's size.
size_t gRestoreLength = 0;
// The farewell text, not NUL-terminated: gFarewellLength bytes, cut to the buffer's size by
// SetFarewell.
char gFarewell[256];
size_t gFarewellLength = 0;
// Filled by tcgetattr in Acquire before cbreak and noecho change anything, so the shell's own
// modes come back.
struct termios gShellModes;
// Set by Acquire once the restore bytes are complete, cleared by GiveTerminalBack and Close, so
// the restore bytes are written at most once per takeover.
volatile sig_atomic_t gTerminalTaken = 0;
// Set by the SIGWINCH handler; Show reads and clears it, so the new size is asked for outside the
// handler.
volatile sig_atomic_t gResized = 0;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
// Crash signals restore the terminal but print no farewell before the signal's previous action
// runs.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Previous actions indexed by signal number, filled by InstallSignals and put back by PassOn.
struct sigaction gPrevious[64];

// Loops because write may take only part of the bytes; an error or a zero-byte write ends it
// silently, since it also runs inside signal handlers.
void WriteAll(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: write(2) and tcsetattr(3) only.
void GiveTerminalBack() {
  // Checked and cleared first, so a second signal, or the atexit hook after Close, writes nothing.
  if (!gTerminalTaken) return;
  gTerminalTaken = 0;
  WriteAll(gRestoreBytes, gRestoreLength);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &gShellModes);
}

// The signal's previous action takes over once the handler returns: the
// signal is blocked while its handler runs, so the raise stays pending.
void PassOn(int sig) {
  ::sigaction(sig, &gPrevious[sig], nullptr);
  ::raise(sig);
}

void OnTermination(int sig) {
  // Read before GiveTerminalBack clears the flag, so the farewell is printed only when this
  // handler itself gave the screen back.
  const bool taken = gTerminalTaken;
  GiveTerminalBack();
  if (taken) WriteAll(gFarewell, gFarewellLength);
  PassOn(sig);
}

void OnCrash(int sig) {
  GiveTerminalBack();
  PassOn(sig);
}

void OnResize(int) {
  gResized = 1;
}

void InstallSignals() {
  // Acquire may run again after Release, but handlers and the atexit hook are set up only once per
  // process.
  static bool installed = false;
  if (installed) return;
  installed = true;
  // No SA_RESTART: a SIGWINCH interrupts poll in TerminalKeyboard::Fill with EINTR, which lets a
  // waiting keyboard redraw at once. The mask is empty and sa_flags zero, so only the handled
  // signal itself is blocked while its handler runs.
  auto install = [](int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &gPrevious[sig]);
  };
  for (int sig : kTerminationSignals)
    install(sig, OnTermination);
  for (int sig : kCrashSignals)
    install(sig, OnCrash);
  install(SIGWINCH, OnResize);
  // Covers an exit without Close; after Close the cleared flag makes it do nothing.
  std::atexit([] { GiveTerminalBack(); });
}

// A terminfo capability without its padding ("$<5>"), appended to the restore bytes.
void AppendCapability(const char* name) {
  // Looks the name up in the terminal newterm has just set up, so Acquire calls this only after
  // newterm succeeded.
  char* value = ::tigetstr(const_cast<char*>(name));
  // terminfo's answer for "not a string capability" is the pointer (char*)-1.
  if (value == nullptr ||
      value == reinterpret_cast<char*>(-1))  // NOLINT(performance-no-int-to-ptr)
    return;
  for (const char* p = value; *p && gRestoreLength < sizeof gRestoreBytes - 1; ++p) {
    // A padding mark is skipped up to its closing '>': e.g. "AB$<5>C" appends "ABC"; a "$<" with
    // no '>' after it is kept as it stands.
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    gRestoreBytes[gRestoreLength++] = *p;
  }
}

// Code page 437 as Unicode code points.
struct GlyphTable {
  wchar_t code[256];
  // Decodes each UTF-8 sequence from Cp437ToUtf8 by hand: one byte is taken as it is, two give 5+6
  // bits, three give 4+6+6; e.g. E2 94 80 gives 2500h.
  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      const std::string_view utf8 = Cp437ToUtf8(static_cast<uint8_t>(b));
      const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
      wchar_t c = s[0];
      if (utf8.size() == 2) c = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
      if (utf8.size() == 3) c = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      code[b] = c;
    }
  }
};
// Built on first use and shared by every draw afterwards.
const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

// The nearest ASCII character, for terminals that cannot show Unicode.
char AsciiGlyph(uint8_t b) {
  // Printable ASCII passes through; the listed line and arrow bytes get lookalikes, the remaining
  // box-drawing range '+', shade and block bytes '#', other control bytes a space, anything else
  // '?'.
  if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
  switch (b) {
    case 0xB3:
    case 0xBA:
      return '|';
    case 0xC4:
    case 0xCD:
      return '-';
    case 0x18:
      return '^';
    case 0x19:
      return 'v';
    case 0x1A:
      return '>';
    case 0x1B:
      return '<';
    default:
      break;
  }
  // Runs after the switch, so BAh, C4h and CDh, inside this range, keep their own lines.
  if ((b >= 0xB4 && b <= 0xDA)) return '+';
  if ((b >= 0xB0 && b <= 0xB2) || (b >= 0xDB && b <= 0xDF)) return '#';
  return b < 0x20 ? ' ' : '?';
}

// PC colour (blue is 1, red 4) to curses colour (red is 1, blue 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

bool TerminalSize(int& rows, int& columns) {
  // Both standard input and output must be terminals; the size is the kernel's window size for
  // standard output.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return false;
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

TerminalScreen::TerminalScreen(std::string program, bool colour)
    : program_(std::move(program)), colour_(colour) {}

TerminalScreen::~TerminalScreen() {
  Close();
}

void TerminalScreen::SetFarewell(const std::string& text) {
  // Copied into a fixed buffer now, so the termination handler writes it without allocating;
  // longer text is cut at the buffer's size.
  gFarewellLength = std::min(text.size(), sizeof gFarewell);
  std::memcpy(gFarewell, text.data(), gFarewellLength);
}

bool TerminalScreen::Acquire() {
  // A second call while active does nothing. Each failed check prints one line to standard error
  // and leaves the terminal as it was.
  if (active_) return true;
  int rows = 0, columns = 0;
  if (!TerminalSize(rows, columns)) {
    std::fprintf(stderr, "%s: needs a terminal on standard input and output\n", program_.c_str());
    return false;
  }
  // e.g. an 80 x 24 terminal is refused here; one shrunk while running is reported inside the
  // screen by Draw instead.
  if (rows < kScreenRows || columns < kScreenColumns) {
    std::fprintf(stderr, "%s: needs a terminal of at least 80 x 25, this one is %d x %d\n",
                 program_.c_str(), columns, rows);
    return false;
  }
  // The locale must come from the environment before nl_langinfo is asked, or it answers for the C
  // locale; utf8_ then chooses wide characters over ASCII lookalikes.
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (::tcgetattr(STDIN_FILENO, &gShellModes) != 0) {
    std::fprintf(stderr, "%s: cannot read the terminal's modes\n", program_.c_str());
    return false;
  }
  // Installed before takeover; until gTerminalTaken is set the handlers only pass each signal on.
  InstallSignals();
  // Flushes text already buffered on stdout before curses starts writing to the same stream.
  std::fflush(stdout);
  terminal_ = ::newterm(nullptr, stdout, stdin);
  if (terminal_ == nullptr) {
    std::fprintf(stderr, "%s: the terminal type \"%s\" is not known here\n", program_.c_str(),
                 std::getenv("TERM") ? std::getenv("TERM") : "");
    return false;
  }
  // Rebuilt for each takeover from the terminal's entry: reset the attributes, show the normal
  // cursor, leave the alternate screen.
  gRestoreLength = 0;
  AppendCapability("sgr0");
  AppendCapability("cnorm");
  AppendCapability("rmcup");
  // Set only after the restore bytes are complete, so a signal arriving earlier never writes part
  // of them.
  gTerminalTaken = 1;
  active_ = true;
  ::cbreak();
  ::noecho();
  ::nonl();
  ::intrflush(stdscr, FALSE);
  ::keypad(stdscr, FALSE);
  ::leaveok(stdscr, FALSE);
  // keypad is off above, so curses decodes no keys and TerminalKeyboard reads raw bytes. Colours
  // stay 0, the monochrome look, unless colour was asked for and the terminal has colours.
  colours_ = 0;
  if (colour_ && ::has_colors()) {
    ::start_color();
    colours_ = ColoursToDraw(COLORS, COLOR_PAIRS);
  }
  // The new curses screen has none of the pairs defined under the last takeover; Pair defines them
  // again as they are needed.
  pairsReady_.fill(false);
  rows_ = LINES;
  columns_ = COLS;
  gResized = 0;
  // A zero lastDraw_ lets the first Show draw at once, and forceAll_ sends every cell because
  // shown_ still holds the previous takeover's words.
  lastDraw_ = {};
  forceAll_ = true;
  return true;
}

void TerminalScreen::Release() {
  Close();
}

void TerminalScreen::Close() {
  // Clearing gTerminalTaken after endwin stops the atexit hook or a later signal from writing the
  // restore bytes again.
  if (!active_) return;
  ::endwin();
  std::fflush(stdout);
  ::delscreen(static_cast<SCREEN*>(terminal_));
  terminal_ = nullptr;
  active_ = false;
  gTerminalTaken = 0;
}

void TerminalScreen::Bell() {
  // Without the full screen, BEL goes straight to standard output, and only when that is a
  // terminal.
  if (active_) {
    ::beep();
  } else if (::isatty(STDOUT_FILENO) == 1) {
    WriteAll("\a", 1);
  }
}

void TerminalScreen::Show(const TextScreen& screen, bool urgent) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // A resize takes the new size from the kernel, tells curses, clears, and redraws every cell at
  // once, whatever the throttle says.
  if (gResized) {
    gResized = 0;
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      ::resizeterm(ws.ws_row, ws.ws_col);
      rows_ = ws.ws_row;
      columns_ = ws.ws_col;
    }
    ::clear();
    forceAll_ = true;
    urgent = true;
  }
  // e.g. a non-urgent Show 20 ms after the last draw returns without drawing, one at 40 ms draws;
  // a skipped update is not kept, and the next draw shows the screen as it is then.
  if (!urgent && now - lastDraw_ < std::chrono::milliseconds(33)) return;
  lastDraw_ = now;
  Draw(screen);
}

short TerminalScreen::Pair(int foreground, int background) {
  // The pair number comes from the colours: foreground * 16 + background with 16 colours, e.g.
  // white 15 on blue 1 is pair 241 with curses colours 15 and 4; (foreground & 7) * 8 +
  // (background & 7) with 8. ColoursToDraw's pair minimums keep each number below the terminal's
  // pairs and pairsReady_'s 256.
  int pair = 0;
  short fg = 0, bg = 0;
  if (colours_ == 16) {
    pair = foreground * 16 + background;
    // A bright colour adds 8 to the curses number, the usual 16-colour numbering.
    fg = static_cast<short>(kCursesColour[foreground & 7] + (foreground & 8));
    bg = static_cast<short>(kCursesColour[background & 7] + (background & 8));
    // Pair 0 is the terminal's light grey on black and cannot be changed.
    if (pair == 7 * 16)
      pair = 0;
    else if (pair == 0)
      pair = 7 * 16;
  } else {
    pair = (foreground & 7) * 8 + (background & 7);
    fg = kCursesColour[foreground & 7];
    bg = kCursesColour[background & 7];
    if (pair == 7 * 8)
      pair = 0;
    else if (pair == 0)
      pair = 7 * 8;
  }
  // Each pair is defined at most once per takeover, and pair 0 never.
  if (pair != 0 && !pairsReady_[static_cast<size_t>(pair)]) {
    ::init_pair(static_cast<short>(pair), fg, bg);
    pairsReady_[static_cast<size_t>(pair)] = true;
  }
  return static_cast<short>(pair);
}

void TerminalScreen::Draw(const TextScreen& screen) {
  const bool colour = colours_ > 0 && screen.ColourMode();
  const bool blink = screen.Blink();
  // A switch between colour and monochrome, or of the blink bit, changes every cell's look without
  // changing its word, so every cell is sent.
  const bool all = forceAll_ || colour != shownColour_ || blink != shownBlink_;
  forceAll_ = false;
  shownColour_ = colour;
  shownBlink_ = blink;
  // Only what fits the terminal is drawn; cells outside it get their turn through forceAll_, which
  // a resize sets.
  const int rows = std::min(rows_, kScreenRows);
  const int columns = std::min(columns_, kScreenColumns);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const Cell cell = screen.At(r, c);
      // shown_ uses the 80-column layout whatever the terminal's width; the word holds the
      // character low and the attribute high, e.g. 'A' (41h) with 1Fh is 1F41h.
      const size_t i = size_t(r - 1) * kScreenColumns + size_t(c - 1);
      const uint16_t word = static_cast<uint16_t>(cell.character | cell.attribute << 8);
      if (!all && shown_[i] == word) continue;
      shown_[i] = word;
      uint8_t ch = cell.character;
      const uint8_t a = cell.attribute;
      attr_t attrs = A_NORMAL;
      short pair = 0;
      if (blink && (a & 0x80)) attrs |= A_BLINK;
      if (colour) {
        int fg = a & 0x0F;
        // With blinking on, bit 7 is blink, so only three background bits remain; with it off the
        // fourth gives a bright background.
        const int bg = blink ? (a >> 4) & 7 : a >> 4;
        // Eight colours cannot show a bright foreground, so intensity becomes bold.
        if (colours_ == 8 && (fg & 8)) attrs |= A_BOLD;
        pair = Pair(fg, bg);
      } else {
        // The monochrome adapter's rules: a background makes reverse video,
        // intensity makes bold, blue on black underlines, black on black hides.
        const int fg = a & 7, bg = (a >> 4) & 7;
        if (bg != 0) attrs |= A_REVERSE;
        if (a & 8) attrs |= A_BOLD;
        if (fg == 1 && bg == 0) attrs |= A_UNDERLINE;
        // Replaced by a space so the character does not show through bold or blink.
        if (fg == 0 && bg == 0) ch = ' ';
      }
      if (utf8_) {
        wchar_t text[2] = {Glyphs().code[ch], 0};
        cchar_t cc;
        ::setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(r - 1, c - 1, &cc);
      } else {
        // Without UTF-8 the ASCII lookalike, the attributes and the pair are combined into one
        // chtype.
        mvaddch(r - 1, c - 1,
                static_cast<chtype>(static_cast<unsigned char>(AsciiGlyph(ch))) | attrs |
                    COLOR_PAIR(pair));
      }
    }
  }
  // Drawn over the cells on the terminal's bottom row, cut to its width; once the terminal is
  // large enough the next Draw repaints every cell and the line is gone.
  if (rows_ < kScreenRows || columns_ < kScreenColumns) {
    char line[96];
    std::snprintf(line, sizeof line, "needs a terminal of at least 80 x 25, this one is %d x %d",
                  columns_, rows_);
    attrset(A_REVERSE);
    mvaddnstr(rows_ - 1, 0, line, columns_);
    attrset(A_NORMAL);
    forceAll_ = true;  // the message covered cells: draw them again when it goes
  }
  // The cursor shows only inside the drawn area. Bits 8-12 of the shape are its start line: e.g.
  // 0607h starts at 6 and gets curses' normal cursor, while 0007h gets the very visible one.
  if (screen.CursorVisible() && screen.CursorRow() <= rows && screen.CursorColumn() <= columns) {
    // A shape that starts at the top of the cell is the block cursor.
    ::curs_set((screen.CursorShape() >> 8 & 0x1F) <= 1 ? 2 : 1);
    ::move(screen.CursorRow() - 1, screen.CursorColumn() - 1);
  } else {
    ::curs_set(0);
  }
  ::refresh();
}

TerminalKeyboard::TerminalKeyboard(std::function<void()> lost)
    : lost_(std::move(lost)), terminal_(::isatty(STDIN_FILENO) == 1) {}

namespace {

// True when the bytes end inside an escape sequence: a lone ESC, or ESC [
// (or ESC O) with only parameters after it.
bool EndsInsideEscape(const std::string& bytes) {
  // Only the last ESC counts: e.g. "ESC [1;5" is unfinished, "ESC [A" complete because 'A' is
  // neither a digit nor ';', and "ESC x" complete.
  const size_t esc = bytes.rfind('\x1b');
  if (esc == std::string::npos) return false;
  if (esc + 1 == bytes.size()) return true;
  if (bytes[esc + 1] != '[' && bytes[esc + 1] != 'O') return false;
  for (size_t i = esc + 2; i < bytes.size(); ++i)
    if (!((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) return false;
  return true;
}

}  // namespace

bool TerminalKeyboard::Fill(int timeoutMs, std::deque<uint16_t>& into) {
  // Reads what arrives within timeoutMs (-1 waits for ever), keeps reading with a 50 ms wait while
  // the bytes end inside an escape sequence, then decodes them all into `into`. False on a read
  // error or end of input.
  std::string bytes;
  for (;;) {
    struct pollfd p {
      STDIN_FILENO, POLLIN, 0
    };
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0) {
      if (errno != EINTR) return false;
      // With bytes in hand an interruption only retries, so a sequence is not split; with none,
      // returning lets ReadKey redraw after a resize.
      if (!bytes.empty()) continue;
      return true;  // a signal: the caller looks at the screen and waits again
    }
    // A timeout with nothing read gives no keys and true.
    if (ready == 0) break;
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes is end of input, the terminal gone, reported as false.
    if (n <= 0) return false;
    bytes.append(buf, static_cast<size_t>(n));
    // The rest of an escape sequence follows within moments; a lone ESC after
    // that is the Escape key.
    if (!EndsInsideEscape(bytes)) break;
    timeoutMs = 50;
  }
  for (uint16_t k : DecodeTerminalKeys(bytes))
    into.push_back(k);
  return true;
}

bool TerminalKeyboard::KeyWaiting() {
  // A busy program polling here redraws at most about 30 times a second, as the draw is not
  // urgent; it polls without waiting only when queue_ is empty. Keys held in typed_ are not looked
  // at here, only by ReadKey.
  if (!terminal_) return false;
  Present(false);
  if (queue_.empty() && !Fill(0, queue_)) Lost();
  return !queue_.empty();
}

uint16_t TerminalKeyboard::ReadKey() {
  if (!terminal_) return 0;
  // Each wait blocks after an urgent redraw, and its keys go to typed_, not to queue_, so a flush
  // of queue_ does not drop them.
  while (typed_.empty() && queue_.empty()) {
    Present(true);
    if (!Fill(-1, typed_)) {
      Lost();
      return 0;
    }
  }
  // typed_ is served first: keys in queue_ are taken only once typed_ is empty.
  std::deque<uint16_t>& source = typed_.empty() ? queue_ : typed_;
  const uint16_t k = source.front();
  source.pop_front();
  return k;
}

void TerminalKeyboard::Lost() {
  // Marked gone before `lost` runs, so later calls return at once even if `lost` returns.
  terminal_ = false;
  if (lost_) lost_();
}

}  // namespace qmx::pc
