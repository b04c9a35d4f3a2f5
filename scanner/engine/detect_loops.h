// The detectors that recognise a decryptor by its backward loop: a short
// branch back over a few bytes, and the instructions that loop body must hold.
// Each scans forward for its branch opcode, examines every occurrence in turn
// and resumes at the byte after the opcode when an occurrence fails.
// Starship, Phoenix and Haifa, which look at the whole window, are run by the
// shared walk of detect_anchored.h instead.
//
// Internal to the detectors. Each body is a template over the anchor finder
// (detect_window.h); detect_loops.cpp makes the engine's detectors of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "scanner/engine/detect_window.h"

namespace qmx::scan::detail {

// VxPx and Tremor look for their loop only this far into the window: a bound
// of the two detectors, not a sector.
constexpr Pos kLoopSearchBytes = 512;

inline bool IsSegmentPrefix(uint8_t b) {
  return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E;
}

// Tremor's closing branch: JNZ, JA or LOOP at q, back at most 16 bytes.
inline bool IsTremorBranch(const WindowView& w, Pos q) {
  const uint8_t op = w[q];
  return (op == 0x75 || op == 0x77 || op == 0xE2) && w.Has(q + 1) && w[q + 1] >= 0xF0;
}
// Whether the branch at q (IsTremorBranch) closes Tremor's decryptor loop.
bool TremorLoopAt(const WindowView& w, Pos q);

// Involuntary: LOOP back over a body with lodsw, stosw and xor ax,dx, with a
// near jump right behind the loop.
template <class Finder>
int Involuntary(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  for (Pos q = 0; (q = w.Next(0xE2, q, w.size())) < w.size(); ++q) {
    if (!w.Has(q + 1) || w[q + 1] < 0x80 || !w.Is(q + 2, 0xE9)) continue;
    auto loop = BranchAt(w, q);
    if (loop.target < 0) continue;
    // A loop back to the very first byte is taken as the end of the search.
    if (loop.target == 0) return 0;

    bool lodsw = false, stosw = false, xorAxDx = false;
    Pos end = q + 2;  // one past the loop window
    for (Pos i = loop.target; i < end; ++i) {
      uint8_t b = w[i];
      if (b == 0xAD) {
        lodsw = true;
      } else if (b == 0xAB) {
        stosw = true;
      } else if (b == 0x33 && i + 1 < end && w[i + 1] == 0xC2) {
        // The pair uses up one extra unit of the walk's count while the walk
        // itself moves on by one byte only: the loop window ends a byte earlier.
        xorAxDx = true;
        --end;
      }
    }
    if (lodsw && stosw && xorAxDx) return 1;
  }
  return 0;
}

// Maltese-Amoeba: two xchg ax,cx in a row, then within the first 128 bytes a
// LOOP over stosw, lodsw and xor ax,imm. Only the first usable LOOP counts.
template <class Finder>
int MalteseAmoeba(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  const Pos p = w.Next(0x91, 0, w.size());
  if (p == w.size() || !w.Is(p + 1, 0x91)) return 0;

  Pos limit = std::min<Pos>(w.size() - p - 1, 128);
  for (Pos q = 0; (q = w.Next(0xE2, q, limit)) < limit; ++q) {
    // E2 as the immediate of mov sp / mov si is not a LOOP.
    if (w.Is(q - 1, 0xBC) || w.Is(q - 1, 0xBE)) continue;
    if (!w.Has(q + 1)) continue;
    auto loop = BranchAt(w, q);  // no sign test: every displacement reads as backward
    if (loop.displacement == 0) continue;
    if (loop.target < 0) continue;
    if (loop.target == 0) return 0;

    bool stosw = false, lodsw = false, xorImm = false;
    Pos end = q + 2;
    for (Pos i = loop.target; i < end; ++i) {
      uint8_t b = w[i];
      if (b == 0xAB) stosw = true;
      if (b == 0xAD) lodsw = true;
      if (b == 0x35 && i + 1 < end) xorImm = true;
    }
    return (stosw && lodsw && xorImm) ? 1 : 0;
  }
  return 0;
}

// VxPx-like: within the first 512 bytes, a LOOP back over "xor [mem],reg"
// followed by the matching pointer increment and, unless the key is the
// counter itself, a dec of the key register; the memory operand must carry
// no displacement (or a zero one).
template <class Finder>
int VxPx(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  // Pointer-register increments for each rm code of a memory operand.
  static constexpr uint8_t kIncrements[8][2] = {
      {0x43, 0x46}, {0x43, 0x47}, {0x45, 0x46}, {0x45, 0x47},
      {0x46, 0x46}, {0x47, 0x47}, {0x45, 0x45}, {0x43, 0x43},
  };
  Pos limit = std::min<Pos>(w.size(), kLoopSearchBytes);
  for (Pos p = 0; (p = w.Next(0xE2, p, limit)) < limit; ++p) {
    if (!w.Has(p + 1) || w[p + 1] < 0x80) continue;
    Pos back = 0xFE - static_cast<Pos>(w[p + 1]);  // 7E down to -1
    Pos loopStart = p - back;
    if (loopStart < 0) continue;
    Pos searchEnd = std::min<Pos>(p + 3, w.size() - 1);

    for (Pos q = loopStart; q <= p + 1; ++q) {
      if (!w.IsAnyOf(q, {0x30, 0x31}) || !w.Has(q + 1)) continue;
      uint8_t m = w[q + 1];
      int mod = m >> 6;
      int rm = m & 7;
      if (mod >= 3 || (mod == 0 && rm == 6)) continue;

      bool incremented = false;
      for (Pos j = q + 2; j <= searchEnd && !incremented; ++j) {
        incremented = w[j] == kIncrements[rm][0] || w[j] == kIncrements[rm][1];
      }
      if (!incremented) continue;

      int key = (m >> 3) & 7;
      if (w[q] == 0x30) key &= 3;  // byte register: AL/AH and friends share a word register
      bool noDisplacement = mod == 0 || (mod == 1 && w.Is(q + 2, 0x00)) ||
                            (mod == 2 && w.Is(q + 2, 0x00) && w.Is(q + 3, 0x00));
      if (key == 1) {
        if (noDisplacement) return 1;
        continue;
      }
      for (Pos j = q + 2; j <= searchEnd; ++j) {
        if (w[j] == 0x48 + key && noDisplacement) return 1;
      }
    }
  }
  return 0;
}

// MtE-based: within the first 256 bytes, a JNZ back over at least 9 bytes
// whose first instruction loads the key register, and a body that combines
// [si/di/bp/bx + disp16] with that same register.
template <class Finder>
int Mte(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  Pos limit = std::min<Pos>(w.size(), 256);
  for (Pos q = 0; (q = w.Next(0x75, q, limit)) < limit; ++q) {
    if (!w.Has(q + 1) || w[q + 1] < 0x80) continue;
    auto loop = BranchAt(w, q);
    if (loop.length < 9 || loop.target < 0) continue;  // a start at offset 0 is fine here
    Pos start = loop.target;
    if (IsSegmentPrefix(w[start])) ++start;

    uint8_t first = w[start];
    bool immediate;
    int keyReg = 0;
    if (first == 0x89 || first == 0x8B) {
      if (!w.Has(start + 1)) continue;
      immediate = false;
      keyReg = (w[start + 1] >> 3) & 7;
    } else if (first >= 0xB8 && first <= 0xBF) {
      immediate = true;
    } else {
      continue;
    }

    for (Pos i = start; i < q + 2; ++i) {
      if (!w.IsAnyOf(i, {0x89, 0x87, 0x33, 0x31, 0x2B, 0x29}) || !w.Has(i + 1)) continue;
      uint8_t m = w[i + 1];
      if ((m & 0xC7) < 0x84 || (m & 0xC7) > 0x87) continue;
      int reg = (m >> 3) & 7;
      if (immediate ? (0xB8 + reg == first) : (reg == keyReg)) return 1;
    }
  }
  return 0;
}

// DSME-based: within the first 384 bytes, a JNZ back over a byte operation on
// [si|di|bp|bx + disp16], followed (up to just past the branch) by the
// increment of that pointer register and then a cmp of it with an immediate.
template <class Finder>
int Dsme(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  static constexpr uint8_t kIncrement[4] = {0x46, 0x47, 0x45, 0x43};  // si, di, bp, bx
  static constexpr uint8_t kCmpModrm[4] = {0xFE, 0xFF, 0xFD, 0xFB};
  Pos limit = std::min<Pos>(w.size(), 384);
  for (Pos q = 0; (q = w.Next(0x75, q, limit)) < limit; ++q) {
    if (!w.Has(q + 1) || w[q + 1] < 0x80) continue;
    auto loop = BranchAt(w, q);
    if (loop.target <= 0) continue;
    for (Pos o = loop.target; o < q + 2; ++o) {
      if (!w.IsAnyOf(o, {0x28, 0xD2, 0xF6, 0x00, 0xFE, 0x30}) || !w.Has(o + 1)) continue;
      uint8_t m = w[o + 1];
      if ((m & 0xC0) != 0x80 || (m & 7) < 4) continue;
      int reg = (m & 7) - 4;

      Pos end = q + 2;  // inclusive; bytes past the window never match
      Pos inc = o + 1;
      while (inc <= end && !w.Is(inc, kIncrement[reg]))
        ++inc;
      if (inc > end) continue;
      for (Pos k = inc + 1; k <= end; ++k) {
        if (!w.Is(k, 0x81)) continue;
        if (w.Is(k + 1, kCmpModrm[reg])) return 1;
        --end;  // each other 81 costs the rest of the search one byte
      }
    }
  }
  return 0;
}

}  // namespace qmx::scan::detail
