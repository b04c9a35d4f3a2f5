// Every special detector, on its own and through the dispatcher for both
// file types, on arbitrary windows. A read outside the window shows up as a
// heap overflow (the fuzzer's input buffer is exactly the window); the
// dispatcher must only ever report a detector that fires on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "scanner/engine/detect.h"

namespace {

using qmx::scan::DetectSpecial;

struct Detector {
  const char* name;
  int (*run)(std::span<const uint8_t>);
};

const Detector kDetectors[] = {
    {"Flip", qmx::scan::DetectFlip},          {"Maltese-Amoeba", qmx::scan::DetectMalteseAmoeba},
    {"Ontario-3", qmx::scan::DetectOntario3}, {"Necro", qmx::scan::DetectNecro},
    {"Tequila", qmx::scan::DetectTequila},    {"Involuntary", qmx::scan::DetectInvoluntary},
    {"Starship", qmx::scan::DetectStarship},  {"Phoenix", qmx::scan::DetectPhoenix},
    {"Haifa", qmx::scan::DetectHaifa},        {"PC Flu", qmx::scan::DetectPcFlu},
    {"VxPx-like", qmx::scan::DetectVxPx},     {"MtE-based", qmx::scan::DetectMte},
    {"Tremor", qmx::scan::DetectTremor},      {"SatanBug", qmx::scan::DetectSatanBug},
    {"DSME-based", qmx::scan::DetectDsme},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // window lengths are 16-bit
  std::span<const uint8_t> window(data, size);

  int fired[std::size(kDetectors)];
  bool any = false;
  for (size_t i = 0; i < std::size(kDetectors); ++i) {
    fired[i] = kDetectors[i].run(window);
    if (fired[i] != 0 && fired[i] != 1) __builtin_trap();
    any = any || fired[i] == 1;
  }

  for (bool exe : {false, true}) {
    std::string name;
    int hit = DetectSpecial(window, exe, name);
    if (hit == 0) continue;
    if (hit != 1 || !any) __builtin_trap();
    bool known = false;
    for (size_t i = 0; i < std::size(kDetectors); ++i) {
      if (name == kDetectors[i].name) {
        known = true;
        if (fired[i] != 1) __builtin_trap();
      }
    }
    if (!known) __builtin_trap();
  }
  return 0;
}
