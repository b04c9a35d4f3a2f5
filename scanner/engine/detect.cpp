// Dispatcher of the special detectors, and the heuristic entry-point check.
#include "scanner/engine/detect.h"

#include <algorithm>
#include <array>

#include "layout/bytes.h"
#include "scanner/engine/detect_anchored.h"
#include "scanner/engine/detect_window.h"

namespace qmx::scan {

namespace {

enum class Gate { None, MinLength14, MinLength19, ExeOnly, NotExe };

struct Detector {
  const char* name;
  Gate gate;
};

// The order decides which name is reported when two detectors would fire;
// the functions are the DetectorSet entries at the same index.
constexpr std::array<Detector, 15> kDetectors = {{
    {"Flip", Gate::MinLength14},
    {"Maltese-Amoeba", Gate::None},
    {"Ontario-3", Gate::None},
    {"Necro", Gate::MinLength19},
    {"Tequila", Gate::ExeOnly},
    {"Involuntary", Gate::ExeOnly},
    {"Starship", Gate::None},
    {"Phoenix", Gate::None},
    {"Haifa", Gate::None},
    {"PC Flu", Gate::None},
    {"VxPx-like", Gate::NotExe},
    {"MtE-based", Gate::None},
    {"Tremor", Gate::None},
    {"SatanBug", Gate::None},
    {"DSME-based", Gate::None},
}};

constexpr detail::DetectorSet kDetectorFunctions = {
    DetectFlip,        DetectMalteseAmoeba, DetectOntario3, DetectNecro,    DetectTequila,
    DetectInvoluntary, DetectStarship,      DetectPhoenix,  DetectHaifa,    DetectPcFlu,
    DetectVxPx,        DetectMte,           DetectTremor,   DetectSatanBug, DetectDsme};

// Entry code that saves the registers, sets DS to CS and loads a far pointer
// kept at offsets 22h/24h of its own segment. Windows that start with it are
// left alone by every detector.
constexpr std::array<uint8_t, 16> kExcludedEntry = {0x50, 0x53, 0x51, 0x52, 0x1E, 0x06, 0x0E, 0x1F,
                                                    0x8B, 0x1E, 0x24, 0x00, 0x8E, 0x06, 0x22, 0x00};

}  // namespace

size_t SpecialDetectorCount() {
  return kDetectors.size();
}

namespace {

bool GateMet(Gate gate, size_t length, bool exeFile) {
  switch (gate) {
    case Gate::None:
      return true;
    case Gate::MinLength14:
      return length >= 14;
    case Gate::MinLength19:
      return length >= 19;
    case Gate::ExeOnly:
      return exeFile;
    case Gate::NotExe:
      return !exeFile;
  }
  return false;
}

// Two harmless entry stubs that get their own address with a call, compared
// at offset 3: where a COM file's code starts when its window begins at the
// displacement of its first jump.
constexpr std::array<uint8_t, 16> kHarmlessStubA = {0xE8, 0x00, 0x00, 0x5B, 0x50, 0x8C, 0xC0, 0x05,
                                                    0x10, 0x00, 0x8B, 0x0E, 0x1E, 0x01, 0x03, 0xC8};
constexpr std::array<uint8_t, 16> kHarmlessStubB = {0xFC, 0xE8, 0x00, 0x00, 0x58, 0x2D, 0x0A, 0x00,
                                                    0xB1, 0x04, 0xD3, 0xE8, 0x8C, 0xC9, 0x03, 0xC8};

bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

namespace detail {

int RunDetectors(std::span<const uint8_t> window, bool exeFile, std::string& name,
                 const DetectorSet& set, const SharedWalk* walk) {
  if (window.size() < 10) return 0;
  if (StartsWith(window, kExcludedEntry)) return 0;
  uint16_t decided = 0, fired = 0;
  if (walk != nullptr) {
    for (size_t i = 0; i < kDetectors.size(); ++i) {
      if (GateMet(kDetectors[i].gate, window.size(), exeFile))
        decided |= static_cast<uint16_t>(1u << i);
    }
    decided &= walk->detectors;
    fired = walk->run(window, decided);
  }
  for (size_t i = 0; i < kDetectors.size(); ++i) {
    if (!GateMet(kDetectors[i].gate, window.size(), exeFile)) continue;
    const bool fires = (decided >> i) & 1u ? ((fired >> i) & 1u) != 0 : set[i](window) == 1;
    if (fires) {
      name = kDetectors[i].name;
      return 1;
    }
  }
  return 0;
}

}  // namespace detail

int DetectSpecial(std::span<const uint8_t> window, bool exeFile, std::string& name) {
  static constexpr detail::SharedWalk kAnchored = {detail::kAnchoredDetectors,
                                                   detail::RunAnchoredDetectors};
  return detail::RunDetectors(window, exeFile, name, kDetectorFunctions, &kAnchored);
}

int HeuristicCheck(std::string_view /*fileName*/, std::span<const uint8_t> window) {
  const size_t n = window.size();
  if (n >= 19) {
    auto atEntry = window.subspan(3);
    if (StartsWith(atEntry, kHarmlessStubA) || StartsWith(atEntry, kHarmlessStubB)) return 0;
  }
  if (n < 16) return 0;
  for (size_t p = 0; p < 16; ++p) {
    if (window[p] != 0xE8 || p + 2 >= n) continue;
    size_t disp = layout::ReadLe16(window, p + 1);
    if (disp >= n) continue;
    if (disp == 0) return 1;  // call to the next instruction
    size_t target = p + 3 + disp;
    if (target >= n) continue;
    uint8_t b = window[target];
    // A call to a pop of a word register; pop dx is too common in ordinary
    // code to count, and it ends the search all the same.
    if (b >= 0x58 && b <= 0x5F) return b == 0x5A ? 0 : 1;
  }
  return 0;
}

}  // namespace qmx::scan
