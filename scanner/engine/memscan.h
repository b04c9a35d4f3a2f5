// The memory scan: conventional memory, and on request upper memory, read in
// place in overlapping 32 KB blocks and matched against every fixed pattern
// and the user's signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pc/machine.h"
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
};

// One pass's blocks: start segments 0, 7FFh, FFEh, ... below `limit`, each
// 32768 bytes or cut at the limit. Exposed for tests.
struct MemoryBlock {
  uint16_t segment;
  uint32_t length;
};
std::vector<MemoryBlock> MemoryBlocks(uint16_t first, uint16_t limit);

// -1 when a virus was found (after the warning and a key), else 0 (nothing
// found, the user stopped it, or there is no memory image to scan).
int ScanMemory(MemoryScanContext& context);

}  // namespace qmx::scan
