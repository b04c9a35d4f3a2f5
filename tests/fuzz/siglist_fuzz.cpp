// A signature list from arbitrary bytes: the reader of its three line forms
// (records, Name=hex, .ndb) and the choice of records on top of a small
// table, then the records in the matcher.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scanner/engine/match.h"
#include "scanner/engine/siglist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qmx::scan;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The same 16 bytes feed both prior records: the fixed one takes all 16, the masked one only the
  // first 12, with a wildcard mask of 0.
  const uint8_t prior[16] = {0xB4, 0x40, 0xB9, 0x33, 0x01, 0xBA, 0x00, 0x01,
                             0xCD, 0x21, 0xEB, 0xFE, 0x12, 0x34, 0x56, 0x78};
  SignatureDatabase db(
      {MakeSignatureRecord("Prior", 6, prior)},
      {MakeMaskedSignatureRecord("PriorMasked", 6, std::span<const uint8_t>(prior, 12), 0)});
  // The list is offered as one file named fuzz.lst, so every malformed line and refusal must name
  // that file.
  const SignatureListChoice choice = ChooseSignatureListRecords({{"fuzz.lst", text}}, db);

  if (choice.files.size() != 1) __builtin_trap();
  const SignatureListCounts& counts = choice.files[0];
  // Refused() has to equal the malformed lines plus the refused records, keeping the counts and
  // the chosen lists in step.
  if (counts.fixed != static_cast<int>(choice.fixed.size()) ||
      counts.masked != static_cast<int>(choice.masked.size()) ||
      counts.malformed != static_cast<int>(choice.malformed.size()) ||
      counts.Refused() != static_cast<int>(choice.malformed.size() + choice.refused.size())) {
    __builtin_trap();
  }
  for (const auto& line : choice.malformed) {
    if (line.rfind("fuzz.lst:", 0) != 0) __builtin_trap();
  }
  for (const auto& r : choice.refused) {
    if (r.file != "fuzz.lst" || r.line < 1) __builtin_trap();
  }
  for (const auto& r : choice.fixed) {
    // Kinds run from 1 to 7, and byte 15 of the name must stay zero.
    if (r.kind == 0 || r.kind > 7 || r.name[15] != '\0') __builtin_trap();
  }
  // Masked patterns are 10 to 16 bytes long; bit 0 of the mask must be clear, and no mask bit may
  // lie at or past the length.
  for (const auto& r : choice.masked) {
    if (r.length < 10 || r.length > 16 || (r.wildcardMask & 1) || (r.wildcardMask >> r.length))
      __builtin_trap();
  }
  (void)SignatureListSummary(counts);

  // Every chosen record is found where it was planted.
  if (db.AppendList(choice.fixed, choice.masked) != 0) __builtin_trap();
  db.Init();
  for (const auto& r : choice.fixed) {
    uint8_t window[64] = {};
    // Each pattern byte passes through Scramble and is planted at offset 20, leaving zeros on both
    // sides of it.
    for (size_t k = 0; k < 16; ++k)
      window[20 + k] = Scramble(r.pattern[k]);
    std::string name;
    if (!MatchSignatures(db, window, name, ScanKind::Any)) __builtin_trap();
  }
  for (const auto& r : choice.masked) {
    uint8_t window[64] = {};
    for (size_t k = 0; k < r.length; ++k)
      window[20 + k] = Scramble(r.pattern[k]);
    std::string name;
    if (!MatchSignatures(db, window, name, ScanKind::Any)) __builtin_trap();
    // Masked records must also be found by the memory matcher.
    if (!MatchMemorySignatures(db, window, name, ScanKind::Memory)) __builtin_trap();
  }
  return 0;
}
