// Sector addresses: C/H/S and LBA, and the packed cylinder/sector word.
#include "layout/sector.h"

#include <gtest/gtest.h>

namespace qmx::layout {
namespace {

// Every sector of a few disks: C/H/S to LBA and back, in the order INT 13h
// goes through a multi-sector transfer (along the track, then the heads).
TEST(ChsTest, LbaAndChsNameTheSameSector) {
  struct Shape {
    int cylinders, heads, sectorsPerTrack;
  };
  for (const Shape& g : {Shape{80, 2, 18}, Shape{40, 1, 8}, Shape{3, 255, 63}, Shape{2, 16, 63}}) {
    uint64_t expected = 0;
    for (int c = 0; c < g.cylinders; ++c) {
      for (int h = 0; h < g.heads; ++h) {
        for (int s = 1; s <= g.sectorsPerTrack; ++s, ++expected) {
          ASSERT_EQ(LbaOf({c, h, s}, g.heads, g.sectorsPerTrack), expected)
              << c << "/" << h << "/" << s;
          ASSERT_EQ(ChsOf(expected, g.heads, g.sectorsPerTrack), (Chs{c, h, s}));
        }
      }
    }
  }
  // The last sector INT 13h can name on the largest disk it can address.
  EXPECT_EQ(LbaOf({1023, 255, 63}, 256, 63), uint64_t(1024) * 256 * 63 - 1);
}

TEST(CylinderSectorTest, PackedWordFields) {
  struct Case {
    uint16_t word, cylinder, sector;
  };
  for (const Case& c : {Case{0x0001, 0, 1}, Case{0x0141, 257, 1}, Case{0xFF3F, 255, 63},
                        Case{0x00C0, 768, 0}, Case{0xFFFF, 1023, 63}, Case{0x2A4E, 298, 14}}) {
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
  EXPECT_EQ(PackCylinderSector(1024 + 5, 64 + 7), PackCylinderSector(5, 7));
}

}  // namespace
}  // namespace qmx::layout
