// Kind and signature lines of the external signature file, from arbitrary
// text. A parsed signature must be a record the matcher can use as is; a
// rejected one must leave the record untouched.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanner/engine/extsig.h"

namespace {

using qmx::scan::kSignatureKey;
using qmx::scan::MaskedSignatureRecord;

void CheckRecord(const MaskedSignatureRecord& r) {
  if (r.length < 5 || r.length > 16) __builtin_trap();
  if (r.wildcardMask & 0x8001) __builtin_trap();  // never the anchor, never the 16th byte
  if (r.wildcardMask >> r.length) __builtin_trap();
  for (size_t k = 0; k < r.pattern.size(); ++k) {
    bool wildcard = k < r.length && ((r.wildcardMask >> k) & 1);
    if (wildcard && r.pattern[k] != kSignatureKey) __builtin_trap();
    if (k >= r.length && r.pattern[k] != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);

  if (auto kind = qmx::scan::ParseSignatureKind(line)) {
    if (*kind != 1 && *kind != 2 && *kind != 4 && *kind != 6) __builtin_trap();
  }

  MaskedSignatureRecord record{};
  record.pattern.fill(0x5A);
  record.length = 3;
  record.wildcardMask = 0x8001;
  const MaskedSignatureRecord before = record;
  if (qmx::scan::ParseSignatureLine(line, record)) {
    CheckRecord(record);
  } else if (record.pattern != before.pattern || record.length != before.length ||
             record.wildcardMask != before.wildcardMask) {
    __builtin_trap();
  }
  return 0;
}
