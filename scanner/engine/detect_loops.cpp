// The engine's loop detectors: the bodies of detect_loops.h, searching for
// their branch opcodes with memchr (most windows hold few of them), and
// Tremor, which has three branch opcodes and looks at every byte instead.
#include "scanner/engine/detect_loops.h"

#include <algorithm>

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
int DetectStarship(std::span<const uint8_t> w) {
  return detail::Starship<MemchrFinder>(w);
}
int DetectPhoenix(std::span<const uint8_t> w) {
  return detail::Phoenix<MemchrFinder>(w);
}
int DetectHaifa(std::span<const uint8_t> w) {
  return detail::Haifa<MemchrFinder>(w);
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

// Tremor: within the first 512 bytes, a JNZ/JA/LOOP back at most 16 bytes to
// "sub/xor [si|di],bx|dx", with the pointer stepped by two and (unless the
// branch is LOOP) a counter change in the body.
int DetectTremor(std::span<const uint8_t> bytes) {
  WindowView w(bytes);
  if (w.size() < 16) return 0;
  Pos limit = std::min<Pos>(w.size(), detail::kLoopSearchBytes);
  for (Pos q = 0; q < limit; ++q) {
    uint8_t op = w[q];
    if (op != 0x75 && op != 0x77 && op != 0xE2) continue;
    if (!w.Has(q + 1) || w[q + 1] < 0xF0) continue;
    auto loop = BranchAt(w, q);
    if (loop.target <= 0) continue;
    Pos start = loop.target;
    if (IsSegmentPrefix(w[start])) ++start;
    if (!w.Has(start + 1)) continue;

    bool pointerSi;
    uint8_t opcode = w[start];
    uint8_t modrm = w[start + 1];
    if (opcode != 0x29 && opcode != 0x31) continue;
    if (modrm == 0x1C || modrm == 0x14) {
      pointerSi = true;
    } else if (modrm == 0x1D || modrm == 0x15) {
      pointerSi = false;
    } else {
      continue;
    }
    Pos i = start + 2;
    Pos end = q + 2;
    if (end - i < 3) continue;

    int counterChanges = 0, incSi = 0, incDi = 0, subSi = 0, subDi = 0;
    while (i < end) {
      uint8_t b = w[i];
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
        bool stepped = pointerSi ? (incSi >= 2 || subSi > 0) : (incDi >= 2 || subDi > 0);
        if (stepped && (op == 0xE2 || counterChanges > 0)) return 1;
        ++i;
      }
    }
  }
  return 0;
}

}  // namespace qmx::scan
