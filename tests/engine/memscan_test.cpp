// The memory scan's passes as steps with results: the blocks, a match and
// its name, the caller's stop, the scanner's own table.
#include "scanner/engine/memscan.h"

#include <gtest/gtest.h>

#include <vector>

#include "layout/bytes.h"
#include "support/bios_fixtures.h"
#include "support/scan_fixtures.h"

namespace qmx::scan {
namespace {

using test::Db;

pc::Memory MemoryWith(uint16_t kb, uint32_t virusAt) {
  std::vector<uint8_t> m(pc::Memory::kSize, 0);
  layout::WriteLe16(m, 0x413, kb);
  test::Plant(m, virusAt, test::kEicar16);
  pc::Memory memory;
  memory.Load(m);
  return memory;
}

TEST(MemoryBlocksTest, OverlappingBlocksCutAtTheLimit) {
  struct Case {
    uint16_t first, limit;
    size_t count;
    uint32_t lastLength;
  };
  for (const Case& c : {Case{0x0000, 0xA000, 21, 320}, Case{0x0000, 0x8000, 17, 256},
                        Case{0xA000, 0xF000, 11, 160}}) {
    SCOPED_TRACE(c.limit);
    const auto blocks = MemoryBlocks(c.first, c.limit);
    ASSERT_EQ(blocks.size(), c.count);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].segment, c.first + 0x7FF * i);
      EXPECT_EQ(blocks[i].length, i + 1 < blocks.size() ? 32768u : c.lastLength);
    }
    EXPECT_EQ(blocks.back().segment * 16u + blocks.back().length, c.limit * 16u);
  }
}

TEST(MemoryRangeTest, BaseMemoryFollowsTheBiosDataArea) {
  EXPECT_EQ(BaseMemory(MemoryWith(640, 0x40000)).limit, 0xA000);
  EXPECT_EQ(BaseMemory(MemoryWith(512, 0x40000)).limit, 0x8000);
}

TEST(MemoryRangeTest, AFindingItsNameAndTheCallersStop) {
  const pc::Memory memory = MemoryWith(640, 0x12345);
  int blocks = 0;
  const auto count = [&](const MemoryBlock&) { return ++blocks > 0; };
  MemoryFinding found = ScanMemoryRange(memory, Db(), BaseMemory(memory), std::nullopt, count);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.name, "EICAR-Test  ");  // names are kept at their 12 characters
  EXPECT_EQ(blocks, 3);                   // 12345h lies in the third block (from 0FFE0h)
  // Stopped before the block with the virus: nothing found.
  blocks = 0;
  const auto stopAtTwo = [&](const MemoryBlock&) { return ++blocks < 3; };
  found = ScanMemoryRange(memory, Db(), BaseMemory(memory), std::nullopt, stopAtTwo);
  EXPECT_FALSE(found.found);
  EXPECT_EQ(found.name, "");
  // Upper memory holds nothing here.
  EXPECT_FALSE(ScanMemoryRange(memory, Db(), kUpperMemory, std::nullopt, {}).found);
  // A match inside the scanner's own table is its data.
  EXPECT_FALSE(ScanMemoryRange(memory, Db(), BaseMemory(memory), uint32_t{0x12000}, {}).found);
}

}  // namespace
}  // namespace qmx::scan
