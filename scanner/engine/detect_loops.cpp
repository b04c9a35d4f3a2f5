// The engine's loop detectors: the bodies of detect_loops.h, searching for
// their branch opcodes with memchr (most windows hold few of them), and
// Tremor, which has three branch opcodes and tests sixteen bytes at a time.
#include "scanner/engine/detect_loops.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scanner/engine/detect.h"
#include "scanner/engine/detect_window.h"

namespace qmx::scan {

using detail::BranchAt;
using detail::IsSegmentPrefix;
using detail::MemchrFinder;
using detail::Pos;
using detail::WindowView;

int DetectInvoluntary(std::span<const uint8_t> w) {
  return detail::Involuntary<MemchrFinder>(w);
}
int DetectMalteseAmoeba(std::span<const uint8_t> w) {
  return detail::MalteseAmoeba<MemchrFinder>(w);
}
int DetectVxPx(std::span<const uint8_t> w) {
  return detail::VxPx<MemchrFinder>(w);
}
int DetectMte(std::span<const uint8_t> w) {
  return detail::Mte<MemchrFinder>(w);
}
int DetectDsme(std::span<const uint8_t> w) {
  return detail::Dsme<MemchrFinder>(w);
}

namespace detail {

// Tremor's loop closed by the branch at q: "sub/xor [si|di],bx|dx" at the
// branch target, the pointer stepped by two and (unless the branch is LOOP)
// a counter change in the body.
bool TremorLoopAt(const WindowView& w, Pos q) {
  const uint8_t op = w[q];
  auto loop = BranchAt(w, q);
  if (loop.target <= 0) return false;
  Pos start = loop.target;
  if (IsSegmentPrefix(w[start])) ++start;
  if (!w.Has(start + 1)) return false;
  const uint8_t opcode = w[start];
  const uint8_t modrm = w[start + 1];
  if (opcode != 0x29 && opcode != 0x31) return false;
  bool pointerSi;
  if (modrm == 0x1C || modrm == 0x14) {
    pointerSi = true;
  } else if (modrm == 0x1D || modrm == 0x15) {
    pointerSi = false;
  } else {
    return false;
  }
  Pos i = start + 2;
  const Pos end = q + 2;
  if (end - i < 3) return false;
  int counterChanges = 0, incSi = 0, incDi = 0, subSi = 0, subDi = 0;
  while (i < end) {
    const uint8_t b = w[i];
    if (b == 0x49 || b == 0x4D || b == 0x41 || b == 0x45) {
      ++counterChanges;
      ++i;
    } else if (b == 0x46) {
      ++incSi;
      ++i;
    } else if (b == 0x47) {
      ++incDi;
      ++i;
    } else if (b == 0x83 && i + 2 < end && w[i + 2] == 0xFE &&
               (w[i + 1] == 0xEE || w[i + 1] == 0xEF)) {
      (w[i + 1] == 0xEE ? subSi : subDi) += 1;
      i += 3;
    } else {
      const bool stepped = pointerSi ? (incSi >= 2 || subSi > 0) : (incDi >= 2 || subDi > 0);
      if (stepped && (op == 0xE2 || counterChanges > 0)) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace detail

namespace {

// Tremor's branches are JNZ, JA or LOOP with a backward displacement of at
// most 16 bytes (F0h-FFh): three opcodes, so memchr does not serve. Random
// bytes hold such a pair about once in 1,400 bytes; sixteen positions are
// tested at a time and only those go to the loop check. The answer does not
// depend on the order the branches are looked at.
bool TremorBranchesFrom(const WindowView& w, Pos& q, Pos limit) {
#ifdef __SSE2__
  const uint8_t* p = w.bytes().data();
  const __m128i jnz = _mm_set1_epi8(0x75), ja = _mm_set1_epi8(0x77);
  const __m128i loopOp = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i back = _mm_set1_epi8(static_cast<char>(0xF0));
  // The displacement of the sixteenth position is read too: it must lie in
  // the window.
  for (; q + 16 <= limit && q + 17 <= w.size(); q += 16) {
    const __m128i ops = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const __m128i disp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q + 1));
    const __m128i isOp =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(ops, jnz), _mm_cmpeq_epi8(ops, ja)),
                     _mm_cmpeq_epi8(ops, loopOp));
    const __m128i isBack = _mm_cmpeq_epi8(_mm_max_epu8(disp, back), disp);
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(isOp, isBack)));
         mask != 0; mask &= mask - 1) {
      if (detail::TremorLoopAt(w, q + static_cast<Pos>(__builtin_ctz(mask)))) return true;
    }
  }
#else
  (void)w;
  (void)limit;
#endif
  return false;
}

}  // namespace

// Tremor: within the first 512 bytes, a JNZ/JA/LOOP back at most 16 bytes
// closing the loop TremorLoopAt looks for.
int DetectTremor(std::span<const uint8_t> bytes) {
  WindowView w(bytes);
  if (w.size() < 16) return 0;
  const Pos limit = std::min<Pos>(w.size(), detail::kLoopSearchBytes);
  Pos q = 0;
  if (TremorBranchesFrom(w, q, limit)) return 1;
  for (; q < limit; ++q) {
    if (detail::IsTremorBranch(w, q) && detail::TremorLoopAt(w, q)) return 1;
  }
  return 0;
}

}  // namespace qmx::scan
