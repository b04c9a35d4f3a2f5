#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>

#include "pc/host.h"

namespace qmx::pc {
namespace {

volatile sig_atomic_t gBreakRequested = 0;

void OnInterrupt(int) {
  gBreakRequested = 1;
}

// Terminal state to put back at exit or on a fatal signal.
struct termios gSavedTermios;
volatile sig_atomic_t gTermiosSaved = 0;

void RestoreTerminalModes() {
  if (gTermiosSaved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    gTermiosSaved = 0;
  }
}

void OnFatalSignal(int sig) {
  RestoreTerminalModes();
  if (::isatty(STDOUT_FILENO)) {
    // The whole screen scrolls again and colours are off; the cursor stays
    // below the output (resetting the region alone would send it home).
    static const char kReset[] =
        "\x1b"
        "7\x1b[r\x1b"
        "8\x1b[0m\r\n";
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Scan codes of a US keyboard for the printable characters, by character.
uint8_t ScanCodeOf(char c) {
  static constexpr struct {
    const char* keys;
    uint8_t first;
  } kRows[] = {{"1234567890-=", 0x02},  {"qwertyuiop[]", 0x10}, {"asdfghjkl;'`", 0x1E},
               {"\\zxcvbnm,./", 0x2B},  {"!@#$%^&*()_+", 0x02}, {"QWERTYUIOP{}", 0x10},
               {"ASDFGHJKL:\"~", 0x1E}, {"|ZXCVBNM<>?", 0x2B}};
  if (c == ' ') return 0x39;
  for (const auto& row : kRows)
    for (int i = 0; row.keys[i]; ++i)
      if (row.keys[i] == c) return static_cast<uint8_t>(row.first + i);
  return 0;
}

uint16_t FunctionKeyFromTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return key::Home;
    case 2:
      return key::Insert;
    case 3:
      return key::Delete;
    case 4:
    case 8:
      return key::End;
    case 5:
      return key::PageUp;
    case 6:
      return key::PageDown;
    case 11:
      return key::F1;
    case 12:
      return key::F2;
    case 13:
      return key::F3;
    case 14:
      return key::F4;
    case 15:
      return key::F5;
    case 17:
      return key::F6;
    case 18:
      return key::F7;
    case 19:
      return key::F8;
    case 20:
      return key::F9;
    case 21:
      return key::F10;
    default:
      return 0;
  }
}

uint16_t FinalKey(char final) {
  switch (final) {
    case 'A':
      return key::Up;
    case 'B':
      return key::Down;
    case 'C':
      return key::Right;
    case 'D':
      return key::Left;
    case 'H':
      return key::Home;
    case 'F':
      return key::End;
    case 'P':
      return key::F1;
    case 'Q':
      return key::F2;
    case 'R':
      return key::F3;
    case 'S':
      return key::F4;
    default:
      return 0;
  }
}

class HostKeyboard : public Keyboard {
 public:
  HostKeyboard() : interactive_(::isatty(STDIN_FILENO) == 1) {
    if (!interactive_) return;
    struct termios raw {};
    if (::tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) {
      interactive_ = false;
      return;
    }
    gTermiosSaved = 1;
    std::atexit(RestoreTerminalModes);
    RestoreTerminalOnSignals();
    // Single keys without echo; Ctrl-C still raises SIGINT, which only sets the break flag.
    raw = gSavedTermios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~HostKeyboard() override { RestoreTerminalModes(); }

  bool Interactive() const override { return interactive_; }

  bool KeyWaiting() override {
    if (!interactive_) return false;
    Fill(0);
    return !queue_.empty();
  }

  uint16_t ReadKey() override {
    if (!interactive_) return 0;
    while (queue_.empty()) {
      if (!Fill(-1)) return 0;  // the terminal went away
    }
    const uint16_t k = queue_.front();
    queue_.pop_front();
    return k;
  }

 private:
  // Reads what the terminal has, waiting up to timeoutMs (-1: until a key).
  // A signal (Ctrl-C) does not end a wait. False when input is closed.
  bool Fill(int timeoutMs) {
    for (;;) {
      struct pollfd p {
        STDIN_FILENO, POLLIN, 0
      };
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) {
        if (timeoutMs == 0) return true;
        continue;
      }
      if (ready <= 0) return ready == 0;
      char buf[64];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        interactive_ = false;  // end of input: no more keys will come
        return false;
      }
      for (uint16_t k : DecodeTerminalKeys(std::string_view(buf, static_cast<size_t>(n))))
        queue_.push_back(k);
      return true;
    }
  }

  bool interactive_;
  std::deque<uint16_t> queue_;
};

}  // namespace

void RestoreTerminalOnSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction now {};
    // A signal the shell told us to ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    ::signal(sig, OnFatalSignal);
  }
}

void BreakFlag::FollowBreakSignal() {
  flag_ = &gBreakRequested;
}

void InstallBreakSignal() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
}

std::vector<uint16_t> DecodeTerminalKeys(std::string_view bytes) {
  std::vector<uint16_t> keys;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      // ESC with nothing behind it in the same read is the Escape key itself.
      if (i + 1 >= bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) {
        keys.push_back(key::Escape);
        continue;
      }
      // The first number names the key ("ESC [ 5 ~" is PgUp); what follows
      // a ';' is the modifier, which the PC's key words do not carry. A
      // number too long for any key stops growing rather than overflow.
      size_t j = i + 2;
      int number = 0;
      bool modifier = false;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
        if (bytes[j] == ';') {
          modifier = true;
        } else if (!modifier) {
          number = std::min(number * 10 + (bytes[j] - '0'), 100000);
        }
        ++j;
      }
      if (j >= bytes.size()) break;  // a cut sequence is dropped
      const uint16_t k = bytes[j] == '~' ? FunctionKeyFromTilde(number) : FinalKey(bytes[j]);
      if (k) keys.push_back(k);
      i = j;
      continue;
    }
    if (c == '\r' || c == '\n')
      keys.push_back(key::Enter);
    else if (c == 0x7F || c == 0x08)
      keys.push_back(key::Backspace);
    else if (c == '\t')
      keys.push_back(key::Tab);
    else if (c < 0x20)
      keys.push_back(c);  // Ctrl-letter: character only, as the BIOS gives it
    else if (c < 0x80)
      keys.push_back(static_cast<uint16_t>(ScanCodeOf(static_cast<char>(c)) << 8 | c));
    else {
      // A character beyond ASCII has no key on the PC keyboard; skip its UTF-8 tail.
      while (i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80)
        ++i;
    }
  }
  return keys;
}

std::unique_ptr<Keyboard> MakeHostKeyboard() {
  return std::make_unique<HostKeyboard>();
}

}  // namespace qmx::pc
