// Checks shared by the tests of the repair program's actions: a window's
// frame, title and colours as they stand at a key wait, the walk from the
// main menu to an action and back, and faults armed at a chosen transfer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "program_rig.h"

namespace qmx::test {

// A framed window as the window layer draws it: `style` 0 double lines,
// 1 single lines, 3 double horizontal and single vertical lines.
struct WindowLook {
  int left, top, right, bottom;
  uint8_t text, frame;  // attributes
  int style;
  bool shadow;
  std::string title;
};

inline void ExpectWindow(const ScreenShot& s, const WindowLook& w) {
  static constexpr uint8_t kCorners[4][6] = {{0xC9, 0xBB, 0xBC, 0xC8, 0xCD, 0xBA},
                                             {0xDA, 0xBF, 0xD9, 0xC0, 0xC4, 0xB3},
                                             {0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
                                             {0xD5, 0xB8, 0xBE, 0xD4, 0xCD, 0xB3}};
  SCOPED_TRACE(w.title.empty() ? std::string("untitled window") : w.title);
  const uint8_t* f = kCorners[w.style];
  const int fr = w.shadow ? w.right - 2 : w.right, fb = w.shadow ? w.bottom - 1 : w.bottom;
  EXPECT_EQ(s.At(w.left, w.top), (pc::Cell{f[0], w.frame})) << s.Dump();
  EXPECT_EQ(s.At(fr, w.top), (pc::Cell{f[1], w.frame}));
  EXPECT_EQ(s.At(fr, fb), (pc::Cell{f[2], w.frame}));
  EXPECT_EQ(s.At(w.left, fb), (pc::Cell{f[3], w.frame}));
  EXPECT_EQ(s.At(w.left, fb - 1 > w.top ? fb - 1 : fb), (pc::Cell{f[5], w.frame}));
  EXPECT_EQ(s.At(w.left + 1, fb), (pc::Cell{f[4], w.frame}));
  EXPECT_EQ(s.At(fr - 1, w.top + 1).attribute, w.text);
  if (!w.title.empty()) {
    const int width = fr - w.left;
    const int start = w.left + (width - static_cast<int>(w.title.size())) / 2 + 1;
    EXPECT_EQ(s.Text(start, w.top, static_cast<int>(w.title.size())), w.title);
  }
  if (w.shadow) {
    EXPECT_EQ(s.At(w.right, w.top + 1).attribute & 0x8F, 0);
    EXPECT_EQ(s.At(w.left + 2, w.bottom).attribute & 0x8F, 0);
  }
}

// `text` stands at column, row.
inline std::string TextAt(const ScreenShot& s, int column, int row, std::string_view text) {
  return s.Text(column, row, static_cast<int>(text.size()));
}
#define EXPECT_TEXT_AT(shot, column, row, text) \
  EXPECT_EQ(::qmx::test::TextAt(shot, column, row, text), text)

// Keys that leave a sub-menu and the program after an action.
inline const std::string kLeave = "\x1b\x1by";

// The first waits of every walk: the main menu (0) and the sub-menu (1); the
// action's own waits follow from 2.
inline constexpr size_t kFirstActionWait = 2;

// The text row of the message box (row 18, columns 3-75) at every pause of
// a run, blanks trimmed: the message of a box, or whatever stood there at a
// pause inside an action window.
inline std::vector<std::string> MessageBoxes(const ProgramRig& p) {
  std::vector<std::string> texts;
  for (const ScreenShot& s : p.rig->Pauses()) {
    std::string row = s.Text(3, 18, 73);
    row.erase(row.find_last_not_of(' ') + 1);
    row.erase(0, std::min(row.size(), row.find_first_not_of(' ')));
    texts.push_back(row);
  }
  return texts;
}

// Counts transfers of kind `op` ('R', 'W') of drive 80h as they reach the
// disks; from the `n`th on (counted from 1), `times` transfers fail with `status`.
inline void FailTransfersFrom(ProgramRig& p, char op, int n, int times,
                              uint8_t status = pc::biosstatus::Timeout) {
  auto count = std::make_shared<int>(0);
  RecordingDisks* disks = p.calls;
  disks->onCall = [=](const DiskCall& call) {
    if (call.op != op || call.drive != 0x80) return;
    if (++*count == n) {
      disks->failStatus = status;
      disks->failTransfers = times;
    }
  };
}

}  // namespace qmx::test
