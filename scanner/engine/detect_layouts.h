// The detectors that recognise a decryptor by bytes at fixed distances from an
// anchor byte.
//
// Internal to the detectors. Each body is a template over the anchor finder
// (detect_window.h); detect_layouts.cpp makes the engine's detectors of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "scanner/engine/detect_window.h"

namespace qmx::scan::detail {

// Flip: push cs, then at fixed distances add cx,imm (81 C1) and a short jump
// (EB), with mov bx, pop ds, mov cx and mov dl among the next 16 bytes.
template <class Finder>
int Flip(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  auto matchesAt = [&w](Pos p) {
    if (!w.Is(p + 10, 0x81) || !w.Is(p + 11, 0xC1) || !w.Is(p + 14, 0xEB)) return false;
    bool bb = false, pop = false, b9 = false, b2 = false;
    for (Pos i = p + 1; i <= p + 16 && w.Has(i); ++i) {
      bb |= w[i] == 0xBB;
      pop |= w[i] == 0x1F;
      b9 |= w[i] == 0xB9;
      b2 |= w[i] == 0xB2;
    }
    return bb && pop && b9 && b2;
  };
  // The scan covers the first (length - 13) bytes, and every push cs that
  // turns out not to start the shape costs the rest of the scan one byte.
  // Positions p..p+remaining-1 are still to be examined.
  Pos remaining = w.size() - 13;
  Pos p = 0;
  while (remaining > 0) {
    const Pos q = w.Next(0x0E, p, p + remaining);
    remaining -= q - p + 1;
    if (remaining < 0) return 0;  // no push cs left in the range
    if (matchesAt(q)) return 1;
    --remaining;
    p = q + 1;
  }
  return 0;
}

// Ontario-3: a LOOP/LOOPNZ back 8 bytes (displacement F8) after the pointer
// increment, over a body that works on the same pointer, with the counter and
// key loads at fixed distances before it.
template <class Finder>
int Ontario3(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  for (Pos p = 0; (p = w.Next(0xF8, p, w.size())) < w.size(); ++p) {
    if (!w.IsAnyOf(p - 1, {0xE0, 0xE2})) continue;
    int rm;
    if (w.Is(p - 2, 0x43)) {
      rm = 7;
    } else if (w.Is(p - 2, 0x46)) {
      rm = 4;
    } else if (w.Is(p - 2, 0x47)) {
      rm = 5;
    } else {
      continue;
    }
    if (p - 7 <= 0) continue;
    if ((w[p - 5] & 7) != rm) continue;
    if (!w.Is(p - 15, 0xB9) || !w.Has(p - 18) || w[p - 18] < 0xB0) continue;
    if ((w.Is(p - 9, 0xB0) && w[p - 12] >= 0x80) || (w.Is(p - 8, 0xB0) && w[p - 11] >= 0x80)) {
      return 1;
    }
  }
  return 0;
}

// Necro: a JNZ (whatever its displacement) closing "xor [reg],key; dec key"
// with the key register fixed by bytes further back and a mov ax,imm before.
template <class Finder>
int Necro(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  for (Pos q = 17; (q = w.Next(0x75, q, w.size())) < w.size(); ++q) {
    if (w[q - 7] != 0x31) continue;
    uint8_t m = w[q - 6];
    if ((m & 0xC0) != 0) continue;
    int key = (m >> 3) & 7;
    if (w[q - 5] != 0x48 + key) continue;
    if ((w[q - 8] & 7) != key || (w[q - 13] & 7) != key) continue;
    if (w[q - 17] == 0xB8) return 1;
  }
  return 0;
}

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
