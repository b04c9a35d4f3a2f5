// The memory scan over any memory image, with a pattern of the input's own
// planted somewhere in it. Whatever the memory holds, a finding lies inside
// the scanned range and inside the megabyte, its bytes are the pattern that
// named it, a planted pattern that lies wholly in the range is found (there
// or before it: the blocks overlap so that no place between two is missed),
// the blocks are offered in order and inside the range, and a second scan
// finds exactly what the first did.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "pc/memory.h"
#include "scanner/engine/memscan.h"
#include "scanner/engine/sigdb.h"

namespace {

using namespace qmx::scan;

// Stops the run, saying which property failed.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property failed at line %d of %s\n", line, __FILE__);
  std::abort();
}

const SignatureDatabase& BuiltIn() {
  static const SignatureDatabase db = [] {
    auto d = SignatureDatabase::BuiltIn();
    d.Init();
    return d;
  }();
  return db;
}

MemoryFinding Scan(const qmx::pc::Memory& memory, const SignatureDatabase& db, MemoryRange range) {
  uint32_t next = range.first;
  return ScanMemoryRange(memory, db, range, std::nullopt, [&](const MemoryBlock& block) {
    // Each block starts where the step says, and none reaches past the range.
    Require(block.segment == next && block.segment < range.limit);
    Require(qmx::pc::Memory::Linear(block.segment, 0) + block.length <=
            static_cast<uint32_t>(range.limit) * 16);
    next += 0x7FF;
    return true;
  });
}

}  // namespace

// Input: a flags byte (bit 0: upper memory instead of base memory; bit 1:
// the built-in signatures instead of the planted pattern's own record; bit 2:
// plant it across the start of a block), the 16 pattern bytes, where to plant
// them (three bytes, a linear address; with bit 2, which block and how far
// before its start), then the memory image from address 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 20) return 0;
  const bool upper = data[0] & 1;
  const bool builtIn = data[0] & 2;
  std::array<uint8_t, 16> pattern{};
  std::copy_n(data + 1, 16, pattern.begin());
  qmx::pc::Memory memory;
  memory.Load(std::span<const uint8_t>(data + 20, size - 20));
  const MemoryRange range = upper ? kUpperMemory : BaseMemory(memory);
  uint32_t plantAt = (data[17] | data[18] << 8 | uint32_t(data[19]) << 16) % 0x100000;
  if (data[0] & 4) {
    // Across where one block ends and the next begins, the likeliest miss.
    const std::vector<MemoryBlock> blocks = MemoryBlocks(range.first, range.limit);
    const MemoryBlock& next = blocks[1 + data[18] % (blocks.size() - 1)];
    plantAt = qmx::pc::Memory::Linear(next.segment, 0) - 1 - data[17] % 15;
  }
  for (uint32_t i = 0; i < 16 && plantAt + i < qmx::pc::Memory::kSize; ++i)
    memory.WriteByte(plantAt + i, pattern[i]);
  if (BaseMemory(memory).limit != range.limit) return 0;  // the plant moved the memory's end

  SignatureDatabase own({MakeSignatureRecord("PLANTED", sigkind::Boot | sigkind::Com, pattern)},
                        {});
  own.Init();
  const SignatureDatabase& db = builtIn ? BuiltIn() : own;
  const uint32_t from = static_cast<uint32_t>(range.first) * 16;
  const uint32_t to = static_cast<uint32_t>(range.limit) * 16;

  const MemoryFinding first = Scan(memory, db, range);
  const MemoryFinding again = Scan(memory, db, range);
  Require(first.found == again.found && first.name == again.name && first.address == again.address);
  Require(first.found || first.name.empty());
  if (first.found) Require(first.address >= from && first.address < to && !first.name.empty());
  if (builtIn) return 0;

  const bool planted = plantAt >= from && plantAt + 16 <= to;
  Require(!planted || (first.found && first.address <= plantAt));
  if (first.found) {
    Require(first.address + 16 <= to);
    const auto found = memory.Block(first.address, 16);
    Require(std::equal(found.begin(), found.end(), pattern.begin()));
  }
  return 0;
}
