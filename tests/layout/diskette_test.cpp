// The diskette formats: one table for the BIOS geometry and DOS's block.
#include "layout/diskette.h"

#include <gtest/gtest.h>

namespace qmx::layout {
namespace {

TEST(DisketteFormatTest, EachFormatIsFoundBySizeAndShapeAndGivesItsBlock) {
  for (const DisketteFormat& f : kDisketteFormats) {
    SCOPED_TRACE(f.bytes);
    EXPECT_EQ(DisketteFormatOfSize(f.bytes), &f);
    EXPECT_EQ(DisketteFormatOfShape(f.cylinders, f.heads, f.sectorsPerTrack), &f);
    const BiosParameterBlock b = DisketteParameterBlock(f);
    EXPECT_EQ(uint64_t(b.Sectors()) * b.bytesPerSector, f.bytes);
    EXPECT_EQ(b.sectorsPerTrack, f.sectorsPerTrack);
    EXPECT_EQ(b.heads, f.heads);
    // The FATs must hold a 12-bit entry for every cluster of the data area.
    const uint32_t rootSectors = (b.rootEntries * 32u + 511) / 512;
    const uint32_t clusters =
        (b.Sectors() - b.reservedSectors - b.fatCount * b.sectorsPerFat - rootSectors) /
        b.sectorsPerCluster;
    EXPECT_LE((clusters + 2) * 3 / 2, b.sectorsPerFat * 512u);
  }
}

TEST(DisketteFormatTest, SizesBetweenTheFormats) {
  EXPECT_EQ(DisketteFormatOfSize(1474561), nullptr);
  EXPECT_EQ(SmallestDisketteFormatHolding(1474561)->bytes, 2949120u);
  EXPECT_EQ(SmallestDisketteFormatHolding(1)->bytes, 163840u);
  EXPECT_EQ(SmallestDisketteFormatHolding(1474560)->bytes, 1474560u);
  EXPECT_EQ(SmallestDisketteFormatHolding(2949121), nullptr);
  EXPECT_EQ(DisketteFormatOfShape(80, 2, 21), nullptr);  // DMF has no entry of its own
}

TEST(DisketteFormatTest, DriveTypes) {
  EXPECT_EQ(DisketteDriveType(40, 9), 1);
  EXPECT_EQ(DisketteDriveType(80, 15), 2);
  EXPECT_EQ(DisketteDriveType(80, 9), 3);
  EXPECT_EQ(DisketteDriveType(80, 18), 4);
  EXPECT_EQ(DisketteDriveType(80, 21), 4);
  EXPECT_EQ(DisketteDriveType(80, 36), 6);
}

}  // namespace
}  // namespace qmx::layout
