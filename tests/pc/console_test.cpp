#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "pc/host.h"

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
  EXPECT_EQ(out, "BANNER\n C:\\A.COM  OK\n C:\\B.COM  INFECTED\n   X found.\n\n\n  Virus Count  = 1\n last OK\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST(HostConsolePlainTest, CodePage437AndUtf8BothComeOutAsUtf8) {
  const std::string out = Capture(false, false, [](HostConsole& c) {
    c.Write("\xDB\xDB 5%\b\b\b");  // a progress bar: CP437 full blocks, backspaces dropped
    c.Write("\r\n");
    c.Write("Z:\\home\\caf\xC3\xA9.com\r\n");  // a UTF-8 host name passes through
  });
  EXPECT_EQ(out, "██ 5%\nZ:\\home\\café.com\n");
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
  EXPECT_NE(out.find("OK\x1b[K\r"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;31mINFECTED"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;93m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[r"), std::string::npos);  // the region is given back at the end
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

TEST(HostConsoleScreenTest, ReturningFromAWrappedLineGoesBackToItsFirstRow) {
  const std::string out = Capture(true, false, [](HostConsole& c) {
    c.SetWindow(3, 25);
    c.Write(std::string(100, 'p'));  // longer than the 80-column screen
    c.Write("\r");
  });
  EXPECT_NE(out.find("\x1b[1A\r"), std::string::npos);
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
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTerminalKeys(c.bytes), c.keys) << c.bytes;
}

}  // namespace
}  // namespace qmx::pc
