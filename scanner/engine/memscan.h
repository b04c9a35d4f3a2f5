// The memory scan: conventional memory, and on request upper memory, read in
// place in overlapping 32 KB blocks and matched against every fixed pattern
// and the user's signatures. What is shown while it runs, and whether it
// stops, is the caller's (scanner/app/memcheck.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/memory.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// One pass's blocks: start segments first, first + 7FFh, ... below `limit`,
// each 32768 bytes or cut at the limit.
struct MemoryBlock {
  uint16_t segment;
  uint32_t length;
};
std::vector<MemoryBlock> MemoryBlocks(uint16_t first, uint16_t limit);

// A stretch of memory by segments, `limit` excluded.
struct MemoryRange {
  uint16_t first;
  uint16_t limit;
};
// Base memory: up to 512 KB or 640 KB, as the BIOS data area gives its size.
MemoryRange BaseMemory(const pc::Memory& memory);
// Upper memory: from the video buffer to the system ROM.
inline constexpr MemoryRange kUpperMemory{0xA000, 0xF000};

struct MemoryFinding {
  bool found = false;
  std::string name;      // the virus found
  uint32_t address = 0;  // the linear address where its signature begins
};

// Scans the range block by block. `beforeBlock` is told of each block before
// it is read and stops the pass by giving false. A match that lies in the
// scanner's own fixed-pattern table (when `ownTable` says where it is) is the
// scanner's data, not a virus.
[[nodiscard]] MemoryFinding ScanMemoryRange(
    const pc::Memory& memory, const SignatureDatabase& db, MemoryRange range,
    std::optional<uint32_t> ownTable, const std::function<bool(const MemoryBlock&)>& beforeBlock);

}  // namespace qmx::scan
