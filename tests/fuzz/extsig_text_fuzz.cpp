// A whole external signature file from arbitrary bytes: the line splitter
// and the name / kind / signature cycle.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanner/engine/extsig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const auto& line : qmx::scan::SplitSignatureFileLines(text)) {
    // A read holds at most 253 characters with its line feed.
    if (line.size() > 252 || line.find('\n') != std::string_view::npos) __builtin_trap();
  }

  auto load = qmx::scan::ParseExternalSignatureText(text);
  if (load.errors < 0) __builtin_trap();
  if (load.records.size() > static_cast<size_t>(qmx::scan::kExternalSignatureLimit)) {
    __builtin_trap();
  }
  for (const auto& r : load.records) {
    if (r.kind != 1 && r.kind != 2 && r.kind != 4 && r.kind != 6) __builtin_trap();
    // Comment and blank lines never become names.
    if (r.name[15] != '\0' || r.name[0] == ';' || r.name[0] == ' ') {
      __builtin_trap();
    }
    if (r.length < 5 || r.length > 16 || (r.wildcardMask & 0x8001) ||
        (r.wildcardMask >> r.length)) {
      __builtin_trap();
    }
  }
  return 0;
}
