// The heuristic entry check on arbitrary windows: it must stay inside the
// window and answer 0 or 1.
#include <cstddef>
#include <cstdint>
#include <span>

#include "scanner/engine/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // window lengths are 16-bit
  int r = qmx::scan::HeuristicCheck("FUZZ.COM", std::span<const uint8_t>(data, size));
  if (r != 0 && r != 1) __builtin_trap();
  return 0;
}
