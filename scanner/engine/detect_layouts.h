// The detectors that recognise a decryptor by bytes at fixed distances from an
// anchor byte. Flip, Ontario-3 and Necro are run by the shared walk of
// detect_anchored.h instead.
//
// Internal to the detectors. Each body is a template over the anchor finder
// (detect_window.h); detect_layouts.cpp makes the engine's detectors of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "scanner/engine/detect_window.h"

namespace qmx::scan::detail {

// Tequila: mov cx,0960h, then mov dl,[si] or mov dl,[bx], then (in any order,
// both at least two bytes after the mov dl) inc si; inc bx and cmp bx|si,imm.
template <class Finder>
int Tequila(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  // The earliest mov cx and the earliest mov dl after it leave the widest
  // room for the rest, so if any choice of positions fits, these do.
  const Pos n = w.size();
  Pos i = 0;
  while ((i = w.Next(0xB9, i, n)) < n && !(w.Is(i + 1, 0x60) && w.Is(i + 2, 0x09)))
    ++i;
  if (i == n) return 0;
  Pos q = i + 3;
  while ((q = w.Next(0x8A, q, n)) < n && !(w.Is(q + 1, 0x14) || w.Is(q + 1, 0x17)))
    ++q;
  if (q >= n) return 0;

  Pos r = q + 2;
  while ((r = w.Next(0x46, r, n)) < n && !w.Is(r + 1, 0x43))
    ++r;
  if (r >= n) return 0;  // no inc si; inc bx
  r = q + 2;
  while ((r = w.Next(0x81, r, n)) < n && !(w.Is(r + 1, 0xFB) || w.Is(r + 1, 0xFE)))
    ++r;
  return r < n ? 1 : 0;
}

// SatanBug's padding count over the first 256 bytes, without the engine's
// quick test of how many filler bytes there are.
int SatanBugPadding(std::span<const uint8_t> bytes);

}  // namespace qmx::scan::detail
