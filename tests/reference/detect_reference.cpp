// The reference detectors: the engine's detector bodies, each anchor byte
// found by a plain byte loop.
#include "tests/reference/reference.h"

#include <algorithm>

#include "scanner/engine/detect.h"
#include "scanner/engine/detect_layouts.h"
#include "scanner/engine/detect_loops.h"
#include "scanner/engine/detect_window.h"

namespace qmx::scan::reference {

int DetectFlip(std::span<const uint8_t> w) {
  return detail::Flip<ByteLoopFinder>(w);
}
int DetectMalteseAmoeba(std::span<const uint8_t> w) {
  return detail::MalteseAmoeba<ByteLoopFinder>(w);
}
int DetectOntario3(std::span<const uint8_t> w) {
  return detail::Ontario3<ByteLoopFinder>(w);
}
int DetectNecro(std::span<const uint8_t> w) {
  return detail::Necro<ByteLoopFinder>(w);
}
int DetectTequila(std::span<const uint8_t> w) {
  return detail::Tequila<ByteLoopFinder>(w);
}
int DetectInvoluntary(std::span<const uint8_t> w) {
  return detail::Involuntary<ByteLoopFinder>(w);
}
int DetectStarship(std::span<const uint8_t> w) {
  return detail::Starship<ByteLoopFinder>(w);
}
int DetectPhoenix(std::span<const uint8_t> w) {
  return detail::Phoenix<ByteLoopFinder>(w);
}
int DetectHaifa(std::span<const uint8_t> w) {
  return detail::Haifa<ByteLoopFinder>(w);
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
