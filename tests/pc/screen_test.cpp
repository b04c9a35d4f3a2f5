// The text screen model and its teletype, the video BIOS of each display
// adapter, and the XMS driver.
#include "pc/screen.h"

#include <gtest/gtest.h>

#include "pc/video.h"
#include "pc/xms.h"

namespace qmx::pc {
namespace {

// Columns are counted from 1, so `from` is shifted to a zero-based index into the row text.
std::string RowOf(const TextScreen& s, int row, int from, int length) {
  return s.RowText(row).substr(size_t(from - 1), size_t(length));
}

TEST(TextScreenTest, CellsAreWordsOfVideoMemory) {
  TextScreen s;
  s.Put(3, 5, {'Q', 0x1E});
  // Each row is 80 cells of 2 bytes: (3,5) gives 2 × 160 + 4 × 2 = 328, character first, then
  // attribute.
  const size_t at = (3 - 1) * 160 + (5 - 1) * 2;
  EXPECT_EQ(at, TextScreen::Offset(3, 5));
  EXPECT_EQ(s.Memory()[at], 'Q');
  EXPECT_EQ(s.Memory()[at + 1], 0x1E);
  // A write straight into video memory shows through At; Offset(25,80) is 24 × 160 + 79 × 2 =
  // 3998.
  s.Memory()[TextScreen::Offset(25, 80)] = 'Z';
  EXPECT_EQ(s.At(25, 80).character, 'Z');
  // Off the screen: nothing written, blank read.
  s.Put(26, 1, {'X', 0x4F});
  s.Put(1, 81, {'X', 0x4F});
  EXPECT_EQ(s.At(26, 1), Cell());
  EXPECT_EQ(s.At(2, 1), (Cell{' ', 0x07}));  // column 81 of row 1 is not row 2
  // Byte 4000 is 25 × 160, the first byte past the visible page, while column 81 of row 1 would
  // have landed at offset 160, the first cell of row 2.
  EXPECT_EQ(s.Memory()[4000], ' ');          // nor the hidden rest of the page
}

TEST(TextScreenTest, SettingAModeBlanksTheScreenAndTurnsBlinkingOn) {
  TextScreen s;
  s.Put(1, 1, {'A', 0x4F});
  s.SetCursor(10, 10);
  s.SetBlink(false);
  s.SetCursorShape(kCursorHidden);
  // SetMode blanks the screen, homes the cursor, turns blinking on and shows the cursor with shape
  // 0x0B0C; mode 7 is monochrome and mode 3 is colour.
  s.SetMode(7);
  EXPECT_EQ(s.At(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_TRUE(s.Blink());
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_EQ(s.CursorShape(), 0x0B0C);
  EXPECT_FALSE(s.ColourMode());
  s.SetMode(3);
  EXPECT_TRUE(s.ColourMode());
}

// The teletype's rules in a window of columns 11-15, rows 4-6.
TEST(TeletypeTest, WritesWrapsScrollsAndHandlesControls) {
  // The window is 5 columns by 3 rows, and x and y count from 1 inside it; a write into the last
  // column moves the cursor to the next row, and writing into the last cell scrolls.
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> rows;  // columns 11-15 of rows 4-6 afterwards
    int x, y;                       // cursor in window coordinates afterwards
    int bells = 0;
  } cases[] = {
      {"plain", "ab", {"ab   ", "     ", "     "}, 3, 1},
      {"wrap at the right edge", "abcdefg", {"abcde", "fg   ", "     "}, 3, 2},
      {"a full row moves the cursor to the next", "abcde", {"abcde", "     ", "     "}, 1, 2},
      {"line feed keeps the column", "ab\ncd", {"ab   ", "  cd ", "     "}, 5, 2},
      {"carriage return goes to the left edge", "abc\rX", {"Xbc  ", "     ", "     "}, 2, 1},
      {"backspace stops at the left edge", "a\b\bZ", {"Z    ", "     ", "     "}, 2, 1},
      {"bell writes nothing", "a\ab", {"ab   ", "     ", "     "}, 3, 1, 1},
      {"scroll at the bottom", "1\r\n2\r\n3\r\n4", {"2    ", "3    ", "4    "}, 2, 3},
      {"the last cell scrolls", "111112222233333", {"22222", "33333", "     "}, 1, 3},
  };
  for (const Case& c : cases) {
    TextScreen s;
    // Dots around the window reveal any write that escapes it.
    s.Fill({'.', 0x07});
    Teletype t(s);
    t.SetWindow({11, 4, 15, 6});
    t.SetAttribute(0x1F);
    t.ClearWindow();
    t.Write(c.text);
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(RowOf(s, 4 + r, 11, 5), c.rows[size_t(r)]) << c.name << " row " << r;
    EXPECT_EQ(t.WhereX(), c.x) << c.name;
    EXPECT_EQ(t.WhereY(), c.y) << c.name;
    EXPECT_EQ(s.Bells(), c.bells) << c.name;
    // Nothing outside the window changed.
    EXPECT_EQ(RowOf(s, 4, 10, 1), ".") << c.name;
    EXPECT_EQ(RowOf(s, 7, 11, 5), ".....") << c.name;
  }
}

TEST(TeletypeTest, ClearsAndScrollsInTheCurrentAttribute) {
  TextScreen s;
  s.Fill({'.', 0x07});
  Teletype t(s);
  t.SetWindow({2, 2, 5, 4});
  t.SetAttribute(0x4E);
  // 4 × 3 = 12 cells: the 12th character fills the last cell and the scroll leaves rows "efgh",
  // "ijkl" and a blank row.
  t.Write("abcdefghijkl");  // fills the window and scrolls once
  EXPECT_EQ(RowOf(s, 2, 2, 4), "efgh");
  EXPECT_EQ(s.At(4, 2), (Cell{' ', 0x4E}));  // the row that came in
  t.GotoXY(2, 1);
  // Clears from window column 2 (screen column 3) to the window's right edge, leaving the cursor
  // where it was.
  t.ClearToEndOfLine();
  EXPECT_EQ(RowOf(s, 2, 1, 6), ".e   .");
  EXPECT_EQ(t.WhereX(), 2);
  // A negative count scrolls down: the rows move down one and a blank row enters at the top.
  t.Scroll(-1);
  EXPECT_EQ(RowOf(s, 2, 2, 4), "    ");
  EXPECT_EQ(RowOf(s, 3, 2, 4), "e   ");
  // The window is only 4 columns wide.
  t.GotoXY(9, 1);  // outside the window: ignored
  EXPECT_EQ(t.WhereX(), 2);
  // ClearWindow blanks in the current attribute and homes the cursor.
  t.ClearWindow();
  EXPECT_EQ(RowOf(s, 3, 1, 6), ".    .");
  EXPECT_EQ(s.At(3, 3).attribute, 0x4E);
  EXPECT_EQ(t.WhereX(), 1);
  EXPECT_EQ(t.WhereY(), 1);
}

TEST(TeletypeTest, AWindowOverTheWholeWidthIsTheScannerConsole) {
  // What the scanner's console needs: rows 3-25 over the full width.
  TextScreen s;
  Teletype t(s);
  t.SetWindow({1, 3, 80, 25});
  for (int i = 0; i < 30; ++i)
    t.Write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(s.RowText(24).substr(0, 7), "line 29");
  EXPECT_EQ(s.RowText(3).substr(0, 7), "line 8 ");
  EXPECT_EQ(s.RowText(1), std::string(80, ' '));
  EXPECT_EQ(s.CursorRow(), 25);
}

TEST(VideoBiosTest, EachAdapterAnswersAsItsKind) {
  struct Case {
    DisplayAdapter adapter;
    uint16_t combinationAx, combinationBx;  // after AX=1A00h
    uint16_t egaBx;                         // after AH=12h BL=10h
    bool blinkSwitch;                       // AX=1003h works
    int powerOnMode, modeAfterSetting2;
    uint16_t textSegment;
  } cases[] = {
      {DisplayAdapter::Vga, 0x001A, 0x0008, 0x0003, true, 3, 2, 0xB800},
      {DisplayAdapter::Ega, 0x1A00, 0x0000, 0x0003, true, 3, 2, 0xB800},
      {DisplayAdapter::Cga, 0x1A00, 0x0000, 0x0010, false, 3, 2, 0xB800},
      {DisplayAdapter::Mono, 0x1A00, 0x0000, 0x0010, false, 7, 7, 0xB000},
  };
  for (const Case& c : cases) {
    TextScreen s;
    VideoBios v(s, c.adapter);
    const int kind = static_cast<int>(c.adapter);
    EXPECT_EQ(s.Mode(), c.powerOnMode) << kind;
    // VideoRegs takes ax, bx, cx, dx in that order.
    VideoRegs r{0x1A00};
    v.Int10(r);
    // Only the VGA answers AX=1A00h with AL=1Ah and a display code in BX; the other adapters leave
    // both registers unchanged.
    EXPECT_EQ(r.ax, c.combinationAx) << kind;
    EXPECT_EQ(r.bx, c.combinationBx) << kind;
    r = {0x1200, 0x0010};
    v.Int10(r);
    // The VGA and EGA answer AH=12h BL=10h with BX 0003h, while the CGA and mono adapters leave
    // 0010h.
    EXPECT_EQ(r.bx, c.egaBx) << kind;
    r = {0x1003, 0x0000};
    v.Int10(r);
    EXPECT_EQ(s.Blink(), !c.blinkSwitch) << kind;
    r = {0x0002};
    v.Int10(r);
    r = {0x0F00};
    v.Int10(r);
    // AH=0Fh returns the mode in AL and the column count in AH; the mono adapter stays in mode 7
    // when asked for mode 2.
    EXPECT_EQ(r.Al(), c.modeAfterSetting2) << kind;
    EXPECT_EQ(r.Ah(), 80) << kind;
    EXPECT_EQ(v.TextSegment(), c.textSegment) << kind;
    EXPECT_EQ(v.TextMemory(c.textSegment).size(), kTextPageBytes) << kind;
    // Each adapter exposes text memory only at its own segment.
    EXPECT_TRUE(v.TextMemory(c.textSegment == 0xB800 ? 0xB000 : 0xB800).empty()) << kind;
  }
}

TEST(VideoBiosTest, CursorPositionAndShape) {
  TextScreen s;
  VideoBios v(s, DisplayAdapter::Vga);
  // DH is the row and DL the column, both counted from 0, while the screen counts from 1.
  VideoRegs r{0x0200, 0, 0, 0x0A05};  // row 10, column 5 counted from 0
  v.Int10(r);
  EXPECT_EQ(s.CursorRow(), 11);
  EXPECT_EQ(s.CursorColumn(), 6);
  r = {0x0100, 0, kCursorHidden};
  v.Int10(r);
  EXPECT_FALSE(s.CursorVisible());
  r = {0x0300};
  v.Int10(r);
  EXPECT_EQ(r.dx, 0x0A05);
  EXPECT_EQ(r.cx, kCursorHidden);
}

TEST(XmsDriverTest, BlocksAndMovesWithTheDriversErrors) {
  TextScreen s;
  VideoBios v(s, DisplayAdapter::Vga);
  // The callback resolves a segment:offset in conventional memory to a span of the text page, or
  // to an empty span past the page, which the driver reports as a bad offset.
  XmsDriver xms(64, [&](uint16_t segment, uint16_t offset, uint32_t length) -> std::span<uint8_t> {
    const auto page = v.TextMemory(segment);
    if (offset + length > page.size()) return {};
    return page.subspan(offset, length);
  });
  ASSERT_TRUE(xms.Installed());
  uint16_t total = 0, handle = 0, other = 0;
  uint8_t error = 0;
  EXPECT_EQ(xms.QueryFree(total, error), 64);
  // 64 KB are free, so a 65 KB request fails and the 64 KB request takes all of it.
  EXPECT_EQ(xms.Allocate(65, handle, error), 0);
  EXPECT_EQ(error, xmserr::OutOfMemory);
  ASSERT_EQ(xms.Allocate(64, handle, error), 1);
  EXPECT_EQ(xms.QueryFree(total, error), 0);
  EXPECT_EQ(xms.Allocate(1, other, error), 0);

  s.Put(1, 1, {'S', 0x17});
  // The fields are length, source handle and offset, then destination handle and offset; handle 0
  // takes the offset as segment:offset, so 0xB8000000 is B800:0000.
  XmsMove save{4096, 0, 0xB8000000, handle, 4096};
  ASSERT_EQ(xms.Move(save, error), 1);
  s.Put(1, 1, {'-', 0x07});
  XmsMove back{4096, handle, 4096, 0, 0xB8000000};
  ASSERT_EQ(xms.Move(back, error), 1);
  EXPECT_EQ(s.At(1, 1), (Cell{'S', 0x17}));

  struct Refused {
    XmsMove move;
    uint8_t error;
  } refused[] = {
      {{4095, 0, 0xB8000000, handle, 0}, xmserr::InvalidLength},
      {{4096, 0, 0xB0000000, handle, 0},
       xmserr::InvalidSourceOffset},  // no video memory there on a VGA
      {{4096, 9, 0, handle, 0}, xmserr::InvalidSourceHandle},
      {{4096, 0, 0xB8000000, 9, 0}, xmserr::InvalidDestHandle},
      {{4096, 0, 0xB8000000, handle, 63 * 1024}, xmserr::InvalidDestOffset},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(xms.Move(r.move, error), 0);
    EXPECT_EQ(error, r.error);
  }
  EXPECT_EQ(xms.Free(handle, error), 1);
  // A handle cannot be freed twice.
  EXPECT_EQ(xms.Free(handle, error), 0);
  EXPECT_EQ(error, xmserr::InvalidHandle);
  EXPECT_EQ(xms.Allocated(), 0u);

  // A size of -1, as "xms none" gives, leaves the driver uninstalled, and it refuses every
  // allocation.
  XmsDriver none(-1, nullptr);
  EXPECT_FALSE(none.Installed());
  EXPECT_EQ(none.Allocate(1, handle, error), 0);
}

}  // namespace
}  // namespace qmx::pc
