// Text windows: screen set-up per display adapter, the rectangle rules,
// frames, titles and shadows, the two ways of saving what a window covers,
// the message box, the background fill and the pause.
#include "repair/window.h"

#include <gtest/gtest.h>

#include "support/screen_rig.h"

namespace qmx::repair {
namespace {

using test::ScreenRig;
using test::ScreenShot;

// Builds machine settings for one display adapter and an extended-memory size in KB; the default
// of 64 is the smallest size for which InitScreen takes extended memory (see the next test but
// one), and -1 is passed below as a size too.
pc::PcSettings Settings(pc::DisplayAdapter adapter, int xmsKb = 64) {
  pc::PcSettings s;
  s.display = adapter;
  s.xmsKb = xmsKb;
  return s;
}

// Each case follows one adapter through InitScreen, a fill and ShutdownScreen. forceMonochrome 1
// on a VGA gives colour mode 0 and text mode 2 with blinking on. The CGA case keeps blink enabled,
// so bit 7 of the background 8 is dropped and the shade is 0x03, not 0x83.
TEST(InitScreenTest, EachAdapterGivesItsModeSegmentAndAttributes) {
  struct Case {
    const char* name;
    pc::DisplayAdapter adapter;
    int forceMonochrome;
    int colourMode, egaVgaColour, blinkEnabled;
    int mode;
    bool screenBlinks;
    uint16_t segment;
    uint8_t shadeAttribute;  // ComposeAttribute(8, 3): cyan on dark grey
  } cases[] = {
      {"vga", pc::DisplayAdapter::Vga, 0, 1, 1, 0, 3, false, 0xB800, 0x83},
      {"ega", pc::DisplayAdapter::Ega, 0, 1, 1, 0, 3, false, 0xB800, 0x83},
      {"cga: bit 7 cleared", pc::DisplayAdapter::Cga, 0, 1, 0, 1, 3, true, 0xB800, 0x03},
      {"mono", pc::DisplayAdapter::Mono, 0, 0, 0, 1, 7, true, 0xB000, 0x70},
      {"vga with -LCD", pc::DisplayAdapter::Vga, 1, 0, 1, 1, 2, true, 0xB800, 0x70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRig rig(Settings(c.adapter));
    Tui tui(*rig.pc);
    rig.pc->screen.Put(10, 10, {'$', 0x1E});  // what the shell had on the screen
    // A second InitScreen must return 0 and add no window, so the count of 1 at both checks shows
    // the set-up runs once.
    ASSERT_EQ(InitScreen(tui, c.forceMonochrome), 0);
    EXPECT_EQ(tui.screen.colourMode, c.colourMode);
    EXPECT_EQ(tui.screen.egaVgaColour, c.egaVgaColour);
    EXPECT_EQ(tui.screen.blinkEnabled, c.blinkEnabled);
    EXPECT_EQ(rig.pc->screen.Mode(), c.mode);
    EXPECT_EQ(rig.pc->screen.Blink(), c.screenBlinks);
    EXPECT_EQ(tui.screen.videoSegment, c.segment);
    EXPECT_EQ(ComposeAttribute(tui, 8, 3), c.shadeAttribute);
    // Settings defaults to 64 KB, exactly enough for the extended-memory block, so every adapter
    // reports it.
    EXPECT_EQ(tui.screen.xmsAvailable, 1);
    EXPECT_EQ(tui.screen.openWindowCount, 1);          // the main screen window
    EXPECT_EQ(InitScreen(tui, c.forceMonochrome), 0);  // once only
    EXPECT_EQ(tui.screen.openWindowCount, 1);

    // FillScreen takes foreground, background, pattern; 3 on 8 is the same pair as the shade
    // attribute, and pattern 68 gives character 0xB1 (see FillPatterns).
    FillScreen(tui, 3, 8, 68);
    EXPECT_EQ(rig.Now().At(1, 1), (pc::Cell{0xB1, c.shadeAttribute}));
    // Shutdown turns blink back on and frees all extended memory. It puts mode 7 back on mono and
    // mode 3 otherwise, so the -LCD case leaves mode 2 for 3.
    ShutdownScreen(tui);
    EXPECT_FALSE(tui.screen.initialised);
    EXPECT_TRUE(rig.pc->screen.Blink());
    EXPECT_EQ(rig.pc->screen.Mode(), c.adapter == pc::DisplayAdapter::Mono ? 7 : 3);
    EXPECT_EQ(rig.pc->xms.Allocated(), 0u);
  }
}

// Sizes -1, 0 and 63 fall back to far memory (save kind 2) for the main window; 64 and 1024 use an
// extended-memory slot (kind 1).
TEST(InitScreenTest, ExtendedMemoryIsUsedOnlyWhenA64KBlockIsFree) {
  for (int kb : {-1, 0, 63, 64, 1024}) {
    ScreenRig rig(Settings(pc::DisplayAdapter::Vga, kb));
    Tui tui(*rig.pc);
    ASSERT_EQ(InitScreen(tui, 0), 0);
    EXPECT_EQ(tui.screen.xmsAvailable, kb >= 64 ? 1 : 0) << kb;
    EXPECT_EQ(tui.screen.mainWindow.saveArea.kind, kb >= 64 ? 1 : 2) << kb;
  }
}

// ComposeAttribute(background, foreground) packs background into the high nibble: (4, 15) gives
// 0x4F. With blink off a background of 9 keeps bit 7 (0x9F); with blink on it is masked to 1
// (0x1F). In monochrome (1, 14) becomes 0x70.
TEST(ComposeAttributeTest, ColourMonochromeAndBlink) {
  ScreenRig rig;
  Tui tui(*rig.pc);
  tui.screen.colourMode = 1;
  tui.screen.blinkEnabled = 0;
  EXPECT_EQ(ComposeAttribute(tui, 4, 15), 0x4F);
  EXPECT_EQ(ComposeAttribute(tui, 9, 15), 0x9F);
  tui.screen.blinkEnabled = 1;
  EXPECT_EQ(ComposeAttribute(tui, 9, 15), 0x1F);
  tui.screen.colourMode = 0;
  EXPECT_EQ(ComposeAttribute(tui, 1, 14), 0x70);
}

// A VGA screen with 64 KB of extended memory, filled with '.' on 0x1F so any cell a window draws
// or fails to restore stands out.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitScreen(tui, 0), 0);
    rig.pc->screen.Fill({'.', 0x1F});
  }
  ScreenRig rig{Settings(pc::DisplayAdapter::Vga)};
  Tui tui{*rig.pc};
};

// The first cases fall off the 80x25 screen (column 81, row 26, column 0), turn the rectangle
// inside out or use style 6 or -1. The full screen 1,1-80,25 opens. The rest probe the smallest
// size each frame and shadow mix accepts.
TEST_F(WindowTest, InvalidRectanglesAndStylesAreRefusedAndDrawNothing) {
  struct Case {
    int left, top, right, bottom, style;
    bool shadow;
    bool opens;
    // clang-format off
  } cases[] = {
      {1, 1, 81, 10, 0, false, false},  {1, 1, 80, 26, 0, false, false}, {0, 1, 10, 10, 0, false, false},
      {10, 1, 9, 10, 5, false, false},  {1, 10, 10, 9, 5, false, false}, {1, 1, 10, 10, 6, false, false},
      {1, 1, 10, 10, -1, false, false}, {1, 1, 80, 25, 0, false, true},
      // A framed window with a shadow needs right - left > 3 and bottom - top > 2.
      {10, 10, 13, 14, 0, true, false}, {10, 10, 14, 14, 0, true, true}, {10, 10, 20, 12, 0, true, false},
      {10, 10, 20, 13, 0, true, true},
      // Unframed with a shadow: right - left > 2.
      {10, 10, 12, 13, 5, true, false}, {10, 10, 13, 13, 5, true, true},
      // Framed without one: right - left > 1 and bottom - top > 1.
      {10, 10, 11, 12, 1, false, false}, {10, 10, 12, 12, 1, false, true}, {10, 10, 12, 11, 1, false, false},
      // Unframed without one: any size.
      {10, 10, 10, 10, 5, false, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    const ScreenShot before = rig.Now();
    // The four numbers after the rectangle are the text and frame colours; which pair is which is
    // worked out in the next test.
    TextWindow w = MakeWindow(c.left, c.top, c.right, c.bottom, 15, 1, 14, 0, c.style, c.shadow);
    const int opened = OpenWindow(tui, w);
    EXPECT_EQ(opened == 0, c.opens) << c.left << "," << c.top << "-" << c.right << "," << c.bottom
                                    << " style " << c.style << (c.shadow ? " shadow" : "");
    if (opened == 0) {
      CloseWindow(tui, w);
    } else {
      EXPECT_EQ(rig.Now().Dump(), before.Dump());
      // A refused window must not carry the open marker, or a later CloseWindow could restore a
      // background that was never saved.
      EXPECT_NE(w.openMarker, kWindowOpen);
    }
    // Open then close must also leave the screen exactly as it was.
    EXPECT_EQ(rig.Now().Dump(), before.Dump());
  }
  // After ShutdownScreen OpenWindow refuses every window with -1.
  ShutdownScreen(tui);
  TextWindow w = MakeWindow(10, 10, 20, 20, 15, 1, 14, 0, 0, true);
  EXPECT_EQ(OpenWindow(tui, w), -1);  // the screen is not set up
}

// With a shadow the frame spans columns 2-76 and rows 15-21. The shadow takes the two columns
// 77-78 and the row 22 below, each moved one step in (rows from 16, columns from 4). Colours 15,
// 4, 0, 15 give text 0x4F and frame 0xF0.
TEST_F(WindowTest, FrameShadowAndInteriorOfAFramedShadowedWindow) {
  TextWindow w = MakeWindow(2, 15, 78, 22, 15, 4, 0, 15, 3, true);
  ASSERT_EQ(OpenWindow(tui, w), 0);
  // The console window is set to the interior only, columns 3-75 and rows 16-20.
  EXPECT_EQ(tui.tty.Window(), (pc::TextRect{3, 16, 75, 20}));
  const ScreenShot s = rig.Now();
  const uint8_t frame = 0xF0, text = 0x4F;
  // Style 3 draws the mixed corners 0xD5, 0xB8, 0xBE, 0xD4 with double horizontal (0xCD) and
  // single vertical (0xB3) lines.
  EXPECT_EQ(s.At(2, 15), (pc::Cell{0xD5, frame}));
  EXPECT_EQ(s.At(76, 15), (pc::Cell{0xB8, frame}));
  EXPECT_EQ(s.At(76, 21), (pc::Cell{0xBE, frame}));
  EXPECT_EQ(s.At(2, 21), (pc::Cell{0xD4, frame}));
  for (int c = 3; c <= 75; ++c) {
    EXPECT_EQ(s.At(c, 15), (pc::Cell{0xCD, frame}));
    EXPECT_EQ(s.At(c, 21), (pc::Cell{0xCD, frame}));
  }
  for (int r = 16; r <= 20; ++r) {
    EXPECT_EQ(s.At(2, r), (pc::Cell{0xB3, frame}));
    EXPECT_EQ(s.At(76, r), (pc::Cell{0xB3, frame}));
    for (int c = 3; c <= 75; ++c)
      EXPECT_EQ(s.At(c, r), (pc::Cell{' ', text}));
  }
  // The shadow keeps the characters under it; black foreground, bright and blink cleared.
  for (int c = 4; c <= 78; ++c)
    EXPECT_EQ(s.At(c, 22), (pc::Cell{'.', 0x10})) << c;
  for (int r = 16; r <= 21; ++r) {
    EXPECT_EQ(s.At(77, r), (pc::Cell{'.', 0x10}));
    EXPECT_EQ(s.At(78, r), (pc::Cell{'.', 0x10}));
  }
  // These cells lie just outside the shadow's moved-in corners and edges and must keep the
  // background's 0x1F.
  EXPECT_EQ(s.At(2, 22), (pc::Cell{'.', 0x1F}));
  EXPECT_EQ(s.At(3, 22), (pc::Cell{'.', 0x1F}));
  EXPECT_EQ(s.At(77, 15), (pc::Cell{'.', 0x1F}));
  EXPECT_EQ(s.At(79, 16), (pc::Cell{'.', 0x1F}));
  // The cursor waits at the interior's top left with the normal shape.
  EXPECT_EQ(s.cursorRow, 16);
  EXPECT_EQ(s.cursorColumn, 3);
  // Cursor shape 0x0708 is the scan-line pair that OpenWindow leaves in place.
  EXPECT_EQ(s.cursorShape, 0x0708);
  CloseWindow(tui, w);
  EXPECT_EQ(rig.Now().At(40, 18), (pc::Cell{'.', 0x1F}));
}

// The top line is 21 cells wide. Style 0 with a 5-character title puts 7 fill characters on each
// side: 1 + 7 + 5 + 7 + 1 = 21. Style 2 draws no frame, so the line is blank.
TEST_F(WindowTest, FrameStylesAndTitles) {
  struct Case {
    int style;
    const char* title;
    std::string topLine;  // columns 10-30 of row 5
  } cases[] = {
      {0, "[ A ]", "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ A ]\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB"},
      {1, "", "\xDA" + std::string(19, '\xC4') + "\xBF"},
      {2, "", std::string(21, ' ')},
      {4, "[ TITLE ]", "\xD6\xC4\xC4\xC4\xC4\xC4[ TITLE ]\xC4\xC4\xC4\xC4\xC4\xB7"},
      // w = 20: a title is cut to 17 characters, starting one cell right of the corner.
      {3, "[ A TITLE THAT IS FAR TOO LONG ]", "\xD5\xCD[ A TITLE THAT IS\xCD\xB8"},
  };
  for (const Case& c : cases) {
    TextWindow w = MakeWindow(10, 5, 30, 9, 15, 1, 14, 0, c.style, false, c.title);
    ASSERT_EQ(OpenWindow(tui, w), 0);
    EXPECT_EQ(rig.Now().Text(10, 5, 21), c.topLine) << c.style;
    CloseWindow(tui, w);
  }
}

// A window's background goes to an extended-memory slot (the whole text
// page) when there is one, else to far memory (its rectangle only).
TEST(WindowSaveTest, ExtendedMemoryRestoresTheWholePageFarMemoryTheRectangle) {
  struct Case {
    int xmsKb;
    int kind;
    bool outsideRestored;
  } cases[] = {{64, 1, true}, {32, 2, false}, {-1, 2, false}};
  for (const Case& c : cases) {
    ScreenRig rig(Settings(pc::DisplayAdapter::Vga, c.xmsKb));
    Tui tui(*rig.pc);
    ASSERT_EQ(InitScreen(tui, 0), 0);
    rig.pc->screen.Fill({'.', 0x1F});
    TextWindow w = MakeWindow(10, 5, 30, 12, 15, 1, 14, 0, 0, true);
    ASSERT_EQ(OpenWindow(tui, w), 0);
    EXPECT_EQ(w.saveArea.kind, c.kind) << c.xmsKb;
    PokeCell(tui, 60, 20, {'X', 0x4E});  // drawn outside the window while it is open
    CloseWindow(tui, w);
    const ScreenShot s = rig.Now();
    EXPECT_EQ(s.At(20, 8), (pc::Cell{'.', 0x1F})) << c.xmsKb;
    // The whole-page save of an extended-memory slot wipes out the 'X' drawn elsewhere; the
    // far-memory save restores only the rectangle, so the 'X' stays.
    EXPECT_EQ(s.At(60, 20).character, c.outsideRestored ? '.' : 'X') << c.xmsKb;
    EXPECT_EQ(w.openMarker, kWindowClosed);
    EXPECT_EQ(tui.screen.slotsInUse, c.kind == 1 ? 1 : 0);  // the main window's slot stays taken
  }
}

// Slot 0 goes to the main window, so windows 0-14 fill slots 1-15 and windows 15 and 16 fall back
// to far memory. The open count of 18 is the 17 windows plus the main window.
TEST(WindowSaveTest, SixteenSlotsThenFarMemoryAndClosingRestoresInReverse) {
  ScreenRig rig;
  Tui tui(*rig.pc);
  ASSERT_EQ(InitScreen(tui, 0), 0);  // the main window takes slot 0
  rig.pc->screen.Fill({'.', 0x1F});
  std::vector<TextWindow> windows;
  for (int i = 0; i < 17; ++i)
    windows.push_back(MakeWindow(2 + i, 2 + i % 8, 40 + i, 12 + i % 8, 15, i % 8, 14, 0, 1, true));
  for (TextWindow& w : windows)
    ASSERT_EQ(OpenWindow(tui, w), 0);
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(windows[size_t(i)].saveArea.kind, i < 15 ? 1 : 2) << i;
  EXPECT_EQ(tui.screen.slotsInUse, 16);
  EXPECT_EQ(tui.screen.openWindowCount, 18);
  // Closing in reverse order means each restore puts back the screen as it was before that window
  // opened, ending with the all-dots page.
  for (auto w = windows.rbegin(); w != windows.rend(); ++w)
    CloseWindow(tui, *w);
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(rig.Now().Text(1, r, 80), std::string(80, '.')) << r;
  EXPECT_EQ(tui.screen.slotsInUse, 1);
  EXPECT_EQ(tui.screen.openWindowCount, 1);
  // Closing again does nothing.
  CloseWindow(tui, windows[0]);
  EXPECT_EQ(tui.screen.openWindowCount, 1);
  // A closed window opens again.
  EXPECT_EQ(OpenWindow(tui, windows[0]), 0);
  CloseWindow(tui, windows[0]);
}

// OpenWindow switches the console attribute to the window's text attribute, ComposeAttribute(1,
// 15) = 0x1F. CloseWindow must put back the console window, attribute and cursor position saved
// when it opened.
TEST_F(WindowTest, ClosingPutsBackTheConsoleState) {
  tui.tty.SetWindow({5, 5, 60, 20});
  tui.tty.SetAttribute(0x2A);
  GotoXY(tui, 7, 3);
  TextWindow w = MakeWindow(20, 10, 50, 15, 15, 1, 14, 0, 0, true);
  ASSERT_EQ(OpenWindow(tui, w), 0);
  EXPECT_EQ(tui.tty.Attribute(), 0x1F);
  CloseWindow(tui, w);
  EXPECT_EQ(tui.tty.Window(), (pc::TextRect{5, 5, 60, 20}));
  EXPECT_EQ(tui.tty.Attribute(), 0x2A);
  EXPECT_EQ(tui.tty.WhereX(), 7);
  EXPECT_EQ(tui.tty.WhereY(), 3);
}

// With a wait mode of 0 the box pauses on the clock instead of reading a key. It uses the same
// frame as the framed shadowed window, rows 15-22 with text 0x4F.
TEST_F(WindowTest, TimedMessageBoxIsCentredAndStaysThreeSeconds) {
  rig.clock->delays.clear();
  ASSERT_TRUE(rig.Run([&] { ShowMessageBox(tui, "Cannot read MBR.", 0); }));
  ASSERT_EQ(rig.Pauses().size(), 1u);
  const ScreenShot& s = rig.Pauses()[0];
  // Interior row 3 of rows 16-20; column (75 - 16) / 2 + 1 = 30 of the interior.
  EXPECT_EQ(s.Text(32, 18, 16), "Cannot read MBR.");
  EXPECT_EQ(s.Text(3, 18, 29), std::string(29, ' '));
  EXPECT_EQ(s.At(32, 18).attribute, 0x4F);
  EXPECT_EQ(s.At(2, 15), (pc::Cell{0xD5, 0xF0}));
  EXPECT_EQ(rig.keyboard->shots.size(), 0u);  // no key was waited for
  // The pause is counted in whole timer ticks, so the wait is allowed 100 ms either side of 3000.
  EXPECT_GE(rig.clock->Waited(), 2900);
  EXPECT_LE(rig.clock->Waited(), 3100);
  EXPECT_EQ(rig.Now().At(40, 18), (pc::Cell{'.', 0x1F}));  // closed again
}

// With wait mode 1 the prompt goes on the interior row under the message, row 19, and no timed
// pause is made.
TEST_F(WindowTest, MessageBoxWithAKeyWait) {
  rig.keyboard->Type("x");
  ASSERT_TRUE(rig.Run([&] { ShowMessageBox(tui, "Disk Access Error Occurred", 1); }));
  ASSERT_EQ(rig.keyboard->shots.size(), 1u);
  const ScreenShot& s = rig.keyboard->shots[0];
  // a = 78 - 2 - 1 = 75: the text starts at interior column (75 - 26) / 2 + 1 = 25.
  EXPECT_EQ(s.Text(3 + 24, 18, 26), "Disk Access Error Occurred");
  EXPECT_EQ(s.At(27, 18).attribute, 0x4F);
  EXPECT_EQ(s.Text(25, 19, 29), "Press a key to continue . . .");
  EXPECT_EQ(s.Text(3, 19, 22), std::string(22, ' '));
  EXPECT_TRUE(rig.clock->delays.empty());
}

// An 80-character message is wider than the interior, so centring gives no room and the text
// begins after one blank, at column 4.
TEST_F(WindowTest, ALongMessageFollowsOneBlank) {
  const std::string text(80, 'm');
  rig.keyboard->Type("x");
  ASSERT_TRUE(rig.Run([&] { ShowMessageBox(tui, text, 1); }));
  const ScreenShot& s = rig.keyboard->shots[0];
  EXPECT_EQ(s.At(3, 18).character, ' ');
  EXPECT_EQ(s.At(4, 18).character, 'm');
}

// The whole screen from 1,1 to 80,25 takes ComposeAttribute(1, 14) = 0x1E. Pattern 187 gives
// spaces, 68 gives 0xB1, and both 0 and 69 give 0xDC.
TEST_F(WindowTest, FillPatterns) {
  struct Case {
    int pattern;
    uint8_t character;
  } cases[] = {{187, 0x20}, {68, 0xB1}, {0, 0xDC}, {69, 0xDC}};
  for (const Case& c : cases) {
    FillScreen(tui, 14, 1, c.pattern);
    const ScreenShot s = rig.Now();
    EXPECT_EQ(s.At(1, 1), (pc::Cell{c.character, 0x1E})) << c.pattern;
    EXPECT_EQ(s.At(80, 25), (pc::Cell{c.character, 0x1E})) << c.pattern;
  }
}

// Anything under 880 ms returns without waiting, while 880 ms waits its full length. 2000 ms waits
// 1980. Start counts 0xFFF0 and 0x1FFF8 sit just below the carry into the counter's next word.
TEST_F(WindowTest, PausesShorterThanSixteenTicksReturnAtOnce) {
  struct Case {
    uint16_t milliseconds;
    uint32_t startTicks;
    int minimum;
  } cases[] = {{800, 100, 0},     {879, 100, 0},        {880, 100, 880},
               {2000, 100, 1980}, {2000, 0xFFF0, 1980}, {2000, 0x1FFF8, 1980}};
  for (const Case& c : cases) {
    rig.clock->delays.clear();
    rig.clock->ticks = c.startTicks;
    PauseMilliseconds(tui, c.milliseconds);
    EXPECT_GE(rig.clock->Waited(), c.minimum) << c.milliseconds << " from " << c.startTicks;
    EXPECT_LE(rig.clock->Waited(), c.minimum + 200) << c.milliseconds << " from " << c.startTicks;
    // After a real wait the BIOS tick word at 0x46C must follow the clock's low 16 bits, including
    // across the wrap from 0xFFF0.
    if (c.minimum > 0) {
      EXPECT_EQ(rig.machine->memory().ReadWord(0x46C), static_cast<uint16_t>(rig.clock->ticks))
          << c.milliseconds;
    }
  }
}

}  // namespace
}  // namespace qmx::repair
