// The anchor search of the detectors: memchr in the engine, a plain byte loop
// in the reference detectors. Both must give the first position in
// from..end-1 that holds the byte, or end when there is none.
#include "scanner/engine/detect_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/reference/reference.h"

namespace qmx::scan {
namespace {

using detail::MemchrFinder;
using detail::Pos;
using reference::ByteLoopFinder;

constexpr uint8_t kAnchor = 0xE2;

// A window of `size` bytes that are not the anchor (but close to it), with
// the anchor at the given positions.
std::vector<uint8_t> Window(size_t size, std::initializer_list<size_t> anchors) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i % 2 ? kAnchor - 1 : kAnchor + 1);
  for (size_t at : anchors)
    bytes.at(at) = kAnchor;
  return bytes;
}

TEST(AnchorSearchTest, FindsTheFirstAnchorInTheRange) {
  struct Case {
    const char* what;
    std::vector<uint8_t> window;
    Pos from, end, expected;
  } cases[] = {
      {"empty window", Window(0, {}), 0, 0, 0},
      {"one byte, the anchor", Window(1, {0}), 0, 1, 0},
      {"one byte, no anchor", Window(1, {}), 0, 1, 1},
      {"anchor at the start", Window(64, {0}), 0, 64, 0},
      {"anchor at the end", Window(64, {63}), 0, 64, 63},
      {"no anchor", Window(64, {}), 0, 64, 64},
      {"the first of several", Window(64, {7, 8, 40}), 0, 64, 7},
      {"the first at or after from", Window(64, {7, 8, 40}), 8, 64, 8},
      {"anchors before from are passed over", Window(64, {7, 8, 40}), 9, 64, 40},
      {"an anchor at end is outside the range", Window(64, {40}), 0, 40, 40},
      {"an anchor just before end is inside", Window(64, {39}), 0, 40, 39},
      {"end 0 finds nothing", Window(33, {0}), 0, 0, 0},
      {"from at end finds nothing", Window(33, {10}), 10, 10, 10},
      {"from past end gives end", Window(33, {10}), 20, 10, 10},
      {"31 bytes, anchor last", Window(31, {30}), 0, 31, 30},
      {"32 bytes, anchor last", Window(32, {31}), 0, 32, 31},
      {"33 bytes, anchor last", Window(33, {32}), 0, 33, 32},
      {"33 bytes, anchor last, from 1", Window(33, {32}), 1, 33, 32},
      {"4096 bytes, anchor last", Window(4096, {4095}), 0, 4096, 4095},
      {"4096 bytes, from the middle", Window(4096, {100, 3000}), 2048, 4096, 3000},
      {"4096 bytes, range ends before the only anchor", Window(4096, {3000}), 17, 2999, 2999},
  };
  for (const Case& c : cases) {
    const uint8_t* bytes = c.window.data();
    EXPECT_EQ(MemchrFinder::Next(bytes, kAnchor, c.from, c.end), c.expected) << c.what;
    EXPECT_EQ(ByteLoopFinder::Next(bytes, kAnchor, c.from, c.end), c.expected) << c.what;
  }
}

// Every range of windows of the sizes around memchr's word and vector widths,
// on bytes from a small alphabet so that each value turns up often, absent
// or at either end of a range.
TEST(AnchorSearchTest, MemchrAgreesWithTheByteLoopOnEveryRange) {
  std::mt19937 rng(7);
  const uint8_t alphabet[] = {0x00, 0x75, 0xE2, 0xFF};
  for (size_t size : {0, 1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> window(size);
      for (uint8_t& b : window)
        b = alphabet[rng() % (round + 1)];  // round 0: one value only
      const uint8_t* bytes = window.data();
      for (uint8_t v : alphabet) {
        for (Pos from = 0; from <= static_cast<Pos>(size); ++from) {
          for (Pos end = 0; end <= static_cast<Pos>(size); ++end) {
            ASSERT_EQ(MemchrFinder::Next(bytes, v, from, end),
                      ByteLoopFinder::Next(bytes, v, from, end))
                << "size " << size << ", round " << round << ", byte " << int{v} << ", range "
                << from << ".." << end;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qmx::scan
