#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <cstdio>
#include <cstdlib>

#include "pc/host.h"
#include "pc/screen.h"
#include "support/vt.h"

namespace qmx::pc {
namespace {

// Runs f on a console that writes into memory and gives what it wrote.
template <typename F>
std::string Capture(bool screen, bool colour, F f) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    HostConsole console(out, screen, colour, 25, 80);
    f(console);
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// The console keeps the PC's cells whatever shows them: the text window
// scrolls between its rows (the bottom one included), the clears blank cells
// in the current attribute, and the cursor is the screen's.
TEST(ConsoleTest, TheCellsFollowTheTeletypeRulesInTheWindow) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto owned = std::make_unique<HostConsole>(out, false, false, 25, 80);
  HostConsole& console = *owned;
  const TextScreen& s = console.Screen();
  console.Write("BANNER\r\n");
  console.SetWindow(3, 6);
  int row = 0, column = 0;
  console.GetCursor(row, column);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(column, 1);
  for (int i = 1; i <= 6; ++i)
    console.Write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(s.RowText(1).substr(0, 6), "BANNER");
  EXPECT_EQ(s.RowText(3).substr(0, 6), "line 4");
  EXPECT_EQ(s.RowText(5).substr(0, 6), "line 6");
  EXPECT_EQ(s.RowText(6), std::string(80, ' '));
  EXPECT_EQ(s.RowText(7), std::string(80, ' ')) << "the window ends at its bottom row";
  console.Write("file OK");
  console.SetCursor(6, 6);
  console.SetAttribute(0x1E);
  console.ClearToEndOfLine();
  EXPECT_EQ(s.RowText(6).substr(0, 8), "file    ");
  EXPECT_EQ(s.At(6, 80), (Cell{' ', 0x1E}));
  console.GetCursor(row, column);
  EXPECT_EQ(column, 6) << "clearing to the end of the line leaves the cursor";
  console.ClearWindow();
  for (int r = 3; r <= 6; ++r)
    EXPECT_EQ(s.At(r, 1), (Cell{' ', 0x1E})) << r;
  EXPECT_EQ(s.RowText(1).substr(0, 6), "BANNER");
  console.GetCursor(row, column);
  EXPECT_EQ(row, 3);
  console.ClearScreen();
  EXPECT_EQ(s.RowText(1), std::string(80, ' '));
  console.GetCursor(row, column);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(console.Window().top, 3) << "clearing the screen keeps the window";
  owned.reset();
  std::fclose(out);
}

// A terminal larger than the PC's screen scrolls later than the console's
// window does; a place the program read the cursor at is still found again.
TEST(HostConsoleScreenTest, ACursorReadBackIsTheTerminalsPlaceOnALargerTerminal) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    HostConsole console(out, true, false, 50, 120);
    console.SetWindow(3, 25);
    for (int i = 0; i < 30; ++i)
      console.Write("line\r\n");
    console.Write("Delete (Y/N)? ");
    int row = 0, column = 0;
    console.GetCursor(row, column);
    EXPECT_EQ(row, 25);  // the console's window scrolled
    EXPECT_EQ(column, 15);
    console.Write("x");
    console.SetCursor(row, column);
    console.Flush();
  }
  std::fclose(out);
  const std::string text(data, size);
  std::free(data);
  EXPECT_NE(text.find("x\x1b[33;15H"), std::string::npos) << "row 33 of the terminal, not 25";
}

TEST(HostConsolePlainTest, WritesPlainLinesWithoutControlSequences) {
  const std::string out = Capture(false, true, [](HostConsole& c) {
    c.ClearScreen();
    c.Write("BANNER\r\n");
    c.SetWindow(3, 25);
    c.SetAttribute(4);
    c.Write(" C:\\A.COM  ");
    c.Write("OK");
    c.ClearToEndOfLine();
    c.Write("\r");
    c.Write(" C:\\B.COM  INFECTED\r\n   X found.\r\n");
    c.SetAttribute(7);
    c.Write("\r\n\n  Virus Count  = 1\r\n");
    c.Write(" last OK");
    c.Write("\r");
  });
  EXPECT_EQ(out,
            "BANNER\n C:\\A.COM  OK\n C:\\B.COM  INFECTED\n   X found.\n\n\n  Virus Count  = 1\n "
            "last OK\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

// What is written reaches the stream by the end of each operation, never
// held back by the console: a terminal shows it at once, and where the
// output is a pipe a flush (as before a question) hands over every byte,
// in order with the standard output.
TEST(HostConsolePlainTest, NothingIsHeldBackPastAnOperation) {
  for (bool screen : {false, true}) {
    SCOPED_TRACE(screen ? "terminal" : "pipe");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    auto drain = [&] {
      std::string got;
      char buf[4096];
      struct pollfd p {
        fds[0], POLLIN, 0
      };
      while (::poll(&p, 1, 0) == 1) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      return got;
    };
    {
      HostConsole console(out, screen, false, 25, 80);
      console.Write(" C:\\A.COM  ");
      console.Write("OK");
      if (screen) {
        EXPECT_EQ(drain(), " C:\\A.COM  OK");  // a terminal sees each write as it is made
      }
      console.Write("\r");
      console.WriteStandardOutput("usage\n");
      console.Write(" C:\\B.COM  INFECTED\r\n");
      console.Write("Would you like to delete the infected file (Y/N)? ");
      console.Flush();
      const std::string shown = drain();
      if (screen) {
        EXPECT_EQ(shown,
                  "usage\n\r\x1b[K C:\\B.COM  INFECTED\r\nWould you like to delete the infected "
                  "file (Y/N)? ");
      } else {
        EXPECT_EQ(shown,
                  " C:\\A.COM  OK\nusage\n C:\\B.COM  INFECTED\nWould you like to delete the "
                  "infected file (Y/N)? ");
      }
    }
    std::fclose(out);
    ::close(fds[0]);
  }
}

TEST(HostConsolePlainTest, CodePage437AndUtf8BothComeOutAsUtf8) {
  const std::string out = Capture(false, false, [](HostConsole& c) {
    c.Write("\xDB\xDB 5%\b\b\b");  // a progress bar: CP437 full blocks, backspaces dropped
    c.Write("\r\n");
    c.Write("Z:\\home\\caf\xC3\xA9.com\r\n");  // a UTF-8 host name passes through
  });
  EXPECT_EQ(out, "██ 5%\nZ:\\home\\café.com\n");
}

// Only well-formed characters count as UTF-8: what a strict reader refuses
// (overlong forms, surrogates, past U+10FFFF, cut short) is not one.
TEST(Utf8LengthTest, WellFormedCharactersOnly) {
  const struct {
    std::string bytes;
    size_t length;
  } cases[] = {
      {"\xC3\xA9", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last
      {"\xED\x9F\xBF", 3},      // U+D7FF, just below the surrogates
      {"\xC0\xAF", 0},
      {"\xE0\x80\xAF", 0},
      {"\xF0\x80\x80\xAF", 0},  // overlong
      {"\xED\xA0\x80", 0},
      {"\xED\xBF\xBF", 0},  // surrogates
      {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0},  // past U+10FFFF
      {"\xE2\x82", 0},
      {"\xE9", 0},
      {"\x80", 0},  // cut short, stray
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::Utf8Length(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
}

TEST(HostConsoleScreenTest, DrawsTheWindowColoursAndOverwritesCleanLines) {
  const std::string out = Capture(true, true, [](HostConsole& c) {
    c.ClearScreen();
    c.Write("BANNER\r\n");
    c.SetWindow(3, 25);
    c.Write("file OK");
    c.ClearToEndOfLine();
    c.Write("\r");
    c.SetAttribute(4);
    c.Write("INFECTED");
    c.SetAttribute(14);
    c.SetAttribute(7);
  });
  EXPECT_NE(out.find("\x1b[H\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("\x1b[3;25r"), std::string::npos);  // the scroll region of the text window
  EXPECT_NE(out.find("\x1b[0;31m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;93m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[r"), std::string::npos);  // the region is given back at the end
  test::TextTerminal screen(25, 80);
  screen.Feed(out);
  EXPECT_EQ(screen.unknown(), "");
  EXPECT_EQ(screen.Row(1), "BANNER");
  EXPECT_EQ(screen.Row(3), "INFECTED");
}

TEST(HostConsoleScreenTest, MonochromeChangesNoColourAndReportsMode7) {
  std::string out;
  int mode = 0;
  out = Capture(true, false, [&](HostConsole& c) {
    mode = c.VideoMode();
    c.SetAttribute(4);
    c.Write("X");
  });
  EXPECT_EQ(mode, 7);
  EXPECT_EQ(out.find("\x1b[0;31m"), std::string::npos);
}

// A DOS path of exactly `length` characters.
std::string PathOfLength(size_t length) {
  std::string path = "Z:\\";
  while (path.size() + 13 < length)
    path += "DIRECTORY\\";
  path += std::string(length - path.size() - 4, 'F') + ".COM";
  return path;
}

// Rows of an 80-column screen that a line fills.
std::vector<std::string> Wrapped(const std::string& line) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < line.size(); at += 80) {
    rows.push_back(line.substr(at, 80));
    rows.back().erase(rows.back().find_last_not_of(' ') + 1);
  }
  return rows;
}

// The scanner writes one line per file: an infected file keeps its line, a
// clean file's line is written over by the next file's. Whatever the lengths
// (a path from 40 to 300 characters on an 80-column screen), the screen shows
// each kept line whole and nothing of the lines written over.
TEST(HostConsoleScreenTest, LongAndShortResultLinesStayWholeOrGoWhole) {
  const size_t lengths[] = {40, 70, 78, 79, 80, 81, 120, 159, 160, 230, 300};
  for (size_t a : lengths) {
    for (size_t b : lengths) {
      SCOPED_TRACE(testing::Message() << a << " then " << b);
      const std::string cleanA = " " + PathOfLength(a) + " OK";
      const std::string cleanB = " " + PathOfLength(b) + " OK";
      const std::string infectedA = " " + PathOfLength(a) + " INFECTED";
      std::vector<std::vector<std::string>> shown;
      const std::string out = Capture(true, true, [&](HostConsole& c) {
        c.SetWindow(1, 25);
        auto clean = [&](size_t length) {
          c.Write(" " + PathOfLength(length) + " ");
          c.Write("OK");
          c.ClearToEndOfLine();
          c.Write("\r");
        };
        clean(a);
        clean(b);
        c.Write(" " + PathOfLength(a) + " ");
        c.SetAttribute(4);
        c.Write("INFECTED\r\n   EICAR-Test    found.\r\n");
        c.SetAttribute(7);
        clean(b);
        c.Flush();
      });
      test::TextTerminal screen(25, 80);
      screen.Feed(out);
      EXPECT_EQ(screen.unknown(), "");
      std::vector<std::string> expected = Wrapped(infectedA);
      expected.push_back("   EICAR-Test    found.");
      for (const std::string& row : Wrapped(cleanB))
        expected.push_back(row);
      EXPECT_EQ(screen.Rows(), expected);
    }
  }
}

// Output on a terminal, input not (torvain ... </dev/null in a terminal):
// SIGTERM and SIGHUP still give the terminal its whole screen back.
TEST(HostConsoleScreenTest, AFatalSignalRestoresTheScrollRegionWithoutATerminalInput) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      ::setenv("TERM", "xterm", 1);
      ::signal(sig, SIG_DFL);
      auto console = MakeHostConsole();
      console->SetWindow(3, 25);
      console->Write("scanning\r\n");
      console->Flush();
      for (;;)
        ::pause();
    }
    std::string out;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (::poll(&p, 1, 100) > 0) {
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended and the terminal closed
        out.append(buffer, static_cast<size_t>(n));
      }
      if (!signalled && out.find("scanning") != std::string::npos) {
        ::kill(pid, sig);
        signalled = true;
      }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(master);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    const size_t region = out.find("\x1b[3;25r");
    ASSERT_NE(region, std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[r", region), std::string::npos)
        << "the scroll region stays set: " << out;
  }
}

TEST(TerminalKeysTest, DecodesKeysAndEscapeSequences) {
  struct Case {
    const char* bytes;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"\x1b", {key::Escape}},
      {"y", {0x1579}},
      {"N", {0x314E}},
      {"\r", {key::Enter}},
      {"\n", {key::Enter}},
      {"\x1b[A\x1b[B", {key::Up, key::Down}},
      {"\x1b[5~\x1b[6~", {key::PageUp, key::PageDown}},
      {"\x1bOP\x1b[13~", {key::F1, key::F3}},
      {"\x1b[1;5C", {key::Right}},
      {"a\x1b", {0x1E61, key::Escape}},
      {"\xC3\xA9z", {0x2C7A}},  // a character the PC keyboard lacks is skipped
      {"\x1b[5;5~\x1b[3;2~", {key::PageUp, key::Delete}},  // with Ctrl, with Shift
      // Numbers no key has, however long, name no key (2^32 + 5 must not wrap to 5, PgUp).
      {"\x1b[4294967301~", {}},
      {"\x1b[99999999999999999999999999999999999999~x", {0x2D78}},
      {"\x1b[1;99999999999999999999999999999999999999A", {key::Up}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeTerminalKeys(c.bytes), c.keys) << c.bytes;
}

}  // namespace
}  // namespace qmx::pc
