// The memory scan as the scanner shows it: the header of each pass, the
// progress bar on a screen, the warning and the key wait on a finding;
// ESC or Ctrl-Break stop it when the user may stop.
#pragma once

#include <optional>
#include <string>

#include "pc/machine.h"
#include "scanner/engine/memscan.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// Progress of the two passes, kept for the whole run.
struct MemoryScanProgress {
  int counter[2] = {1, 1};
  int full[2] = {0, 0};
};

struct MemoryScanContext {
  pc::Machine& pc;
  const SignatureDatabase& db;
  MemoryScanProgress& progress;
  bool beep = true;
  bool allowBreak = true;
  bool umbScan = false;
  // Linear address of the fixed-pattern table when it lies in the scanned
  // memory (matches there are the scanner's own data); none on this host.
  std::optional<uint32_t> fixedTableAddress;
  // What was found: the virus and where ("memory" or "upper memory").
  std::string foundName = {};
  std::string foundWhere = {};
  uint32_t foundAddress = 0;  // the linear address of its signature
};

// True when a virus was found (after the warning and a key); false when
// nothing was found, the user stopped it, or there is no memory image to scan.
[[nodiscard]] bool ScanMemory(MemoryScanContext& context);

}  // namespace qmx::scan
