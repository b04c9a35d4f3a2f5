/*
 * Checks how a cylinder and sector share one 16-bit word: the sector in the low six bits, the
 * cylinder's low eight bits in the high byte and its bits 8-9 in bits 6-7. Unpacking and then
 * packing gives back every word.
 */
#include "common/disk.h"

#include <gtest/gtest.h>

namespace qmx::common {
namespace {

TEST(CylinderSectorTest, PackedWordFields) {
  struct Case {
    uint16_t word, cylinder, sector;
  };
  // Worked case 0x2A4E: the high byte 2Ah is 42, and the low byte 4Eh gives sector 14 with bit 6
  // set, which adds 256, so cylinder 298.
  for (const Case& c : {Case{0x0001, 0, 1}, Case{0x0141, 257, 1}, Case{0xFF3F, 255, 63}, Case{0x00C0, 768, 0},
                        Case{0xFFFF, 1023, 63}, Case{0x2A4E, 298, 14}}) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(CylinderOf(c.word), c.cylinder);
    EXPECT_EQ(SectorOf(c.word), c.sector);
    EXPECT_EQ(PackCylinderSector(c.cylinder, c.sector), c.word);
  }
}

TEST(CylinderSectorTest, EveryWordRoundTripsAndOutOfRangeBitsAreDropped) {
  for (uint32_t word = 0; word <= 0xFFFF; ++word) {
    const auto w = static_cast<uint16_t>(word);
    ASSERT_EQ(PackCylinderSector(CylinderOf(w), SectorOf(w)), w);
  }
  // Cylinder bits above 9 and sector bits above 5 are dropped, so 1029 and 71 pack the same as 5
  // and 7.
  EXPECT_EQ(PackCylinderSector(1024 + 5, 64 + 7), PackCylinderSector(5, 7));
}

}  // namespace
}  // namespace qmx::common
