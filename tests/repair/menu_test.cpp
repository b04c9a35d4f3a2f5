// Menus, list boxes, help windows and the dialogue steps, driven by a
// scripted keyboard; the screen is compared at every key wait.
#include "repair/menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "pc/host.h"
#include "pc/keyboard.h"
#include "support/screen_rig.h"

namespace qmx::repair {
namespace {

using test::ScreenShot;
namespace key = pc::key;

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitScreen(tui, 0), 0);
    FillScreen(tui, 3, 8, 68);
  }
  // A menu at (10,5)-(40,14): interior columns 11-37, rows 6-12; items on
  // rows 7-10 from column 12, 25 cells wide, black on light grey (70h).
  MenuDefinition FourItems() {
    MenuDefinition m;
    m.window = MakeWindow(10, 5, 40, 14, 15, 1, 14, 0, 4, true, "[ TEST ]");
    for (const char* text : {"Alpha", "Bravo", "Charlie", "Delta"}) {
      MenuItem item;
      item.text = text;
      item.helpMarker = kHasHelp;
      item.help = &help;
      if (std::string(text) != "Charlie") item.action = [this, text] { ran.push_back(text); };
      m.items.push_back(item);
    }
    m.itemCount = 4;
    return m;
  }
  // The item under the bar at a wait (its cells XORed with 77h: 07h), or -1.
  static int BarAt(const ScreenShot& s) {
    int found = -1;
    for (int i = 0; i < 4; ++i) {
      if (s.At(13, 7 + i).attribute == 0x07) {
        if (found >= 0) return -2;  // two bars
        found = i;
      }
    }
    return found;
  }
  std::vector<int> Bars() const {
    std::vector<int> bars;
    for (const ScreenShot& s : rig.keyboard->shots)
      bars.push_back(BarAt(s));
    return bars;
  }

  test::ScreenRig rig;
  Tui tui{*rig.pc};
  HelpRecord help{2, "[ HELP TEST ]", {"first help line", "second help line"}};
  std::vector<std::string> ran;
};

TEST_F(MenuTest, ItemsHotKeysAndTheWindow) {
  MenuDefinition m = FourItems();
  rig.keyboard->Press(key::Escape);
  ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(RunMenu(tui, m), 0); }));
  const ScreenShot& s = rig.Shot(0);
  // Frame columns 10-38: the title starts 10 + (28 - 8) / 2 + 1 = 21.
  EXPECT_EQ(s.Text(10, 5, 29),
            "\xD6" + std::string(10, '\xC4') + "[ TEST ]" + std::string(9, '\xC4') + "\xB7");
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(s.At(11, 7 + i), (pc::Cell{' ', 0x1F})) << "the blank column";
  EXPECT_EQ(s.Text(12, 8, 25), "Bravo" + std::string(20, ' '));
  EXPECT_EQ(s.At(12, 8), (pc::Cell{'B', 0x74}));  // the hot key in red
  EXPECT_EQ(s.At(13, 8), (pc::Cell{'r', 0x70}));
  EXPECT_EQ(s.At(36, 8), (pc::Cell{' ', 0x70}));
  EXPECT_EQ(s.At(37, 8), (pc::Cell{' ', 0x1F}));
  EXPECT_EQ(s.At(12, 7), (pc::Cell{'A', 0x03}));  // under the bar: 74h XOR 77h
  EXPECT_EQ(s.At(36, 7), (pc::Cell{' ', 0x07}));
  EXPECT_EQ(s.At(37, 7), (pc::Cell{' ', 0x1F}));
  EXPECT_EQ(s.Text(12, 11, 25), std::string(25, ' '));  // a blank row below the items
  EXPECT_EQ(s.cursorShape, pc::kCursorHidden);
  // Closed: the shaded background is back and the keyboard buffer empty.
  EXPECT_EQ(rig.Now().At(20, 8), (pc::Cell{0xB1, 0x83}));
}

TEST_F(MenuTest, NavigationWrapsAndKeysChooseItems) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;  // ESC is added at the end
    std::vector<int> bars;       // item under the bar at each wait
    std::vector<std::string> ran;
    // clang-format off
  } cases[] = {
      {"up from the first selects the last", {key::Up, key::Enter}, {0, 3, 3}, {"Delta"}},
      {"down from the last selects the first", {key::End, key::Down}, {0, 3, 0}, {}},
      {"home, page up, end, page down", {key::End, key::Home, key::PageDown, key::PageUp}, {0, 3, 0, 3, 0}, {}},
      {"a hot key runs its item wherever the bar is", {'d', key::Down}, {0, 3, 0}, {"Delta"}},
      {"a hot key without an action changes nothing", {key::Down, 'C'}, {0, 1, 1}, {}},
      {"other keys are ignored", {key::F3, 'Z', '7', key::Left}, {0, 0, 0, 0, 0}, {}},
      {"enter runs the highlighted item and stays", {key::Down, key::Enter, key::Enter}, {0, 1, 1, 1}, {"Bravo", "Bravo"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.keyboard->shots.clear();
    ran.clear();
    MenuDefinition m = FourItems();
    for (uint16_t k : c.keys) {
      if (k < 0x100) {
        rig.keyboard->Type(std::string(1, static_cast<char>(k)));
      } else {
        rig.keyboard->Press(k);
      }
    }
    rig.keyboard->Press(key::Escape);
    ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(RunMenu(tui, m), 0); }));
    EXPECT_EQ(Bars(), c.bars);
    EXPECT_EQ(ran, c.ran);
  }
}

TEST_F(MenuTest, EscapeAsksFirstWhenTheMenuSaysSo) {
  MenuDefinition m = FourItems();
  m.askBeforeExit = kAskBeforeExit;
  rig.keyboard->Press(key::Down);
  rig.keyboard->Press(key::Escape);
  rig.keyboard->Type("n");
  rig.keyboard->Press(key::Escape);
  rig.keyboard->Press(key::F1);  // no answer: asked again
  rig.keyboard->Type("qy");
  int result = -9;
  ASSERT_TRUE(rig.Run([&] { result = RunMenu(tui, m); }));
  EXPECT_EQ(result, 0);
  ASSERT_EQ(rig.keyboard->shots.size(), 7u);
  // The exit question: (22,14)-(58,17), text black on light green, frame light cyan on red.
  const ScreenShot& ask = rig.Shot(2);
  EXPECT_EQ(ask.Text(23, 15, 31), " Would you like to exit (Y/N)? ");
  EXPECT_EQ(ask.At(23, 15).attribute, 0xA0);
  EXPECT_EQ(ask.At(22, 14), (pc::Cell{0xD5, 0x4B}));
  EXPECT_EQ(ask.At(56, 16), (pc::Cell{0xBE, 0x4B}));
  EXPECT_EQ(ask.At(57, 15).attribute & 0x0F, 0);  // shadow
  EXPECT_EQ(ask.cursorShape, 0x0708);             // the cursor shows for the answer
  EXPECT_EQ(BarAt(rig.Shot(3)), 1);               // N: back with the same item highlighted
  EXPECT_EQ(rig.Shot(5).Text(23, 15, 31), " Would you like to exit (Y/N)? ");
  EXPECT_EQ(rig.Shot(6).Text(23, 15, 31), " Would you like to exit (Y/N)? ");
  EXPECT_EQ(rig.Shot(6).Text(54, 15, 2), "  ");  // the window was cleared, not written twice
}

TEST_F(MenuTest, F1ShowsTheHighlightedItemsHelp) {
  MenuDefinition m = FourItems();
  HelpRecord other{1, "[ HELP OTHER ]", {"other help"}};
  m.items[1].help = &other;
  m.items[2].helpMarker = 0;  // no help: F1 does nothing
  rig.keyboard->PressAll({key::Down, key::F1, 'x', key::Down, key::F1, key::Escape});
  ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(RunMenu(tui, m), 0); }));
  ASSERT_EQ(rig.keyboard->shots.size(), 6u);
  // One line: the window grows up from row 23 to row 23 - 1 - 5 = 17.
  const ScreenShot& s = rig.Shot(2);
  EXPECT_EQ(s.Text(2, 17, 6), "\xD5\xCD\xCD\xCD\xCD\xCD");
  EXPECT_NE(s.Row(17).find("[ HELP OTHER ]"), std::string::npos);
  EXPECT_EQ(s.Row(16).find("HELP"), std::string::npos);
  EXPECT_EQ(s.Text(3, 18, 12), std::string(12, ' '));
  EXPECT_EQ(s.Text(3, 19, 11), " other help");
  EXPECT_EQ(s.Text(3, 21, 30), " Press a key to continue . . .");
  EXPECT_EQ(s.At(4, 19).attribute, 0x70);  // black on light grey
  EXPECT_EQ(s.At(2, 17).attribute, 0x0E);  // frame yellow on black
  EXPECT_EQ(s.At(2, 22), (pc::Cell{0xD4, 0x0E}));
  EXPECT_EQ(BarAt(rig.Shot(5)), 2);  // F1 on the item without help showed nothing
  EXPECT_EQ(rig.Shot(5).Row(21).find("Press"), std::string::npos);
}

TEST_F(MenuTest, AnExtendedKeyThatEndsAWaitIsTakenWhole) {
  // Down's scan code is 50h, the letter P: left behind, it would choose "Papa".
  MenuDefinition m = FourItems();
  m.items[3].text = "Papa";
  m.items[3].action = [this] { ran.push_back("Papa"); };
  rig.keyboard->PressAll({key::F1, key::Down, key::Escape});
  ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(RunMenu(tui, m), 0); }));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(rig.keyboard->shots.size(), 3u);
  EXPECT_EQ(BarAt(rig.Shot(2)), 0);
}

TEST_F(MenuTest, HelpWindowHeightFollowsTheLineCountUpToSixteen) {
  struct Case {
    int lines;
    int top;
  } cases[] = {{0, 18}, {1, 17}, {8, 10}, {16, 2}, {20, 2}};
  for (const Case& c : cases) {
    HelpRecord record;
    record.lineCount = static_cast<int16_t>(c.lines);
    record.title = "[ " + std::string(70, 'T') + " ]";
    for (int i = 0; i < c.lines; ++i)
      record.lines.push_back("line " + std::to_string(i + 1));
    rig.keyboard->shots.clear();
    rig.keyboard->Type("x");
    ASSERT_TRUE(rig.Run([&] { ShowHelp(tui, record); }));
    const ScreenShot& s = rig.Shot(0);
    EXPECT_EQ(s.At(2, c.top).character, 0xD5) << c.lines;
    EXPECT_EQ(s.At(2, c.top - 1).character, 0xB1) << c.lines;
    EXPECT_EQ(s.At(2, 22).character, 0xD4) << c.lines;
    // The title is cut to 60 characters.
    EXPECT_NE(s.Row(c.top).find("[ " + std::string(58, 'T') + "\xCD"), std::string::npos)
        << c.lines;
    const int shown = std::min(c.lines, 16);
    if (shown > 0) {
      EXPECT_EQ(s.Text(3, c.top + 1 + shown, 8),
                (" line " + std::to_string(shown) + "  ").substr(0, 8))
          << c.lines;
    }
    EXPECT_EQ(s.Text(3, 21, 30), " Press a key to continue . . .") << c.lines;
  }
}

TEST_F(MenuTest, AMenuWhoseItemsDoNotFitIsRefused) {
  MenuDefinition m = FourItems();
  m.window =
      MakeWindow(10, 5, 40, 12, 15, 1, 14, 0, 4, true);  // five interior rows: four items need six
  const ScreenShot before = rig.Now();
  EXPECT_EQ(RunMenu(tui, m), -1);
  m.window = MakeWindow(10, 5, 16, 14, 15, 1, 14, 0, 4, true);  // 4 columns wide
  EXPECT_EQ(RunMenu(tui, m), -1);
  EXPECT_EQ(rig.Now().Dump(), before.Dump());
  EXPECT_TRUE(rig.keyboard->shots.empty());
}

// A list of 30 items shown in 18 rows: window (40,2)-(70,22), interior
// columns 41-68, rows 3-20; items from column 42, 26 wide.
class ListTest : public MenuTest {
 protected:
  ListBox Thirty(int hotKeyIndex = -1) {
    ListBox list;
    list.window = MakeWindow(40, 2, 70, 22, 0, 7, 15, 0, 0, true);
    list.itemColor = 1;
    list.itemBackground = 7;
    list.escapeAllowed = 1;
    list.scrolling = 1;
    EXPECT_EQ(AllocateListItems(list, 30, hotKeyIndex), 0);
    const char* names[] = {"Apple", "Berry", "Cherry", "Date", "Elder", "Fig"};
    for (int i = 0; i < 30; ++i) {
      MenuItem& item = *list.items[size_t(i)];
      item.text = std::string(names[i / 5]) + " " + std::to_string(i);
      item.helpMarker = kHasHelp;
      helps[size_t(i)] =
          HelpRecord{1, "[ HELP " + std::to_string(i) + " ]", {"help of " + std::to_string(i)}};
      item.help = &helps[size_t(i)];
    }
    return list;
  }
  // The item text on the first visible row, and the row of the bar (from 0).
  static std::string FirstShown(const ScreenShot& s) { return s.Text(42, 3, 9); }
  static int ListBar(const ScreenShot& s) {
    for (int r = 0; r < 18; ++r)
      if (s.At(43, 3 + r).attribute == (0x71 ^ 0x77)) return r;
    return -1;
  }
  std::array<HelpRecord, 30> helps;
};

TEST_F(ListTest, ScrollingByPageEndHomeAndArrows) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string first;  // first visible item after the keys
    int bar;
  } cases[] = {
      {"page down stops at the last item, bar on the same row",
       {key::Down, key::Down, key::PageDown},
       "Cherry 12",
       2},
      {"end", {key::End}, "Cherry 12", 17},
      {"page up from the end", {key::End, key::PageUp}, "Apple 0  ", 17},
      {"page up at the top goes to row 0", {key::Down, key::PageUp}, "Apple 0  ", 0},
      {"page down at the bottom goes to the last row", {key::End, key::PageDown}, "Cherry 12", 17},
      {"down at the last row scrolls by one", {key::End, key::PageUp, key::Down}, "Apple 1  ", 17},
      {"down at the bottom of a page scrolls",
       {key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down,
        key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down,
        key::Down, key::Down, key::Down},
       "Apple 2  ",
       17},
      {"up at the top row scrolls back by one", {key::PageDown, key::Up}, "Cherry 11", 0},
      {"up at the very top stays", {key::Up}, "Apple 0  ", 0},
      {"home", {key::End, key::Home}, "Apple 0  ", 0},
      {"a letter jumps to the first item with it", {'C'}, "Cherry 10", 0},
      {"a letter near the end shows the last page", {'F'}, "Cherry 12", 13},
      {"a letter before the view makes it the first", {key::End, 'B'}, "Berry 5  ", 0},
      {"a letter nothing starts with", {key::Down, 'Z'}, "Apple 0  ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.keyboard->shots.clear();
    ListBox list = Thirty();
    for (uint16_t k : c.keys) {
      if (k < 0x100) {
        rig.keyboard->Type(std::string(1, static_cast<char>(k)));
      } else {
        rig.keyboard->Press(k);
      }
    }
    rig.keyboard->Press(key::Escape);
    int result = 0;
    ASSERT_TRUE(rig.Run([&] { result = RunList(tui, list); }));
    EXPECT_EQ(result, -1);
    const ScreenShot& s = rig.keyboard->shots.back();
    EXPECT_EQ(FirstShown(s), c.first);
    EXPECT_EQ(ListBar(s), c.bar);
  }
}

TEST_F(ListTest, EnterSpaceF1AndEscapeInAScrolledList) {
  ListBox list = Thirty();
  int spaced = -1;
  list.items[13]->action = [&] { spaced = 13; };
  list.escapeAllowed = 0;
  rig.keyboard->PressAll({key::PageDown, key::Down, key::F1, 'x', key::Escape, ' ', key::Enter});
  int result = -9;
  ASSERT_TRUE(rig.Run([&] { result = RunList(tui, list); }));
  EXPECT_EQ(result, 13);
  EXPECT_EQ(list.current, 13);
  EXPECT_EQ(spaced, 13);  // Space and Enter both ran it
  // F1 showed item 13's help (row 1 of the view starting at 12), not item 1's.
  const ScreenShot& help = rig.Shot(3);
  EXPECT_NE(help.Row(17).find("[ HELP 13 ]"), std::string::npos) << help.Dump();
  EXPECT_EQ(help.Text(3, 19, 11), " help of 13");

  // The next run starts at the top with the bar on the row of the item chosen last.
  rig.keyboard->shots.clear();
  rig.keyboard->Press(key::Enter);
  ASSERT_TRUE(rig.Run([&] { result = RunList(tui, list); }));
  EXPECT_EQ(FirstShown(rig.Shot(0)), "Apple 0  ");
  EXPECT_EQ(ListBar(rig.Shot(0)), 13);
  EXPECT_EQ(result, 13);
  FreeListItems(list);
  EXPECT_EQ(list.itemCount, 0);
  EXPECT_TRUE(list.items.empty());
}

TEST_F(ListTest, ListsWithoutScrollingAndWithHotKeys) {
  ListBox list = Thirty(0);
  list.scrolling = 0;
  EXPECT_EQ(RunList(tui, list), -1);  // 30 items do not fit 18 rows without scrolling
  EXPECT_TRUE(rig.keyboard->shots.empty());

  ASSERT_EQ(AllocateListItems(list, 3, 0), 0);
  const char* texts[] = {"One", "Two", "Three"};
  for (int i = 0; i < 3; ++i)
    list.items[size_t(i)]->text = texts[i];
  // Without scrolling Up and Down wrap; a hot key (the first visible item
  // whose key it is) chooses at once; 'H' is nobody's.
  rig.keyboard->PressAll({key::Up, key::Down, key::Down});
  rig.keyboard->Type("hT");
  int result = -9;
  ASSERT_TRUE(rig.Run([&] { result = RunList(tui, list); }));
  std::vector<int> bars;
  for (const ScreenShot& shot : rig.keyboard->shots)
    bars.push_back(ListBar(shot));
  EXPECT_EQ(bars, (std::vector<int>{0, 2, 0, 1, 1}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(list.current, 1);
}

TEST_F(MenuTest, ReadLineEditsAndEnds) {
  struct Case {
    const char* name;
    int n;
    std::vector<uint16_t> keys;
    LineEnd result;
    std::string text;
    size_t waits;
  } cases[] = {
      {"n = 4 ends after three characters", 4, {'a', 'b', 'c', 'd'}, LineEnd::Entered, "abc", 3},
      {"enter ends", 6, {'1', '2', key::Enter}, LineEnd::Entered, "12", 3},
      {"backspace erases",
       6,
       {'a', 'b', key::Backspace, 'c', key::Enter},
       LineEnd::Entered,
       "ac",
       5},
      {"escape abandons", 6, {'a', key::Escape}, LineEnd::Escape, "", 2},
      {"an extended key abandons", 6, {'a', key::F1}, LineEnd::ExtendedKey, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.keyboard->shots.clear();
    rig.keyboard->script.clear();
    tui.tty.SetWindow({10, 10, 40, 12});
    tui.tty.ClearWindow();
    PutText(tui, "Name: ");
    for (uint16_t k : c.keys)
      rig.keyboard->Press(k < 0x100 ? pc::DecodeTerminalKeys(std::string(1, char(k)))[0] : k);
    std::string text = "old";
    LineEnd result = c.result == LineEnd::Entered ? LineEnd::Escape : LineEnd::Entered;
    ASSERT_TRUE(rig.Run([&] { result = ReadLine(tui, c.n, text); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(rig.keyboard->shots.size(), c.waits);
  }
  // What was typed is echoed; an erased character is blanked.
  tui.tty.SetWindow({10, 10, 40, 12});
  tui.tty.ClearWindow();
  PutText(tui, "Name: ");
  rig.keyboard->shots.clear();
  rig.keyboard->Type("ab\bc\r");
  std::string text;
  ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(ReadLine(tui, 10, text), LineEnd::Entered); }));
  EXPECT_EQ(rig.Shot(3).Text(10, 10, 9), "Name: a  ");
  EXPECT_EQ(rig.Shot(3).cursorColumn, 17);
  EXPECT_EQ(rig.Shot(4).Text(10, 10, 9), "Name: ac ");
}

TEST_F(MenuTest, BackspaceOnAnEmptyLineLeavesTheCursorWhereItWas) {
  for (int column : {1, 7}) {
    tui.tty.SetWindow({10, 10, 40, 12});
    GotoXY(tui, column, 1);
    rig.keyboard->shots.clear();
    rig.keyboard->Type("\b\bx\r");
    std::string text;
    ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(ReadLine(tui, 5, text), LineEnd::Entered); }));
    EXPECT_EQ(rig.Shot(1).cursorColumn, 9 + column) << column;
    EXPECT_EQ(rig.Shot(2).cursorColumn, 9 + column) << column;
    EXPECT_EQ(text, "x");
    EXPECT_EQ(rig.Shot(3).At(9 + column, 10).character, 'x') << column;
  }
}

TEST_F(MenuTest, AskYesNoRingsAndErasesAWrongKey) {
  tui.tty.SetWindow({10, 10, 40, 12});
  tui.tty.ClearWindow();
  PutText(tui, "Sure? ");
  rig.keyboard->Type("q");
  rig.keyboard->Press(key::Down);
  rig.keyboard->Type("Y");
  const int bells = rig.pc->screen.Bells();
  bool answer = false;
  ASSERT_TRUE(rig.Run([&] { answer = AskYesNo(tui); }));
  EXPECT_TRUE(answer);
  EXPECT_EQ(rig.pc->screen.Bells(), bells + 2);
  ASSERT_EQ(rig.keyboard->shots.size(), 3u);
  EXPECT_EQ(rig.Shot(1).Text(10, 10, 8), "Sure?   ");
  EXPECT_EQ(rig.Shot(1).cursorColumn, 16);
  EXPECT_EQ(rig.Now().Text(10, 10, 8), "Sure? Y ");

  rig.keyboard->Type("n");
  ASSERT_TRUE(rig.Run([&] { answer = AskYesNo(tui); }));
  EXPECT_FALSE(answer);
}

TEST_F(MenuTest, TypedAheadKeysAreDiscardedBeforeEveryRead) {
  MenuDefinition m = FourItems();
  rig.keyboard->typeAhead = {0x1E61, key::Enter};  // waiting before the menu reads
  rig.keyboard->Press(key::Escape);
  ASSERT_TRUE(rig.Run([&] { EXPECT_EQ(RunMenu(tui, m), 0); }));
  EXPECT_TRUE(ran.empty());
}

TEST_F(MenuTest, CursorShapes) {
  HideCursor(tui);
  EXPECT_EQ(rig.pc->screen.CursorShape(), pc::kCursorHidden);
  ShowCursor(tui);
  EXPECT_EQ(rig.pc->screen.CursorShape(), 0x0708);
  rig.pc->screen.SetCursorShape(0x0102);
  ShowCursor(tui);  // already visible: nothing happens
  EXPECT_EQ(rig.pc->screen.CursorShape(), 0x0102);
  tui.screen.colourMode = 0;
  HideCursor(tui);
  ShowCursor(tui);
  EXPECT_EQ(rig.pc->screen.CursorShape(), 0x0C0D);
}

// ---- Where a key takes the bar: the decisions alone, without a screen ------

TEST(MoveBarTest, HomeEndPagesAndArrowsGoRoundTheEnds) {
  struct Case {
    int current, count, key, bar;
  } cases[] = {
      {2, 4, menukey::Home, 0},
      {2, 4, menukey::PageUp, 0},
      {1, 4, menukey::End, 3},
      {1, 4, menukey::PageDown, 3},
      {1, 4, menukey::Up, 0},
      {1, 4, menukey::Down, 2},
      {0, 4, menukey::Up, 3},
      {3, 4, menukey::Down, 0},
      {0, 1, menukey::Up, 0},
      {0, 1, menukey::Down, 0},
      // Keys that are not moves leave the bar where it is.
      {2, 4, menukey::F1, 2},
      {2, 4, 128 + 0x4B, 2},
      {2, 4, menukey::Enter, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveBar(c.current, c.count, c.key), c.bar)
        << "from " << c.current << " of " << c.count << ", key " << c.key;
  }
}

TEST(ScrollListTest, EachKeyGivesItsView) {
  // Ten items in four rows unless a case says otherwise; views are {top, row}.
  struct Case {
    const char* name;
    ListView from;
    int key;
    std::optional<ListView> to;
    int count = 10;
  } cases[] = {
      {"Home", {5, 2}, menukey::Home, ListView{0, 0}},
      {"Up moves the bar", {3, 2}, menukey::Up, ListView{3, 1}},
      {"Up in the top row scrolls", {3, 0}, menukey::Up, ListView{2, 0}},
      {"Up on the first item stays", {0, 0}, menukey::Up, ListView{0, 0}},
      {"Down moves the bar", {3, 1}, menukey::Down, ListView{3, 2}},
      {"Down in the bottom row scrolls", {3, 3}, menukey::Down, ListView{4, 3}},
      {"Down on the last item stays", {6, 3}, menukey::Down, ListView{6, 3}},
      {"PgUp scrolls a page", {5, 2}, menukey::PageUp, ListView{1, 2}},
      {"PgUp stops at the first item", {2, 1}, menukey::PageUp, ListView{0, 1}},
      {"PgUp on the first page goes to the top row", {0, 2}, menukey::PageUp, ListView{0, 0}},
      {"PgDn scrolls a page", {1, 2}, menukey::PageDown, ListView{5, 2}},
      {"PgDn stops at the last page", {5, 1}, menukey::PageDown, ListView{6, 1}},
      {"PgDn on the last page goes to the bottom row", {6, 1}, menukey::PageDown, ListView{6, 3}},
      {"End", {0, 0}, menukey::End, ListView{6, 3}},
      {"End with no more items than rows", {0, 0}, menukey::End, ListView{0, 3}, 4},
      {"Down with no more items than rows", {0, 3}, menukey::Down, ListView{0, 3}, 4},
      {"F1 is no move", {3, 1}, menukey::F1, std::nullopt},
      {"Left is no move", {3, 1}, 128 + 0x4B, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ListView> to = ScrollList(c.from, 4, c.count, c.key);
    ASSERT_EQ(to.has_value(), c.to.has_value());
    if (to) {
      EXPECT_EQ(to->top, c.to->top);
      EXPECT_EQ(to->row, c.to->row);
    }
  }
}

TEST(ItemForHotKeyTest, TheFirstItemWithTheKey) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view hotKeys;
    int key, item;
  } cases[] = {
      {"PBR\0X"sv, 'B', 1},  {"PBR\0X"sv, 'X', 4},
      {"PBR\0X"sv, 'Q', -1}, {"PBR\0X"sv, 0, -1},  // an item without a hot key is never chosen
      {"ABA"sv, 'A', 0},                           // the first of two
      {""sv, 'A', -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ItemForHotKey(c.hotKeys, c.key), c.item) << c.key;
}

TEST(JumpToInitialTest, TheFirstItemWithTheLetterComesToTheTop) {
  using namespace std::string_view_literals;
  // alpha, Bravo, (empty), charlie, beta, delta, echo, foxtrot: eight items in three rows.
  const std::string_view initials = "aB\0cbdef"sv;
  const struct {
    int letter;
    std::optional<ListView> view;
  } cases[] = {
      {'A', ListView{0, 0}},  // small letters in the texts match
      {'B', ListView{1, 0}},  // the first of two
      {'C', ListView{3, 0}},
      {'E', ListView{5, 1}},  // near the end: the last page, the bar on the item
      {'F', ListView{5, 2}},
      {'Z', std::nullopt},
      {0, std::nullopt},  // the empty text starts with nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    const std::optional<ListView> view = JumpToInitial(initials, 3, c.letter);
    ASSERT_EQ(view.has_value(), c.view.has_value());
    if (view) {
      EXPECT_EQ(view->top, c.view->top);
      EXPECT_EQ(view->row, c.view->row);
    }
  }
}

}  // namespace
}  // namespace qmx::repair
