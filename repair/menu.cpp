/*
 * Runs the text-mode menus and list boxes and the small prompts around them. RunMenu and RunList
 * open their window and draw each item with DrawItem, then loop on ReadMenuKey. Before each key
 * they mark the current row by XOR-toggling its attributes, restore it afterwards, and move the
 * bar through MoveBar, ScrollList, JumpToInitial or a hot key. An item's action runs with the
 * cursor shown and the menu's window still open. The cursor's state is kept in
 * tui.screen.cursorVisible, so ShowCursor and HideCursor call the video BIOS only when that state
 * changes.
 */
#include "repair/menu.h"

#include <algorithm>
#include <cctype>

namespace qmx::repair {
namespace {

// The bar over `width` cells from window column 2 of window row `row`: each
// attribute XORed with 77h, so that drawing it twice restores the cells.
void ToggleBar(Tui& tui, int row, int width) {
  const pc::TextRect& w = tui.tty.Window();
  for (int i = 0; i < width; ++i) {
    const int column = w.left + 1 + i;
    pc::Cell cell = PeekCell(tui, column, w.top + row - 1);
    // XOR makes the toggle its own inverse: attribute 1Fh becomes 68h and then 1Fh again. That
    // lets the loops draw the bar before reading a key and erase it afterwards with the same call.
    cell.attribute ^= 0x77;
    PokeCell(tui, column, w.top + row - 1, cell);
  }
}

// An item at the cursor in a field of `width` columns: too long a text is
// shortened for good; the hot key stands out (red on the item background,
// or bright in monochrome); blanks fill the field.
void DrawItem(Tui& tui, MenuItem& item, int width, uint8_t itemAttribute) {
  // The truncation changes item.text itself, so later hot-key and initial lookups see the
  // shortened text.
  if (static_cast<int>(item.text.size()) > width)
    item.text.resize(static_cast<size_t>(std::max(0, width)));
  const uint8_t saved = tui.tty.Attribute();
  const uint8_t hotAttribute =
      tui.screen.colourMode ? static_cast<uint8_t>((itemAttribute & 0xF0) | 0x04) : 0x0F;
  for (int i = 0; i < width; ++i) {
    // An index outside the text, including a negative one, highlights nothing.
    const bool hot = i == item.hotKeyIndex && i < static_cast<int>(item.text.size());
    tui.tty.SetAttribute(hot ? hotAttribute : itemAttribute);
    tui.tty.Put(i < static_cast<int>(item.text.size()) ? item.text[static_cast<size_t>(i)] : ' ');
  }
  tui.tty.SetAttribute(saved);
}

char HotKeyOf(const MenuItem& item) {
  // A 0 means no hot key, and ItemForHotKey never matches a 0.
  if (item.hotKeyIndex < 0 || item.hotKeyIndex >= static_cast<int>(item.text.size())) return 0;
  return item.text[static_cast<size_t>(item.hotKeyIndex)];
}

bool HasHelp(const MenuItem& item) {
  return item.helpMarker == kHasHelp && item.help != nullptr;
}

// A menu holds its items, a list points to them.
const MenuItem& ItemAt(const std::vector<MenuItem>& items, int i) {
  return items[static_cast<size_t>(i)];
}
const MenuItem& ItemAt(const std::vector<std::unique_ptr<MenuItem>>& items, int i) {
  return *items[static_cast<size_t>(i)];
}

// The hot keys of items `first` to `last` - 1, for ItemForHotKey.
template <typename Items>
std::string HotKeysOf(const Items& items, int first, int last) {
  std::string keys;
  for (int i = first; i < last; ++i)
    keys.push_back(HotKeyOf(ItemAt(items, i)));
  return keys;
}

// The first character of each item's text (0 for an empty one), for JumpToInitial.
std::string InitialsOf(const std::vector<std::unique_ptr<MenuItem>>& items, int count) {
  std::string initials;
  for (int i = 0; i < count; ++i) {
    const std::string& text = ItemAt(items, i).text;
    // An empty text gives 0, which JumpToInitial skips.
    initials.push_back(text.empty() ? '\0' : text[0]);
  }
  return initials;
}

int InteriorWidth(const Tui& tui) {
  return tui.tty.Window().right - tui.tty.Window().left + 1;
}
int InteriorHeight(const Tui& tui) {
  return tui.tty.Window().bottom - tui.tty.Window().top + 1;
}

}  // namespace

TextWindow HelpWindow() {
  return MakeWindow(2, 3, 79, 23, 0, 7, 14, 0, 3, true);
}
TextWindow ExitQuestionWindow() {
  return MakeWindow(22, 14, 58, 17, 0, 10, 11, 4, 3, true);
}

void ShowCursor(Tui& tui) {
  if (tui.screen.cursorVisible) return;
  // AX 0100h is the BIOS set-cursor-shape call; colour and monochrome modes get different shapes
  // in CX.
  pc::VideoRegs r{0x0100, 0, static_cast<uint16_t>(tui.screen.colourMode ? 0x0708 : 0x0C0D)};
  tui.pc.video.Int10(r);
  tui.screen.cursorVisible = 1;
}

void HideCursor(Tui& tui) {
  if (!tui.screen.cursorVisible) return;
  pc::VideoRegs r{0x0100, 0, pc::kCursorHidden};
  tui.pc.video.Int10(r);
  tui.screen.cursorVisible = 0;
}

int ReadMenuKey(Tui& tui, int& extended) {
  // Keys typed ahead are discarded first, so only a key pressed after the prompt counts.
  FlushKeyboard(tui);
  const int c = GetCh(tui);
  if (c == 0) {
    extended = 1;
    // An extended key arrives as 0 followed by its scan code. Adding 128 keeps it apart from the
    // ASCII range, and the extended flag tells the two kinds apart.
    return 128 + GetCh(tui);
  }
  extended = 0;
  // Digits pass unchanged and letters come back in upper case, so a hot key must be stored in
  // upper case or as a digit to match.
  if (c >= '0' && c <= '9') return c;
  return std::toupper(c);
}

int MoveBar(int current, int count, int key) {
  if (count < 1) return current;
  switch (key) {
    case menukey::Home:
    case menukey::PageUp:
      return 0;
    case menukey::End:
    case menukey::PageDown:
      return count - 1;
    case menukey::Up:
      // Up and Down wrap: with 5 items, Up from 0 gives 4 and Down from 4 gives 0.
      return (current - 1 + count) % count;
    case menukey::Down:
      return (current + 1) % count;
    default:
      return current;
  }
}

std::optional<ListView> ScrollList(ListView view, int visible, int count, int key) {
  int& t = view.top;
  int& r = view.row;
  switch (key) {
    case menukey::Home:
      r = 0;
      t = 0;
      break;
    case menukey::Up:
      // Up moves the bar within the window and scrolls only when the bar is already on the top
      // row; Down does the same at the bottom.
      if (r > 0) {
        --r;
      } else if (t > 0) {
        --t;
      }
      break;
    case menukey::Down:
      if (r < visible - 1) {
        ++r;
      } else if (t + visible < count) {
        ++t;
      }
      break;
    case menukey::PageUp:
      if (t > 0) {
        t = std::max(0, t - visible);
      } else {
        r = 0;
      }
      break;
    case menukey::PageDown:
      if (t + visible < count) {
        // PageDown never scrolls past the last full window: with 30 items, 10 visible and top 15,
        // it gives min(25, 20) = 20. Once there, it moves the bar to the last row instead.
        t = std::min(t + visible, count - visible);
      } else {
        r = visible - 1;
      }
      break;
    case menukey::End:
      r = visible - 1;
      // End puts the last item on the last row. RunList keeps visible no larger than count, so the
      // top stays non-negative.
      t = count - visible;
      break;
    default:
      // Keys that do not scroll return nothing, so the caller can skip its redraw.
      return std::nullopt;
  }
  return view;
}

int ItemForHotKey(std::string_view hotKeys, int key) {
  for (size_t i = 0; i < hotKeys.size(); ++i) {
    if (hotKeys[i] != 0 && hotKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

std::optional<ListView> JumpToInitial(std::string_view initials, int visible, int letter) {
  const int count = static_cast<int>(initials.size());
  for (int i = 0; i < count; ++i) {
    const char initial = initials[static_cast<size_t>(i)];
    // The key comes upper-cased; a host name may start with a small letter.
    if (initial == 0 || std::toupper(static_cast<unsigned char>(initial)) != letter) continue;
    // The match is brought into view as far down as the list allows. With 30 items and 10 visible,
    // a match at 25 gives top 20 and row 5; a match at 3 gives top 3 and row 0.
    const int top = std::min(i, count - visible);
    return ListView{top, i - top};
  }
  return std::nullopt;
}

int RunMenu(Tui& tui, MenuDefinition& menu) {
  if (OpenWindow(tui, menu.window) != 0) return -1;
  const uint8_t itemAttribute = ComposeAttribute(tui, menu.itemBackground, menu.itemColor);
  const int w = InteriorWidth(tui), h = InteriorHeight(tui);
  const int count = menu.itemCount;
  // Items sit on window rows 2 to count + 1, so count must stay below h - 1. A field narrower than
  // 3 columns, or an item count the vector cannot back, closes the window and returns -1.
  if (w - 2 <= 2 || count >= h - 1 || count < 1 || count > static_cast<int>(menu.items.size())) {
    CloseWindow(tui, menu.window);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    GotoXY(tui, 2, i + 2);
    DrawItem(tui, menu.items[static_cast<size_t>(i)], w - 2, itemAttribute);
  }
  // The bar starts on the first item on every call; the choice is not kept between runs.
  int s = 0;
  for (;;) {
    HideCursor(tui);
    ToggleBar(tui, s + 2, w - 2);
    int extended = 0;
    const int key = ReadMenuKey(tui, extended);
    // The bar is erased before any action runs, so no bar shows beneath the action's own windows.
    ToggleBar(tui, s + 2, w - 2);
    if (!extended && key == menukey::Enter) {
      ShowCursor(tui);
      // Enter runs the item and stays in the menu. Only Escape leaves, and only after ConfirmExit
      // when askBeforeExit is set.
      if (MenuItem& item = menu.items[static_cast<size_t>(s)]; item.action) item.action();
    } else if (!extended && key == menukey::Escape) {
      if (menu.askBeforeExit != kAskBeforeExit) break;
      ShowCursor(tui);
      if (ConfirmExit(tui)) break;
    } else if (extended) {
      if (key == menukey::F1) {
        ShowCursor(tui);
        if (HasHelp(menu.items[static_cast<size_t>(s)]))
          ShowHelp(tui, *menu.items[static_cast<size_t>(s)].help);
      } else {
        s = MoveBar(s, count, key);
      }
    } else {
      // A hot key moves the bar to its item and runs it. A hot key whose item has no action does
      // nothing, and the bar does not move.
      if (const int i = ItemForHotKey(HotKeysOf(menu.items, 0, count), key); i >= 0) {
        ShowCursor(tui);
        if (MenuItem& item = menu.items[static_cast<size_t>(i)]; item.action) {
          s = i;
          item.action();
        }
      }
    }
  }
  ShowCursor(tui);
  CloseWindow(tui, menu.window);
  FlushKeyboard(tui);
  // Every exit through Escape returns 0; -1 comes only from a window that would not open or a
  // layout that did not fit.
  return 0;
}

namespace {

MenuItem& ItemAt(ListBox& list, int index) {
  return *list.items[static_cast<size_t>(index)];
}

// The rows of the list from item `top` on, in the list's window.
void DrawListRows(Tui& tui, ListBox& list, int top, int visible, int width, uint8_t attribute) {
  for (int i = 0; i < visible; ++i) {
    GotoXY(tui, 2, i + 1);
    DrawItem(tui, ItemAt(list, top + i), width, attribute);
  }
}

}  // namespace

int RunList(Tui& tui, ListBox& list) {
  if (OpenWindow(tui, list.window) != 0) return -1;
  const uint8_t itemAttribute = ComposeAttribute(tui, list.itemBackground, list.itemColor);
  const int w = InteriorWidth(tui), rows = InteriorHeight(tui);
  // itemCount is capped by the vector's size, so indexing never goes past the items held.
  const int count = std::min<int>(list.itemCount, static_cast<int>(list.items.size()));
  auto leave = [&](int result) {
    CloseWindow(tui, list.window);
    FlushKeyboard(tui);
    return result;
  };
  // Without scrolling, every item must fit on a row at once.
  if (w - 2 < 3 || (!list.scrolling && count > rows)) return leave(-1);
  const int visible = std::min(count, rows);
  // The saved current item places the bar, clamped to the last visible row. An empty list gives -1
  // here and returns before items[0] is read below.
  int r = std::min<int>(list.current, visible - 1);
  if (r < 0) return leave(-1);
  int t = 0;
  auto draw = [&] { DrawListRows(tui, list, t, visible, w - 2, itemAttribute); };
  draw();
  // Whether hot keys are used is decided by the first item alone; AllocateListItems gives every
  // item the same hotKeyIndex.
  const bool hotKeys = list.items[0]->hotKeyIndex >= 0;
  for (;;) {
    HideCursor(tui);
    ToggleBar(tui, r + 1, w - 2);
    int extended = 0;
    const int key = ReadMenuKey(tui, extended);
    ToggleBar(tui, r + 1, w - 2);
    MenuItem& item = ItemAt(list, t + r);
    if (!extended && key == menukey::Enter) {
      ShowCursor(tui);
      list.current = static_cast<int16_t>(t + r);
      if (item.action) item.action();
      // Enter stores the choice in list.current, runs the action and leaves with the item's index.
      // Space does the first two and stays in the list.
      return leave(t + r);
    }
    if (!extended && key == menukey::Escape) {
      // When Escape is not allowed it is ignored, leaving Enter or a hot key as the only ways out.
      if (!list.escapeAllowed) continue;
      ShowCursor(tui);
      return leave(-1);
    }
    if (!extended && key == menukey::Space) {
      ShowCursor(tui);
      list.current = static_cast<int16_t>(t + r);
      if (item.action) item.action();
      continue;
    }
    if (extended && key == menukey::F1) {
      ShowCursor(tui);
      if (HasHelp(item)) ShowHelp(tui, *item.help);
      continue;
    }
    if (extended && !list.scrolling) {
      r = MoveBar(r, count, key);
      continue;
    }
    if (extended) {
      const std::optional<ListView> moved = ScrollList({t, r}, visible, count, key);
      if (!moved) continue;
      t = moved->top;
      r = moved->row;
      draw();
      continue;
    }
    if (!hotKeys) {
      if (!list.scrolling) continue;
      // Without hot keys, a letter jumps to the first item whose text starts with it, but only in
      // a scrolling list.
      if (const std::optional<ListView> found =
              JumpToInitial(InitialsOf(list.items, count), visible, key)) {
        t = found->top;
        r = found->row;
        draw();
      }
      continue;
    }
    // Hot keys are looked up only among the visible rows, so i counts from t. Unlike Enter, the
    // action runs before list.current is set.
    if (const int i = ItemForHotKey(HotKeysOf(list.items, t, t + visible), key); i >= 0) {
      MenuItem& candidate = ItemAt(list, t + i);
      ShowCursor(tui);
      if (candidate.action) candidate.action();
      list.current = static_cast<int16_t>(t + i);
      return leave(t + i);
    }
  }
}

int AllocateListItems(ListBox& list, int count, int hotKeyIndex) {
  // The 0x7FFF limit keeps the count within the int16_t itemCount. A negative count is refused
  // too, and a refused count leaves the list unchanged.
  if (count < 0 || count > 0x7FFF) return -1;
  list.items.clear();
  list.items.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto item = std::make_unique<MenuItem>();
    item->hotKeyIndex = static_cast<int16_t>(hotKeyIndex);
    list.items.push_back(std::move(item));
  }
  list.itemCount = static_cast<int16_t>(count);
  return 0;
}

void FreeListItems(ListBox& list) {
  list.items.clear();
  list.itemCount = 0;
}

void ShowHelp(Tui& tui, const HelpRecord& help) {
  TextWindow window = HelpWindow();
  window.title = help.title.substr(0, 60);
  // At most 16 lines are shown. The top rises with the line count while the bottom stays fixed: 16
  // lines give top 2, and none give top 18.
  const int lines = std::clamp<int>(help.lineCount, 0, 16);
  window.top = static_cast<int16_t>(23 - lines - 5);
  if (OpenWindow(tui, window) != 0) return;
  PutText(tui, "\r\n");
  for (int i = 0; i < lines && i < static_cast<int>(help.lines.size()); ++i)
    PrintF(tui, " %s\r\n", help.lines[static_cast<size_t>(i)].c_str());
  PutText(tui, "\r\n Press a key to continue . . .");
  FlushKeyboard(tui);
  WaitForKey(tui);
  CloseWindow(tui, window);
}

bool ConfirmExit(Tui& tui) {
  TextWindow window = ExitQuestionWindow();
  if (OpenWindow(tui, window) != 0) return false;
  bool answer = false;
  for (;;) {
    PutText(tui, " Would you like to exit (Y/N)? ");
    int extended = 0;
    const int key = ReadMenuKey(tui, extended);
    if (!extended && (key == 'Y' || key == 'N')) {
      answer = key == 'Y';
      break;
    }
    // Any other key clears the window and asks again. A window that cannot open counts as No.
    tui.tty.ClearWindow();
  }
  CloseWindow(tui, window);
  return answer;
}

bool AskYesNo(Tui& tui) {
  for (;;) {
    FlushKeyboard(tui);
    const int row = tui.pc.screen.CursorRow(), column = tui.pc.screen.CursorColumn();
    const int c = GetChe(tui);
    if (c == 'N' || c == 'n') return false;
    if (c == 'Y' || c == 'y') return true;
    if (c == 0) GetCh(tui);  // an extended key: its scan code is no answer either
    // An invalid key beeps, and its echo is blanked with the cursor put back where the answer
    // goes.
    tui.tty.Put('\a');
    tui.pc.screen.SetCursor(row, column);
    tui.tty.Put(' ');
    tui.pc.screen.SetCursor(row, column);
  }
}

LineEnd ReadLine(Tui& tui, int n, std::string& buffer) {
  buffer.clear();
  // At most n - 1 characters are taken, and reaching that length ends the line as if Enter had
  // been pressed.
  while (static_cast<int>(buffer.size()) < n - 1) {
    FlushKeyboard(tui);
    const int row = tui.pc.screen.CursorRow(), column = tui.pc.screen.CursorColumn();
    const int c = GetChe(tui);
    // Escape and extended keys both cancel with an empty buffer. An extended key's scan code is
    // consumed so it is not read as a later key.
    if (c == 0 || c == 0x1B) {
      buffer.clear();
      if (c == 0) GetCh(tui);
      return c == 0 ? LineEnd::ExtendedKey : LineEnd::Escape;
    }
    if (c == '\b') {
      if (!buffer.empty()) {
        // The echo of the backspace has already moved the cursor back. A blank then erases the
        // character, and a second backspace steps back onto its cell.
        tui.tty.Put(' ');
        tui.tty.Put('\b');
        buffer.pop_back();
      } else {
        // Nothing to erase: the echo's step back is undone.
        tui.pc.screen.SetCursor(row, column);
      }
      continue;
    }
    if (c == '\r') {
      FlushKeyboard(tui);
      return LineEnd::Entered;
    }
    buffer.push_back(static_cast<char>(c));
  }
  FlushKeyboard(tui);
  return LineEnd::Entered;
}

}  // namespace qmx::repair
