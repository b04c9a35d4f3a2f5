// The file list's lines from host names: any bytes a host file name may hold
// (UTF-8 or not, control characters, names far longer than DOS allows). A
// line never carries a byte that moves the cursor or rings, and keeps the
// form of its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "repair/picker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);
  for (const bool directory : {false, true}) {
    const std::string line =
        qmx::repair::PickerLine(name, static_cast<uint32_t>(size * 977), directory);
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) std::abort();
    }
    if (directory && (line.size() < 20 || line.compare(line.size() - 5, 5, "<DIR>") != 0))
      std::abort();
    if (!directory && line.size() < 23) std::abort();
  }
  return 0;
}
