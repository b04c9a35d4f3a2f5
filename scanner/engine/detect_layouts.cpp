// The engine's layout detectors: the bodies of detect_layouts.h, searching for
// their anchor bytes with memchr, and the two that count characteristic bytes
// near the entry point instead of searching for an anchor.
#include "scanner/engine/detect_layouts.h"

#include <algorithm>
#include <array>

#include "scanner/engine/detect.h"
#include "scanner/engine/detect_window.h"

namespace qmx::scan {

using detail::MemchrFinder;
using detail::Pos;
using detail::WindowView;

int DetectTequila(std::span<const uint8_t> w) {
  return detail::Tequila<MemchrFinder>(w);
}

// PC Flu: within the first 128 bytes, a "push ax; ..; 20 01" start followed by
// all seven marks of its decryptor (see the walk below).
int DetectPcFlu(std::span<const uint8_t> bytes) {
  WindowView w(bytes);
  const Pos n = std::min<Pos>(w.size(), 128);
  for (Pos i = 0; n - i > 12; ++i) {
    if (w[i] != 0x50 || w[i + 2] != 0x20 || w[i + 3] != 0x01) continue;
    int incBx = 0, movDx = 0, dxToAx = 0, movCx = 0, forwardLoop = 0, csXor = 0, csSub = 0;
    Pos pos = i + 4;
    Pos remaining = n - pos;
    // At least three bytes are left before each step, so a key byte and its
    // two possible operand bytes always lie inside the area.
    while (remaining > 2) {
      uint8_t b = w[pos];
      ++pos;
      --remaining;
      Pos skip = 0;
      switch (b) {
        case 0x2E:
          if (w[pos] == 0x30 && w[pos + 1] == 0x07) {
            ++csXor;
            skip = 2;
          } else if (w[pos] == 0x28 && w[pos + 1] == 0x27) {
            ++csSub;
            skip = 2;
          }
          break;
        case 0x43:
          ++incBx;
          break;
        case 0x52:
        case 0x8B:
          if (w[pos] == (b == 0x52 ? 0x58 : 0xC2)) {
            ++dxToAx;
            skip = 1;
          }
          break;
        case 0xB9:
          if (w[pos] == 0x20 && w[pos + 1] == 0x08) {
            ++movCx;
            skip = 2;
          }
          break;
        case 0xBA:
          if (w[pos] == 0x55) {
            ++movDx;
            skip = 1;
          }
          break;
        case 0xE2:
          if (w[pos] < 0x80) {
            ++forwardLoop;
            skip = 1;
          }
          break;
        default:
          break;
      }
      pos += skip;
      remaining -= skip;
    }
    if (incBx && movDx && dxToAx && movCx && forwardLoop && csXor && csSub) return 1;
  }
  return 0;
}

namespace {

// One-byte instructions and prefixes SatanBug's padding is made of.
constexpr std::array<uint8_t, 15> kSatanBugFillers = {
    0x90, 0xF9, 0xF8, 0xF5, 0xFC, 0xFB, 0x2E, 0x3E, 0x26, 0x42, 0x43, 0x45, 0x4A, 0x4B, 0x4D};
constexpr std::array<bool, 256> kIsSatanBugFiller = [] {
  std::array<bool, 256> table{};
  for (uint8_t b : kSatanBugFillers)
    table[b] = true;
  return table;
}();

}  // namespace

namespace detail {

// SatanBug: its decryptor is padded with one-byte fillers, many of them
// segment prefixes in front of another filler. Counts fillers F and
// prefix+filler pairs P over the first 256 bytes.
int SatanBugPadding(std::span<const uint8_t> bytes) {
  WindowView w(bytes);
  if (w.size() < 16) return 0;
  auto isFiller = [](uint8_t b) { return kIsSatanBugFiller[b]; };
  auto isPrefix = [](uint8_t b) { return b == 0x2E || b == 0x3E || b == 0x26; };

  const Pos n = std::min<Pos>(w.size(), 256);
  int fillers = 0, pairs = 0;
  Pos pos = 0;
  while (pos < n) {
    uint8_t b = w[pos];
    if (!isFiller(b)) {
      ++pos;
    } else if (!isPrefix(b)) {
      ++fillers;
      ++pos;
    } else {
      ++fillers;
      // The byte after a prefix is looked at even when it is the first byte
      // past the 256 (it is still inside the window then).
      if (!w.Has(pos + 1) || !isFiller(w[pos + 1])) {
        ++pos;
      } else if (isPrefix(w[pos + 1])) {
        ++fillers;  // the next prefix is counted here and again when it is examined
        ++pos;
      } else {
        fillers += 1;
        pairs += 1;
        pos += 2;
      }
    }
  }
  return (pairs >= 10 && fillers >= 64) ? 1 : 0;
}

}  // namespace detail

// The padding count takes each filler byte at most twice (a prefix before a
// prefix is counted again when it is examined), the byte after the 256th
// included: with fewer than 32 filler bytes it cannot reach 64. Most windows
// stop at this sum, which has no branches to mispredict.
int DetectSatanBug(std::span<const uint8_t> bytes) {
  const size_t end = std::min<size_t>(bytes.size(), 257);
  int fillerBytes = 0;
  for (size_t i = 0; i < end; ++i)
    fillerBytes += kIsSatanBugFiller[bytes[i]] ? 1 : 0;
  if (fillerBytes < 32) return 0;
  return detail::SatanBugPadding(bytes);
}

}  // namespace qmx::scan
