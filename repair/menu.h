// Menus, list boxes, help windows and the dialogue steps of the full-screen
// program: the highlight bar, hot keys, wrap-around and scrolling, per-item
// help on F1, the exit question, the yes/no key and the line editor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repair/window.h"

namespace qmx::repair {

inline constexpr uint16_t kHasHelp = 0xAA;
inline constexpr uint16_t kAskBeforeExit = 0xAA;

// Key codes of the menu loops: characters (letters upper-cased, digits as
// they are), extended keys as 128 + scan code.
namespace menukey {
constexpr int Enter = 13;
constexpr int Escape = 27;
constexpr int Space = 32;
constexpr int F1 = 128 + 0x3B;
constexpr int Home = 128 + 0x47;
constexpr int Up = 128 + 0x48;
constexpr int PageUp = 128 + 0x49;
constexpr int End = 128 + 0x4F;
constexpr int Down = 128 + 0x50;
constexpr int PageDown = 128 + 0x51;
}  // namespace menukey

struct HelpRecord {
  int16_t lineCount = 0;  // at most 16 lines are shown
  std::string title;      // at most 60 characters are shown
  std::vector<std::string> lines;
};

struct MenuItem {
  int16_t hotKeyIndex = 0;  // index in `text` of the hot-key character; -1 none
  std::string text;
  std::function<void()> action;  // empty: none
  uint16_t helpMarker = 0;       // kHasHelp when `help` is shown on F1
  const HelpRecord* help = nullptr;
};

struct MenuDefinition {
  TextWindow window;
  int16_t itemColor = 0;
  int16_t itemBackground = 7;
  int16_t itemCount = 0;
  std::vector<MenuItem> items;  // in display order; at most 20
  uint16_t askBeforeExit = 0;   // kAskBeforeExit: ESC asks before leaving
};

struct ListBox {
  TextWindow window;
  int16_t itemColor = 0;
  int16_t itemBackground = 7;
  int16_t itemCount = 0;
  std::vector<std::unique_ptr<MenuItem>> items;  // made by AllocateListItems
  int16_t current = 0;  // the item chosen last; the next run starts with the bar on it
  int16_t escapeAllowed = 0;
  int16_t scrolling = 0;  // non-zero: more items than rows, shown through a scrolling view
};

// ---- Where a key takes the bar ----------------------------------------------
// RunMenu and RunList draw and wait; these decide, from the key and where the
// bar stands, where it goes. No item is ever skipped: one without an action
// takes the bar like any other.

// A menu, or a list that shows all its `count` items: Home and PgUp go to
// the first item, End and PgDn to the last, Up and Down one item on, round
// the ends. Any other key leaves the bar on `current`.
int MoveBar(int current, int count, int key);

// What a list with more items than rows shows: the item in its first row,
// and the row (from 0) the bar is on.
struct ListView {
  int top = 0;
  int row = 0;
  friend bool operator==(const ListView&, const ListView&) = default;
};

// A scrolling list of `count` items in `visible` rows, after the extended
// key `key`: Up and Down move the bar, and scroll at the first and the last
// row (they stop at the ends of the list); PgUp and PgDn scroll a page, or
// move the bar to the first or last row when there is nothing left to
// scroll; Home and End show the first and the last page with the bar on the
// first or the last item. Nothing for any other key (the list stays as drawn).
std::optional<ListView> ScrollList(ListView view, int visible, int count, int key);

// The item a typed key chooses by its hot key: `hotKeys` holds each item's
// hot-key character in order, 0 for an item without one. -1 when no item has
// `key` for its hot key.
int ItemForHotKey(std::string_view hotKeys, int key);

// A letter typed into a scrolling list without hot keys (`letter` as
// ReadMenuKey gives it, upper-cased): the view with the bar on the first
// item whose text starts with it, in either case; that item is in the top
// row, or as near it as the end of the list allows. `initials` holds each
// item's first character (0 for an empty text), `visible` is the number of
// rows. Nothing when no item starts with the letter.
std::optional<ListView> JumpToInitial(std::string_view initials, int visible, int letter);

// 0 after the user left with ESC; -1 when the window fails to open or the items do not fit.
[[nodiscard]] int RunMenu(Tui& tui, MenuDefinition& menu);
// The index of the chosen item, or -1 (ESC, or the window or its items failed to show).
[[nodiscard]] int RunList(Tui& tui, ListBox& list);
// `count` empty items with the given hot-key index and no action. 0, or -1
// when they cannot be had (nothing is left allocated).
[[nodiscard]] int AllocateListItems(ListBox& list, int count, int hotKeyIndex);
void FreeListItems(ListBox& list);
void ShowHelp(Tui& tui, const HelpRecord& help);
// " Would you like to exit (Y/N)? ": true for Y, false for N (false also
// when its window cannot open).
bool ConfirmExit(Tui& tui);
// At the cursor: true for Y or y, false for N or n; any other key rings the
// bell and is erased.
bool AskYesNo(Tui& tui);
// How a line read with ReadLine ended.
enum class LineEnd {
  Entered,      // Enter, or n - 1 characters typed
  ExtendedKey,  // the line is then empty
  Escape,       // the line is then empty
};
// A line of at most n - 1 characters, echoed at the cursor.
[[nodiscard]] LineEnd ReadLine(Tui& tui, int n, std::string& buffer);
// Empties the keyboard buffer and reads one key without echo: its code as
// above; `extended` tells whether it was an extended key.
int ReadMenuKey(Tui& tui, int& extended);
void ShowCursor(Tui& tui);
void HideCursor(Tui& tui);

// The help window of every F1 (its top row is worked out per record).
TextWindow HelpWindow();
// The window of the exit question.
TextWindow ExitQuestionWindow();

}  // namespace qmx::repair
