// The anchored detectors in one walk over the window (detect_anchored.h).
//
// In a window of random bytes each anchor opcode turns up about once in 256
// bytes, and a search per detector stopped at every one of them: six times
// over the window, with a call and a mispredicted branch per occurrence.
// The walk instead tests sixteen positions at a time for conditions that
// every firing position meets and random bytes almost never do: an anchor
// together with a second byte at a fixed distance from it (push cs with add
// cx ten bytes on, jnz with the xor seven bytes back, cs: 80 of Haifa's
// shape, Starship's xor ax,si). Only the rare position that passes goes to
// the detector's full rule. Phoenix's branch pairs with nothing fixed, so
// its branches are counted instead and its xchg ax,bp looked at only when
// two of them land on an xor.
//
// The detectors do not depend on each other; what a detector's own search
// carried from one occurrence to the next (Flip's shrinking range, the
// pairing of Phoenix's branches) is kept as it was.
#include "scanner/engine/detect_anchored.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scanner/engine/detect.h"
#include "scanner/engine/detect_window.h"
#include "scanner/engine/match.h"

namespace qmx::scan {

using detail::BranchAt;
using detail::Pos;
using detail::WindowView;

namespace {

// Phoenix's branches, jns (79) and jge (7D), differ in bit 2 only.
bool IsJnsOrJge(uint8_t b) {
  return (b | 0x04) == 0x7D;
}

// Tests of single positions, made to turn away almost every position of
// random bytes: each is a condition without which the detector cannot fire
// from there, so a position that fails them all needs no further look.
bool IsPhoenixBranch(const WindowView& w, Pos b) {
  return IsJnsOrJge(w[b]) && w.Has(b + 1) && w[b + 1] >= 0x80;
}
// push cs with add cx at +10 (Flip), LOOP/LOOPNZ back 8 (Ontario-3), jnz
// with xor [reg] 7 bytes before (Necro), cs: 80 (Haifa), xor ax,si
// (Starship, whose loop must hold one).
bool IsRarePosition(const WindowView& w, Pos i) {
  const uint8_t b = w[i];
  return (b == 0x0E && w.Is(i + 10, 0x81)) ||
         (b == 0xF8 && w.Has(i - 1) && (w[i - 1] | 2) == 0xE2) ||
         (b == 0x75 && w.Is(i - 7, 0x31)) || w.Pair(i, 0x2E, 0x80) || w.Pair(i, 0x33, 0xC6);
}

// The detectors' state over one walk: which are still undecided, which have
// fired, and what Flip and Phoenix have counted so far.
class AnchoredWalk {
 public:
  AnchoredWalk(const WindowView& w, uint16_t wanted) : w_(w), wanted_(wanted) {}

  uint16_t wanted() const { return wanted_; }
  uint16_t fired() const { return fired_; }

  // A position that passed IsRarePosition.
  void AtRare(Pos i) {
    const uint8_t b = w_[i];
    if (b == 0x0E && Wants(detail::kFlipBit)) AtFlipCandidate(i);
    if (b == 0xF8 && Wants(detail::kOntario3Bit) && Ontario3At(i)) Fire(detail::kOntario3Bit);
    if (b == 0x75 && Wants(detail::kNecroBit) && NecroAt(i)) Fire(detail::kNecroBit);
    if (b == 0x2E && Wants(detail::kHaifaBit) && HaifaAround(i)) Fire(detail::kHaifaBit);
    if (b == 0x33 && Wants(detail::kStarshipBit)) StarshipAround(i);
  }

  // A position that passed IsPhoenixBranch. Phoenix needs two branches that
  // land on an xor; until it has seen them, no xchg ax,bp is looked at.
  void AtPhoenixBranch(Pos b) {
    if (phoenixBranches_ < 2 && Wants(detail::kPhoenixBit) && LandsOnXor(b)) ++phoenixBranches_;
  }

  // After the walk: the xchg ax,bp of a window with two such branches.
  void FinishPhoenix() {
    if (!Wants(detail::kPhoenixBit) || phoenixBranches_ < 2) return;
    const uint8_t* data = w_.bytes().data();
    for (Pos p = 0; p < w_.size(); ++p) {
      if (data[p] == 0x95 && PhoenixAt(p)) {
        Fire(detail::kPhoenixBit);
        return;
      }
    }
  }

 private:
  bool Wants(uint16_t bit) const { return (wanted_ & bit) != 0; }

  // A detector that fires decides the dispatch for every detector after it.
  void Fire(uint16_t bit) {
    fired_ |= bit;
    wanted_ &= static_cast<uint16_t>(bit - 1);
  }

  // Flip looks at the first (length - 13) bytes, and each push cs it turns
  // down takes one byte off the end of that range: the j-th push cs (from 0)
  // is looked at only below length - 13 - j. A push cs that cannot start the
  // shape is turned down whatever else, so only the candidates need to know
  // their j; the push cs before them are counted as the walk reaches them.
  void AtFlipCandidate(Pos q) {
    const uint8_t* data = w_.bytes().data();
    for (; pushCsCounted_ < q; ++pushCsCounted_)
      pushCsBefore_ += data[pushCsCounted_] == 0x0E ? 1 : 0;
    if (q >= w_.size() - 13 - pushCsBefore_) {
      wanted_ &= static_cast<uint16_t>(~detail::kFlipBit);  // so is every later one
    } else if (FlipAt(q)) {
      Fire(detail::kFlipBit);
    }
  }

  // push cs at p, add cx,imm at p+10, jmp short at p+14, and mov bx, pop ds,
  // mov cx and mov dl among the (up to) sixteen bytes after it.
  bool FlipAt(Pos p) const {
    if (!w_.Is(p + 10, 0x81) || !w_.Is(p + 11, 0xC1) || !w_.Is(p + 14, 0xEB)) return false;
    const Pos last = std::min<Pos>(p + 16, w_.size() - 1);
    bool movBx = false, popDs = false, movCx = false, movDl = false;
    for (Pos i = p + 1; i <= last; ++i) {
      const uint8_t b = w_[i];
      movBx |= b == 0xBB;
      popDs |= b == 0x1F;
      movCx |= b == 0xB9;
      movDl |= b == 0xB2;
    }
    return movBx && popDs && movCx && movDl;
  }

  // The displacement F8 at p of a LOOP/LOOPNZ, the pointer increment before
  // it, the body's operand on that pointer, mov cx and the key loads further
  // back.
  bool Ontario3At(Pos p) const {
    if (!w_.Is(p - 1, 0xE0) && !w_.Is(p - 1, 0xE2)) return false;
    int rm = 0;
    if (w_.Is(p - 2, 0x43)) {
      rm = 7;
    } else if (w_.Is(p - 2, 0x46)) {
      rm = 4;
    } else if (w_.Is(p - 2, 0x47)) {
      rm = 5;
    } else {
      return false;
    }
    if (p - 7 <= 0 || (w_[p - 5] & 7) != rm) return false;
    if (!w_.Is(p - 15, 0xB9) || !w_.Has(p - 18) || w_[p - 18] < 0xB0) return false;
    return (w_.Is(p - 9, 0xB0) && w_[p - 12] >= 0x80) || (w_.Is(p - 8, 0xB0) && w_[p - 11] >= 0x80);
  }

  // jnz at q closing "xor [reg],key; dec key", the key register repeated
  // further back and mov ax,imm 17 bytes before the jnz.
  bool NecroAt(Pos q) const {
    if (q < 17 || w_[q - 7] != 0x31) return false;
    const uint8_t m = w_[q - 6];
    if ((m & 0xC0) != 0) return false;
    const int key = (m >> 3) & 7;
    if (w_[q - 5] != 0x48 + key) return false;
    if ((w_[q - 8] & 7) != key || (w_[q - 13] & 7) != key) return false;
    return w_[q - 17] == 0xB8;
  }

  // Haifa's shape, cs: group-1 byte [reg],imm (2E 80 M I) followed by an inc
  // of a fixed register and a dec of a different one, at s, inside the loop
  // of some backward jnz: one at q with target t, 0 < t <= s <= q + 1. The
  // loop is at most 128 bytes long, so q lies in s-1..s+126.
  bool HaifaAround(Pos s) const {
    if (!w_.Pair(s, 0x2E, 0x80) || !w_.Has(s + 5)) return false;
    const uint8_t m = w_[s + 2];
    if ((m & 0xC0) != 0) return false;
    const int rm = m & 7;
    if (w_[s + 4] != 0x42 + rm) return false;
    const uint8_t y = w_[s + 5];
    if (y < 0x48 || y > 0x4F || y - 0x48 == rm) return false;
    const Pos last = std::min<Pos>(s + 126, w_.size() - 2);
    for (Pos q = std::max<Pos>(s - 1, 0); q <= last; ++q) {
      if (w_[q] != 0x75 || w_[q + 1] < 0x80) continue;
      const Pos target = BranchAt(w_, q).target;
      if (target > 0 && target <= s) return true;
    }
    return false;
  }

  // Starship's loop holds an xor ax,si at some x with t <= x <= q, and is at
  // most 256 bytes long: every jmp short that can close it lies in
  // x..x+254. Each jmp short is tried once, however many xors are near it.
  void StarshipAround(Pos x) {
    if (!w_.Pair(x, 0x33, 0xC6)) return;
    const uint8_t* data = w_.bytes().data();
    const Pos last = std::min<Pos>(x + 254, w_.size() - 1);
    for (Pos q = std::max(x, starshipTriedTo_); q <= last; ++q) {
      if (data[q] == 0xEB && StarshipAt(q)) {
        Fire(detail::kStarshipBit);
        return;
      }
    }
    starshipTriedTo_ = std::max(starshipTriedTo_, last + 1);
  }

  // jmp short at q back to a jcxz that leaves just past the jmp, over a body
  // that loads and stores through [bx+si] and xors with bl and si.
  bool StarshipAt(Pos q) const {
    if (!w_.Has(q + 1)) return false;
    const auto loop = BranchAt(w_, q);
    if (loop.displacement == 0) return false;
    const Pos t = loop.target;
    if (t <= 0 || !w_.Is(t, 0xE3) || !w_.Has(t + 1)) return false;
    if (t + 1 + static_cast<Pos>(w_[t + 1]) != q + 1) return false;

    bool load = false, store = false, xorBl = false, xorSi = false;
    Pos end = q + 2;
    for (Pos i = t; i < end; ++i) {
      // The first three peek at the next byte, which may lie past the loop.
      load |= w_.Pair(i, 0x8A, 0x00);
      store |= w_.Pair(i, 0x88, 0x00);
      xorBl |= w_.Pair(i, 0x32, 0xC3);
      if (w_[i] == 0x33 && i + 1 < end && w_[i + 1] == 0xC6) {
        xorSi = true;
        --end;  // xor ax,si shortens the walk of the loop by a byte
      }
    }
    return load && store && xorBl && xorSi;
  }

  // Phoenix's backward jns/jge at b lands on an xor (at its target or the
  // byte after) whose operand byte is in the window.
  bool LandsOnXor(Pos b) const { return XorAfterBranch(b) >= 0; }
  Pos XorAfterBranch(Pos b) const {
    const Pos t = BranchAt(w_, b).target;
    Pos xorAt = -1;
    if (IsXor(t)) {
      xorAt = t;
    } else if (w_.Has(t) && IsXor(t + 1)) {
      xorAt = t + 1;
    }
    return xorAt >= 0 && w_.Has(xorAt + 1) ? xorAt : -1;
  }
  bool IsXor(Pos i) const { return w_.Is(i, 0x33) || w_.Is(i, 0x31); }

  // xchg ax,bp at p, then among the next 64 bytes two backward jns/jge in a
  // row (of those that land on an xor) whose xors name the same register.
  bool PhoenixAt(Pos p) const {
    const Pos last = std::min<Pos>(p + 64, w_.size() - 1);
    bool pending = false;
    int pendingReg = 0;
    for (Pos b = p + 1; b <= last; ++b) {
      if (!IsPhoenixBranch(w_, b)) continue;
      const Pos xorAt = XorAfterBranch(b);
      if (xorAt < 0) continue;
      const int reg = (w_[xorAt + 1] >> 3) & 7;
      if (!pending) {
        pending = true;
        pendingReg = reg;
      } else if (reg == pendingReg) {
        return true;
      } else {
        pending = false;
      }
    }
    return false;
  }

  const WindowView& w_;
  uint16_t wanted_;
  uint16_t fired_ = 0;
  Pos pushCsCounted_ = 0;  // push cs counted in 0..pushCsCounted_-1
  Pos pushCsBefore_ = 0;
  Pos starshipTriedTo_ = 0;
  int phoenixBranches_ = 0;
};

// The blocks' tests are gathered for a chunk of blocks and only then handed
// to the detectors: a call inside the loop of vector compares would make the
// compiler load every constant again after it.
constexpr int kChunkBlocks = 32;
void HandOver(AnchoredWalk& walk, Pos start, Pos width, const uint32_t* rare,
              const uint32_t* branches, int count) {
  for (int k = 0; k < count; ++k) {
    const Pos at = start + k * width;
    for (uint32_t m = rare[k]; m != 0; m &= m - 1)
      walk.AtRare(at + __builtin_ctz(m));
    for (uint32_t m = branches[k]; m != 0; m &= m - 1)
      walk.AtPhoenixBranch(at + __builtin_ctz(m));
  }
}

// The blocks read seven bytes before and 25 past the block's width from
// their start; the positions outside them are tested one by one.
constexpr Pos kFirstBlock = 8;
constexpr Pos kReadPast = 26;

#ifdef __SSE2__
// The walk sixteen positions at a time from i while blocks fit; returns where
// it stopped.
Pos WalkSse2(const WindowView& w, AnchoredWalk& walk, Pos i) {
  const uint8_t* data = w.bytes().data();
  const auto at = [data](Pos k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
  };
  const auto eq = [](__m128i x, int v) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(v)));
  };
  uint32_t rare[kChunkBlocks], branches[kChunkBlocks];
  while (i + kReadPast <= w.size() && walk.wanted() != 0) {
    const Pos start = i;
    int count = 0;
    for (; count < kChunkBlocks && i + kReadPast <= w.size(); ++count, i += 16) {
      const __m128i x = at(i), before7 = at(i - 7), before1 = at(i - 1), after1 = at(i + 1),
                    after10 = at(i + 10);
      const __m128i candidates = _mm_or_si128(
          _mm_or_si128(
              _mm_and_si128(eq(x, 0x0E), eq(after10, 0x81)),
              _mm_and_si128(eq(x, 0xF8), eq(_mm_or_si128(before1, _mm_set1_epi8(2)), 0xE2))),
          _mm_or_si128(_mm_and_si128(eq(x, 0x75), eq(before7, 0x31)),
                       _mm_or_si128(_mm_and_si128(eq(x, 0x2E), eq(after1, 0x80)),
                                    _mm_and_si128(eq(x, 0x33), eq(after1, 0xC6)))));
      rare[count] = static_cast<uint32_t>(_mm_movemask_epi8(candidates));
      // A displacement of 80h-FFh has its top bit set.
      branches[count] =
          static_cast<uint32_t>(_mm_movemask_epi8(eq(_mm_or_si128(x, _mm_set1_epi8(4)), 0x7D)) &
                                _mm_movemask_epi8(after1));
    }
    HandOver(walk, start, 16, rare, branches, count);
  }
  return i;
}
#endif

#if defined(__x86_64__)
// The same tests as WalkSse2, 32 positions at a time.
__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* data, Pos k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k));
}
__attribute__((target("avx2"))) inline __m256i Eq32(__m256i x, int v) {
  return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(v)));
}
__attribute__((target("avx2"))) Pos WalkAvx2(const WindowView& w, AnchoredWalk& walk, Pos i) {
  const uint8_t* data = w.bytes().data();
  uint32_t rare[kChunkBlocks], branches[kChunkBlocks];
  while (i + 16 + kReadPast <= w.size() && walk.wanted() != 0) {
    const Pos start = i;
    int count = 0;
    for (; count < kChunkBlocks && i + 16 + kReadPast <= w.size(); ++count, i += 32) {
      const __m256i x = Load32(data, i), before7 = Load32(data, i - 7),
                    before1 = Load32(data, i - 1), after1 = Load32(data, i + 1),
                    after10 = Load32(data, i + 10);
      const __m256i candidates = _mm256_or_si256(
          _mm256_or_si256(
              _mm256_and_si256(Eq32(x, 0x0E), Eq32(after10, 0x81)),
              _mm256_and_si256(Eq32(x, 0xF8),
                               Eq32(_mm256_or_si256(before1, _mm256_set1_epi8(2)), 0xE2))),
          _mm256_or_si256(_mm256_and_si256(Eq32(x, 0x75), Eq32(before7, 0x31)),
                          _mm256_or_si256(_mm256_and_si256(Eq32(x, 0x2E), Eq32(after1, 0x80)),
                                          _mm256_and_si256(Eq32(x, 0x33), Eq32(after1, 0xC6)))));
      rare[count] = static_cast<uint32_t>(_mm256_movemask_epi8(candidates));
      branches[count] = static_cast<uint32_t>(
          _mm256_movemask_epi8(Eq32(_mm256_or_si256(x, _mm256_set1_epi8(4)), 0x7D)) &
          _mm256_movemask_epi8(after1));
    }
    HandOver(walk, start, 32, rare, branches, count);
  }
  return i;
}
#endif

}  // namespace

namespace detail {

// The walk takes the instructions the matcher uses (match.h): the same
// switch forces both in the tests, and a processor without AVX2 never
// reaches its code.
uint16_t RunAnchoredDetectors(std::span<const uint8_t> bytes, uint16_t wanted) {
  const WindowView w(bytes);
  AnchoredWalk walk(w, wanted & kAnchoredDetectors);
  const auto atPosition = [&w, &walk](Pos i) {
    if (IsRarePosition(w, i)) walk.AtRare(i);
    if (IsPhoenixBranch(w, i)) walk.AtPhoenixBranch(i);
  };
  const MatcherPath path = CurrentMatcherPath();
  Pos i = 0;
  if (path != MatcherPath::Scalar) {
    for (; i < std::min<Pos>(kFirstBlock, w.size()); ++i)
      atPosition(i);
#if defined(__x86_64__)
    if (path == MatcherPath::Avx2) i = WalkAvx2(w, walk, i);
#endif
#ifdef __SSE2__
    i = WalkSse2(w, walk, i);
#endif
  }
  for (; i < w.size() && walk.wanted() != 0; ++i)
    atPosition(i);
  walk.FinishPhoenix();
  return walk.fired();
}

}  // namespace detail

int DetectFlip(std::span<const uint8_t> w) {
  return detail::RunAnchoredDetectors(w, detail::kFlipBit) != 0 ? 1 : 0;
}
int DetectOntario3(std::span<const uint8_t> w) {
  return detail::RunAnchoredDetectors(w, detail::kOntario3Bit) != 0 ? 1 : 0;
}
int DetectNecro(std::span<const uint8_t> w) {
  return detail::RunAnchoredDetectors(w, detail::kNecroBit) != 0 ? 1 : 0;
}
int DetectStarship(std::span<const uint8_t> w) {
  return detail::RunAnchoredDetectors(w, detail::kStarshipBit) != 0 ? 1 : 0;
}
int DetectPhoenix(std::span<const uint8_t> w) {
  return detail::RunAnchoredDetectors(w, detail::kPhoenixBit) != 0 ? 1 : 0;
}
int DetectHaifa(std::span<const uint8_t> w) {
  return detail::RunAnchoredDetectors(w, detail::kHaifaBit) != 0 ? 1 : 0;
}

}  // namespace qmx::scan
