// The reference detectors: the engine's detector bodies, each anchor byte
// found by a plain byte loop, and the six detectors the engine runs in one
// walk as separate searches.
#include "tests/reference/reference.h"

#include <algorithm>

#include "scanner/engine/detect.h"
#include "scanner/engine/detect_layouts.h"
#include "scanner/engine/detect_loops.h"
#include "scanner/engine/detect_window.h"

namespace qmx::scan::reference {

namespace {

using detail::AnchoredWindow;
using detail::BranchAt;
using detail::Pos;

// The detectors the engine runs in one shared walk (detect_anchored.h), as
// they were written before it: each searches the window for its own anchor
// byte and examines every occurrence in turn.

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

// Starship: JMP SHORT back to a jcxz that jumps out just past the JMP, with a
// body that moves bytes through [bx+si] and xors with bl and si.
template <class Finder>
int Starship(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  for (Pos q = 0; (q = w.Next(0xEB, q, w.size())) < w.size(); ++q) {
    if (!w.Has(q + 1)) continue;
    auto loop = BranchAt(w, q);  // no sign test
    if (loop.displacement == 0) continue;
    Pos t = loop.target;
    if (t <= 0) continue;
    if (!w.Is(t, 0xE3) || !w.Has(t + 1)) continue;
    if (t + 1 + static_cast<Pos>(w[t + 1]) != q + 1) continue;

    bool load = false, store = false, xorBl = false, xorSi = false;
    Pos end = q + 2;
    for (Pos i = t; i < end; ++i) {
      // These three only peek at the next byte; it may lie past the loop.
      if (w.Pair(i, 0x8A, 0x00)) load = true;
      if (w.Pair(i, 0x88, 0x00)) store = true;
      if (w.Pair(i, 0x32, 0xC3)) xorBl = true;
      if (w[i] == 0x33 && i + 1 < end && w[i + 1] == 0xC6) {
        xorSi = true;
        --end;
      }
    }
    if (load && store && xorBl && xorSi) return 1;
  }
  return 0;
}

// Phoenix: after an xchg ax,bp, two backward jns/jge branches whose targets
// are xor instructions on the same register.
template <class Finder>
int Phoenix(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  for (Pos p = 0; (p = w.Next(0x95, p, w.size())) < w.size(); ++p) {
    bool pending = false;
    int pendingReg = 0;
    Pos last = std::min<Pos>(p + 64, w.size() - 1);
    // The next jns or jge at or after b, in order.
    const auto nextBranch = [&w, last](Pos b) {
      return std::min(w.Next(0x79, b, last + 1), w.Next(0x7D, b, last + 1));
    };
    for (Pos b = p + 1; (b = nextBranch(b)) <= last; ++b) {
      if (!w.Has(b + 1) || w[b + 1] < 0x80) continue;
      Pos t = BranchAt(w, b).target;
      Pos xorAt;
      if (w.IsAnyOf(t, {0x33, 0x31})) {
        xorAt = t;
      } else if (w.Has(t) && w.IsAnyOf(t + 1, {0x33, 0x31})) {
        xorAt = t + 1;
      } else {
        continue;
      }
      if (!w.Has(xorAt + 1)) continue;
      int reg = (w[xorAt + 1] >> 3) & 7;
      if (!pending) {
        pending = true;
        pendingReg = reg;
      } else if (reg == pendingReg) {
        return 1;
      } else {
        pending = false;  // the next qualifying branch starts a new pair
      }
    }
  }
  return 0;
}

// Haifa: JNZ back over a body holding cs: add/sub/... byte [reg],imm
// (2E 80 M I), an inc of a fixed register and a dec of a different one.
template <class Finder>
int Haifa(std::span<const uint8_t> bytes) {
  AnchoredWindow<Finder> w(bytes);
  auto matchesAt = [&w](Pos s) {
    if (!w.Pair(s, 0x2E, 0x80) || !w.Has(s + 5)) return false;
    uint8_t m = w[s + 2];
    if ((m & 0xC0) != 0) return false;
    int rm = m & 7;
    if (w[s + 4] != 0x42 + rm) return false;
    uint8_t y = w[s + 5];
    return y >= 0x48 && y <= 0x4F && y - 0x48 != rm;
  };
  for (Pos q = 0; (q = w.Next(0x75, q, w.size())) < w.size(); ++q) {
    if (!w.Has(q + 1) || w[q + 1] < 0x80) continue;
    auto loop = BranchAt(w, q);
    if (loop.target <= 0) continue;
    // Only a cs: prefix can start the shape.
    for (Pos s = loop.target; (s = w.Next(0x2E, s, q + 2)) < q + 2; ++s) {
      if (matchesAt(s)) return 1;
    }
  }
  return 0;
}

}  // namespace

int DetectFlip(std::span<const uint8_t> w) {
  return Flip<ByteLoopFinder>(w);
}
int DetectMalteseAmoeba(std::span<const uint8_t> w) {
  return detail::MalteseAmoeba<ByteLoopFinder>(w);
}
int DetectOntario3(std::span<const uint8_t> w) {
  return Ontario3<ByteLoopFinder>(w);
}
int DetectNecro(std::span<const uint8_t> w) {
  return Necro<ByteLoopFinder>(w);
}
int DetectTequila(std::span<const uint8_t> w) {
  return detail::Tequila<ByteLoopFinder>(w);
}
int DetectInvoluntary(std::span<const uint8_t> w) {
  return detail::Involuntary<ByteLoopFinder>(w);
}
int DetectStarship(std::span<const uint8_t> w) {
  return Starship<ByteLoopFinder>(w);
}
int DetectPhoenix(std::span<const uint8_t> w) {
  return Phoenix<ByteLoopFinder>(w);
}
int DetectHaifa(std::span<const uint8_t> w) {
  return Haifa<ByteLoopFinder>(w);
}
int DetectVxPx(std::span<const uint8_t> w) {
  return detail::VxPx<ByteLoopFinder>(w);
}
int DetectMte(std::span<const uint8_t> w) {
  return detail::Mte<ByteLoopFinder>(w);
}
int DetectDsme(std::span<const uint8_t> w) {
  return detail::Dsme<ByteLoopFinder>(w);
}

// Tremor's branches looked for one byte at a time.
int DetectTremor(std::span<const uint8_t> bytes) {
  const detail::WindowView w(bytes);
  if (w.size() < 16) return 0;
  const detail::Pos limit = std::min<detail::Pos>(w.size(), detail::kLoopSearchBytes);
  for (detail::Pos q = 0; q < limit; ++q) {
    if (detail::IsTremorBranch(w, q) && detail::TremorLoopAt(w, q)) return 1;
  }
  return 0;
}

// SatanBug's count over every window, without the engine's quick test.
int DetectSatanBug(std::span<const uint8_t> bytes) {
  return detail::SatanBugPadding(bytes);
}

int DetectSpecial(std::span<const uint8_t> window, bool exeFile, std::string& name) {
  static constexpr detail::DetectorSet kReference = {
      DetectFlip,        DetectMalteseAmoeba, DetectOntario3, DetectNecro,    DetectTequila,
      DetectInvoluntary, DetectStarship,      DetectPhoenix,  DetectHaifa,    scan::DetectPcFlu,
      DetectVxPx,        DetectMte,           DetectTremor,   DetectSatanBug, DetectDsme};
  return detail::RunDetectors(window, exeFile, name, kReference);
}

}  // namespace qmx::scan::reference
