/*
 * Splits a segment range into overlapping blocks and scans each in order with
 * MatchMemorySignatures, stopping at the first match outside the scanner's own table. The callback
 * may end the pass before any block is read; the finding then carries only what was found so far.
 */
#include "scanner/engine/memscan.h"

#include "scanner/engine/match.h"

namespace qmx::scan {
namespace {

constexpr uint32_t kBlock = 32768;
// 7FFh paragraphs is 32752 bytes, 16 short of kBlock.
constexpr uint16_t kBlockStep = 0x7FF;  // paragraphs: consecutive blocks overlap by 16 bytes
constexpr uint32_t kTableSpan =
    33573;  // from the table's first byte to 15 bytes into its last record

}  // namespace

std::vector<MemoryBlock> MemoryBlocks(uint16_t first, uint16_t limit) {
  std::vector<MemoryBlock> blocks;
  for (uint32_t s = first; s < limit; s += kBlockStep) {
    // Bytes left before the limit; for example, a block at 9FF0h with limit A000h has room 256 and
    // is cut to 256 bytes.
    const uint32_t room = (static_cast<uint32_t>(limit) - s) * 16;
    blocks.push_back({static_cast<uint16_t>(s), room < kBlock ? room : kBlock});
  }
  return blocks;
}

MemoryRange BaseMemory(const pc::Memory& memory) {
  // Segment 8000h is 512 KB and A000h is 640 KB.
  return {0x0000, static_cast<uint16_t>(memory.BaseMemoryKb() <= 512 ? 0x8000 : 0xA000)};
}

MemoryFinding ScanMemoryRange(const pc::Memory& memory, const SignatureDatabase& db,
                              MemoryRange range, std::optional<uint32_t> ownTable,
                              const std::function<bool(const MemoryBlock&)>& beforeBlock) {
  MemoryFinding finding;
  for (const MemoryBlock& block : MemoryBlocks(range.first, range.limit)) {
    if (beforeBlock && !beforeBlock(block)) break;
    const uint32_t start = pc::Memory::Linear(block.segment, 0);
    size_t at = 0;
    if (!MatchMemorySignatures(db, memory.Block(start, block.length), finding.name,
                               ScanKind::Memory, at))
      continue;
    if (ownTable) {
      const int64_t t0 = *ownTable, b = start;
      // Skips a block that ends past the table's first byte and starts less than 805 bytes into
      // it.
      if (t0 - kBlock < b && b < t0 + kTableSpan - kBlock) continue;  // the scanner's own table
    }
    finding.found = true;
    finding.address = start + static_cast<uint32_t>(at);
    return finding;
  }
  // A match inside the table may have written a name.
  finding.name.clear();
  return finding;
}

}  // namespace qmx::scan
