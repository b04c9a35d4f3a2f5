// Heuristic entry check: a near call to the next instruction or to a POP.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "scanner/engine/detect.h"

namespace qmx::scan {
namespace {

// A window of nops with code placed at offsets.
std::vector<uint8_t> Window(size_t size,
                            std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> code) {
  // Every byte not placed is 0x90, so the window holds only the calls a case puts in; at() throws
  // rather than let code run past the end.
  std::vector<uint8_t> w(size, 0x90);
  for (const auto& [at, bytes] : code) {
    for (size_t i = 0; i < bytes.size(); ++i)
      w.at(at + i) = bytes[i];
  }
  return w;
}

// Each stub is 16 bytes and holds a call to the next instruction, so it is excluded only when
// recognised whole at offset 3.
const std::vector<uint8_t> kStubA = {0xE8, 0x00, 0x00, 0x5B, 0x50, 0x8C, 0xC0, 0x05,
                                     0x10, 0x00, 0x8B, 0x0E, 0x1E, 0x01, 0x03, 0xC8};
const std::vector<uint8_t> kStubB = {0xFC, 0xE8, 0x00, 0x00, 0x58, 0x2D, 0x0A, 0x00,
                                     0xB1, 0x04, 0xD3, 0xE8, 0x8C, 0xC9, 0x03, 0xC8};

struct Case {
  const char* what;
  std::vector<uint8_t> window;
  // The check's result: 1 for a suspicious entry, 0 otherwise.
  int expected;
};

// A call is examined only when it starts below offset 16. A call whose target is pop dx ends the
// search with 0, even if a call to the next instruction follows it.
TEST(HeuristicCheckTest, CallsThatFindTheirOwnAddress) {
  std::vector<Case> cases = {
      {"call next; pop bp", Window(32, {{0, {0xE8, 0x00, 0x00, 0x5D}}}), 1},
      {"call next, anything after", Window(32, {{0, {0xE8, 0x00, 0x00, 0x00}}}), 1},
      {"call to pop si", Window(32, {{0, {0xE8, 0x05, 0x00}}, {8, {0x5E}}}), 1},
      {"call to pop dx stops the search",
       Window(32, {{0, {0xE8, 0x05, 0x00}}, {8, {0x5A}}, {10, {0xE8, 0x00, 0x00}}}), 0},
      {"call to other code, then call next",
       Window(32, {{0, {0xE8, 0x05, 0x00}}, {8, {0x50}}, {10, {0xE8, 0x00, 0x00}}}), 1},
      {"call to other code only", Window(32, {{0, {0xE8, 0x05, 0x00}}, {8, {0x50}}}), 0},
      {"call at 15", Window(32, {{15, {0xE8, 0x00, 0x00}}}), 1},
      {"call at 16 is not examined", Window(32, {{16, {0xE8, 0x00, 0x00}}}), 0},
      {"no call", Window(32, {{0, {0x5D, 0x5E}}}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeuristicCheck("FILE.COM", c.window), c.expected) << c.what;
  }
}

TEST(HeuristicCheckTest, EveryWordPopButDxIsSuspicious) {
  // The call at 2 with displacement 3 targets 2 + 3 + 3 = 8, where the pop is placed. 0x5A is the
  // one pop that gives 0.
  for (uint8_t pop = 0x58; pop <= 0x5F; ++pop) {
    auto w = Window(32, {{2, {0xE8, 0x03, 0x00}}, {8, {pop}}});
    EXPECT_EQ(HeuristicCheck("", w), pop == 0x5A ? 0 : 1) << std::hex << int(pop);
  }
}

TEST(HeuristicCheckTest, CallsOutsideTheWindowAreIgnored) {
  // The target is the call's offset plus 3 plus the unsigned displacement. For example, 0 + 3 +
  // 0x1C = 31 is the last byte of a 32-byte window, while 0x1E gives 33.
  std::vector<Case> cases = {
      // 32-byte window: displacement 32 is not below the window length.
      {"displacement equal to the length", Window(32, {{0, {0xE8, 0x20, 0x00}}}), 0},
      {"displacement equal to the length, then call next",
       Window(32, {{0, {0xE8, 0x20, 0x00}}, {3, {0xE8, 0x00, 0x00}}}), 1},
      // Displacement 30 is below 32 but the target, 33, is not in the window.
      {"target past the end", Window(32, {{0, {0xE8, 0x1E, 0x00}}, {31, {0x5E}}}), 0},
      {"target on the last byte", Window(32, {{0, {0xE8, 0x1C, 0x00}}, {31, {0x5E}}}), 1},
      {"negative displacement reads as large", Window(32, {{0, {0xE8, 0xFD, 0xFF}}}), 0},
      {"displacement cut by the window end", Window(16, {{14, {0xE8, 0x00}}}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeuristicCheck("", c.window), c.expected) << c.what;
  }
}

TEST(HeuristicCheckTest, ShortWindowsAreNeverSuspicious) {
  // 16 bytes is the shortest window that is checked: the same call gives 1 at 16 bytes and 0 once
  // the last byte is dropped.
  auto w = Window(16, {{0, {0xE8, 0x00, 0x00}}});
  EXPECT_EQ(HeuristicCheck("", w), 1);
  w.pop_back();
  EXPECT_EQ(HeuristicCheck("", w), 0);
}

TEST(HeuristicCheckTest, KnownEntryStubsAtOffsetThreeAreExcluded) {
  // The jump at 0 puts the stub at 3. Stub bytes past the window end are dropped, so size 19 holds
  // all of it (3 + 16) and size 18 loses its last byte.
  auto behindJump = [](const std::vector<uint8_t>& stub, size_t size = 32) {
    auto w = Window(size, {{0, {0xE9, 0x10, 0x00}}});
    for (size_t i = 0; i < stub.size() && 3 + i < size; ++i)
      w[3 + i] = stub[i];
    return w;
  };
  EXPECT_EQ(HeuristicCheck("", behindJump(kStubA)), 0);
  EXPECT_EQ(HeuristicCheck("", behindJump(kStubB)), 0);
  EXPECT_EQ(HeuristicCheck("", behindJump(kStubA, 19)), 0);

  // One byte off, or a window too short to hold the whole stub: the call in
  // the stub is judged like any other.
  auto changed = kStubA;
  changed[15] = 0xC9;
  EXPECT_EQ(HeuristicCheck("", behindJump(changed)), 1);
  EXPECT_EQ(HeuristicCheck("", behindJump(kStubA, 18)), 1);
  changed = kStubB;
  changed[0] = 0xFD;
  EXPECT_EQ(HeuristicCheck("", behindJump(changed)), 1);
  // The stubs are only recognised at offset 3.
  auto atZero = Window(32, {{0, kStubA}});
  // At offset 0, kStubA's own leading call to the next instruction is judged and found.
  EXPECT_EQ(HeuristicCheck("", atZero), 1);
}

}  // namespace
}  // namespace qmx::scan
