/*
 * Tests the progress display in four parts: ProgressLine formats counts, rate, elapsed time and
 * place to a column width, ChooseProgressMode picks a mode, EnclosingPlace trims a path, and
 * ProgressMeter writes the line. MeterRig gives the meter a temporary file and a clock the test
 * sets by assignment, so each step can be checked by the bytes it adds. In Terminal mode the meter
 * redraws in place at most every 250 ms and erases with a carriage return and a clear-to-end
 * sequence. In Lines mode it writes whole lines at most once a second and never erases.
 */
#include "scanner/app/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace qmx::scan {
namespace {

// Counts every byte that is not a UTF-8 continuation byte (bit pattern 10xxxxxx), so each
// character is one column; "\xc3\xa9" gives C3 counted and A9 skipped, so 1.
size_t ColumnsOf(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// In these expectations the third count behaves as elapsed milliseconds: 610 files over 61999 ms
// gives 610*1000/61999 = 9.8, shown as 9 and 1:01, and 4500000 ms shows as 75:00 with no hours
// field.
TEST(ProgressLineTest, CountsRateAndTime) {
  struct Case {
    ProgressCounts counts;
    std::string where, line;
  } cases[] = {
      {{1, 0, 3}, "/data/dos", "1 files, 0 containers, 1 files/s, 0:00  /data/dos"},
      // The rate is taken over the time since the start, one second at least.
      {{900, 2, 400}, "C:\\GAMES", "900 files, 2 containers, 900 files/s, 0:00  C:\\GAMES"},
      {{20000, 31, 8000}, "/t", "20000 files, 31 containers, 2500 files/s, 0:08  /t"},
      {{610, 0, 61999}, "/t", "610 files, 0 containers, 9 files/s, 1:01  /t"},
      {{4500000, 7, 4500000}, "/t", "4500000 files, 7 containers, 1000 files/s, 75:00  /t"},
      {{5, 0, 5000}, "", "5 files, 0 containers, 1 files/s, 0:05"},
  };
  // Every case uses width 79, which none of the expected lines reaches, so none of them is cut.
  for (const Case& c : cases)
    EXPECT_EQ(ProgressLine(c.counts, c.where, 79), c.line) << c.line;
}

TEST(ProgressLineTest, LongAndHostilePlacesFitAndShowNoControlBytes) {
  const ProgressCounts counts{12, 1, 2000};
  // This prefix is 41 columns, leaving 38 for the place: 3 for "..." and 35 for the end of the
  // path.
  const std::string prefix = "12 files, 1 containers, 6 files/s, 0:02  ";
  const std::string deep = "/home/me/collection/" + std::string(100, 'd') + "/GAMES/LAST.ZIP";
  const std::string cut = ProgressLine(counts, deep, 79);
  EXPECT_EQ(ColumnsOf(cut), 79u);
  EXPECT_EQ(cut.substr(0, prefix.size() + 3), prefix + "...");
  EXPECT_TRUE(cut.ends_with("dd/GAMES/LAST.ZIP")) << cut;

  // A name that would clear the screen, move the cursor and forge a line.
  const std::string hostile = ProgressLine(counts, "/t/\x1b[2J\r\nOK\x9b", 79);
  // Each byte below 0x20, and the lone 0x9B byte, appears as its hex value in angle brackets, so
  // no raw control byte reaches the terminal.
  EXPECT_EQ(hostile, prefix + "/t/<1B>[2J<0D><0A>OK<9B>");
  // Cut after escaping: the escaped form is what takes the columns.
  const std::string longHostile =
      ProgressLine(counts, "/t/" + std::string(60, '\x1b') + "/END", 79);
  // Sixty escaped bytes take 240 columns; because the tail is measured after escaping, the line is
  // still exactly 79 columns and ends with a whole "<1B>" followed by "/END".
  EXPECT_EQ(ColumnsOf(longHostile), 79u);
  EXPECT_TRUE(longHostile.ends_with("<1B>/END")) << longHostile;
  for (const std::string& line : {cut, hostile, longHostile})
    EXPECT_EQ(std::count_if(line.begin(), line.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
              0)
        << line;

  // Letters beyond ASCII take one column each, and are never cut in two.
  std::string accents;
  // One slash and 60 two-byte characters make 61 columns, more than the 38 left for the place.
  for (int i = 0; i < 60; ++i)
    accents += "\xc3\xa9";
  const std::string wide = ProgressLine(counts, "/" + accents, 79);
  EXPECT_EQ(ColumnsOf(wide), 79u);
  EXPECT_EQ(wide.substr(prefix.size(), 3), "...");
  // The kept tail begins with a lead byte C3, not a stray A9, so the cut falls on a character
  // boundary.
  EXPECT_EQ(wide.substr(prefix.size() + 3, 2), "\xc3\xa9");
  EXPECT_TRUE(wide.ends_with("\xc3\xa9"));

  // Too narrow for the place: the counts alone, and never more than the width.
  EXPECT_EQ(ProgressLine(counts, "/t", 40), "12 files, 1 containers, 6 files/s, 0:02");
  // At 20 columns even the counts do not fit, so only the upper bound is checked.
  EXPECT_LE(ColumnsOf(ProgressLine(counts, "/t", 20)), 20u);
}

TEST(ProgressTest, ShownBesideScriptOutputOnATerminalOrWhenAsked) {
  struct Case {
    ProgressChoice choice;
    bool scripted, terminal;
    ProgressMode mode;
  } cases[] = {
      {ProgressChoice::Auto, true, true, ProgressMode::Terminal},
      {ProgressChoice::Auto, true, false, ProgressMode::Off},
      {ProgressChoice::On, true, false, ProgressMode::Lines},
      {ProgressChoice::On, true, true, ProgressMode::Terminal},
      {ProgressChoice::Off, true, true, ProgressMode::Off},
      {ProgressChoice::Off, true, false, ProgressMode::Off},
      // The DOS screen has its own line.
      {ProgressChoice::On, false, true, ProgressMode::Off},
      {ProgressChoice::Auto, false, true, ProgressMode::Off},
  };
  // A false scripted flag gives Off whatever the choice. Otherwise On without a terminal falls
  // back to plain Lines, and Auto shows the meter only on a terminal.
  for (const Case& c : cases)
    EXPECT_EQ(ChooseProgressMode(c.choice, c.scripted, c.terminal), c.mode)
        << static_cast<int>(c.choice) << c.scripted << c.terminal;
}

TEST(ProgressTest, EnclosingPlace) {
  // A component ending in .img or .ZIP is trimmed like a directory. Both '/' and '\\' separate
  // components, a lone leading '/' stays as the root, and a name with no separator gives an empty
  // place.
  EXPECT_EQ(EnclosingPlace("/img/a.img/GAME/X.COM"), "/img/a.img/GAME");
  EXPECT_EQ(EnclosingPlace("/d/IN.ZIP/X.COM"), "/d/IN.ZIP");
  EXPECT_EQ(EnclosingPlace("C:\\GAMES\\X.COM"), "C:\\GAMES");
  EXPECT_EQ(EnclosingPlace("/X.COM"), "/");
  EXPECT_EQ(EnclosingPlace("X.COM"), "");
}

// The meter writing into a file, on a clock the test turns.
class MeterRig {
 public:
  // std::tmpfile gives an unnamed file that is removed when it is closed.
  MeterRig() : file_(std::tmpfile()) {}
  ~MeterRig() { std::fclose(file_); }
  // Copying is deleted because a copy would close the same FILE pointer a second time.
  MeterRig(const MeterRig&) = delete;
  MeterRig& operator=(const MeterRig&) = delete;

  // The lambda reads now on each call, so advancing rig.now moves the meter's clock.
  // outputTerminal says whether script output shares the meter's terminal.
  void Start(ProgressMode mode, bool outputTerminal = false) {
    meter.Start(
        mode, file_, [this] { return now; }, outputTerminal);
  }
  // What was written since the last call.
  std::string Written() {
    // The stream is flushed first so that bytes still buffered from the meter are included in what
    // is read back.
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;)
      all += static_cast<char>(c);
    // The whole file is read back, but only the part past seen_ is returned, so each check sees
    // just the bytes added since the previous call.
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  ProgressMeter meter;
  // The clock starts at 5000 rather than zero. The first line still shows 0:00, so elapsed time
  // counts from Start.
  uint64_t now = 5000;

 private:
  std::FILE* file_;
  size_t seen_ = 0;
};

// The first file is drawn at once. At +249 ms nothing is drawn, and at +250 the redraw carries
// every count since the first draw: three FileDone calls and one ContainerOpened.
TEST(ProgressMeterTest, TerminalLineIsRedrawnFourTimesASecondAndErased) {
  MeterRig rig;
  rig.Start(ProgressMode::Terminal);
  // Nothing has been drawn yet, so there is nothing to take off.
  rig.meter.Erase();
  EXPECT_EQ(rig.Written(), "") << "nothing drawn, nothing to erase";
  rig.meter.FileDone("/t/A");
  EXPECT_EQ(rig.Written(), "\r1 files, 0 containers, 1 files/s, 0:00  /t/A\x1b[K");
  rig.now += 249;
  rig.meter.FileDone("/t/A");
  EXPECT_EQ(rig.Written(), "");
  rig.meter.ContainerOpened();
  rig.now += 1;
  rig.meter.FileDone("/t/B.ZIP");
  EXPECT_EQ(rig.Written(), "\r3 files, 1 containers, 3 files/s, 0:00  /t/B.ZIP\x1b[K");
  rig.meter.Erase();
  EXPECT_EQ(rig.Written(), "\r\x1b[K");
  rig.meter.Erase();
  EXPECT_EQ(rig.Written(), "") << "erased once";
  // Output on another file than the terminal: the line stays up.
  rig.now += 250;
  rig.meter.FileDone("/t/C");
  (void)rig.Written();
  rig.meter.BeforeOutput();
  EXPECT_EQ(rig.Written(), "");
}

TEST(ProgressMeterTest, OutputOnTheSameTerminalTakesTheLineOffAndBack) {
  MeterRig rig;
  rig.Start(ProgressMode::Terminal, true);
  // Nothing has been drawn yet, so BeforeOutput has nothing to take off.
  rig.meter.BeforeOutput();
  EXPECT_EQ(rig.Written(), "");
  rig.meter.FileDone("/t");
  (void)rig.Written();
  rig.meter.BeforeOutput();
  EXPECT_EQ(rig.Written(), "\r\x1b[K");
  rig.now += 10;  // long before the next redraw is due
  // After an erase the next file redraws at once, even though only 10 ms have passed since the
  // last draw.
  rig.meter.FileDone("/t");
  EXPECT_EQ(rig.Written(), "\r2 files, 0 containers, 2 files/s, 0:00  /t\x1b[K");
  rig.now += 10;
  rig.meter.FileDone("/t");
  EXPECT_EQ(rig.Written(), "");
}

TEST(ProgressMeterTest, PipeGetsPlainLinesOnceASecondAndNoErase) {
  MeterRig rig;
  rig.Start(ProgressMode::Lines, true);
  rig.meter.FileDone("/t");
  // Lines mode writes a newline-terminated line with no carriage return or clear sequence, so it
  // can be read from a pipe.
  EXPECT_EQ(rig.Written(), "1 files, 0 containers, 1 files/s, 0:00  /t\n");
  rig.now += 999;
  rig.meter.FileDone("/t");
  rig.meter.BeforeOutput();
  rig.meter.FileDone("/t");
  // At +999 ms neither FileDone nor BeforeOutput writes anything: Lines mode has no line to take
  // off.
  EXPECT_EQ(rig.Written(), "");
  rig.now += 1;
  rig.meter.FileDone("/t");
  // At exactly +1000 ms the fourth file gives the next line, with 0:01.
  EXPECT_EQ(rig.Written(), "4 files, 0 containers, 4 files/s, 0:01  /t\n");
  rig.meter.Erase();
  EXPECT_EQ(rig.Written(), "");
}

TEST(ProgressMeterTest, OffWritesNothing) {
  MeterRig rig;
  rig.Start(ProgressMode::Off);
  rig.meter.FileDone("/t");
  rig.meter.BeforeOutput();
  rig.meter.Erase();
  EXPECT_EQ(rig.Written(), "");
}

}  // namespace
}  // namespace qmx::scan
