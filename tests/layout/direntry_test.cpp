// The directory entry layouts: every field of a short entry and of a
// long-name part at its offset, read and written back, and the short name's
// checksum against entries that mtools wrote.
#include "layout/direntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

namespace qmx::layout {
namespace {

using Entry = std::array<uint8_t, kDirEntrySize>;

// Every byte different, so a field read from the wrong offset or with the
// wrong width shows.
Entry Pattern() {
  Entry bytes;
  std::iota(bytes.begin(), bytes.end(), uint8_t{0x40});
  return bytes;
}

TEST(DirEntryTest, FieldsAtTheirOffsetsLittleEndian) {
  const Entry bytes = Pattern();
  const DirEntry e = ParseDirEntry(bytes);
  EXPECT_EQ(std::string(e.name.begin(), e.name.end()), "@ABCDEFGHIJ");  // 0-10
  struct Field {
    const char* name;
    uint32_t got, want;
  };
  const Field fields[] = {
      {"attribute", e.attribute, 0x4B},        // 11
      {"reserved", e.reserved, 0x4C},          // 12
      {"createTenths", e.createTenths, 0x4D},  // 13
      {"createTime", e.createTime, 0x4F4E},    // 14
      {"createDate", e.createDate, 0x5150},    // 16
      {"accessDate", e.accessDate, 0x5352},    // 18
      {"clusterHigh", e.clusterHigh, 0x5554},  // 20
      {"time", e.time, 0x5756},                // 22
      {"date", e.date, 0x5958},                // 24
      {"cluster", e.cluster, 0x5B5A},          // 26
      {"size", e.size, 0x5F5E5D5Cu},           // 28
  };
  for (const Field& f : fields)
    EXPECT_EQ(f.got, f.want) << f.name;

  Entry stored;
  stored.fill(0xEE);
  StoreDirEntry(e, stored);
  EXPECT_EQ(stored, bytes);
}

TEST(DirEntryTest, TheHighClusterWordCountsOnFat32Only) {
  DirEntry e = ParseDirEntry(Pattern());
  EXPECT_EQ(e.FirstCluster(true), 0x55545B5Au);
  EXPECT_EQ(e.FirstCluster(false), 0x5B5Au);

  e.SetFirstCluster(0x00123456, false);
  EXPECT_EQ(e.cluster, 0x3456);
  EXPECT_EQ(e.clusterHigh, 0x5554);  // another system's word, kept
  e.SetFirstCluster(0x00123456, true);
  EXPECT_EQ(e.clusterHigh, 0x0012);
  EXPECT_EQ(e.FirstCluster(true), 0x00123456u);
}

TEST(DirEntryTest, SlotsOfASector) {
  std::array<uint8_t, kSectorSize> sector;
  sector.fill(0xEE);
  const DirEntry e = ParseDirEntry(Pattern());
  WriteDirEntry(sector, 15, e);
  for (size_t i = 0; i < sector.size(); ++i)
    ASSERT_EQ(sector[i], i >= 480 ? static_cast<uint8_t>(0x40 + (i - 480)) : 0xEE) << "byte " << i;
  EXPECT_EQ(ReadDirEntry(sector, 15), e);
  EXPECT_EQ(ReadDirEntry(sector, 14).name[0], 0xEE);
  DirEntryBytes(sector, 1)[0] = kEntryDeleted;
  EXPECT_EQ(sector[32], kEntryDeleted);
}

// Two parts and the short entry of "Long File Name.com", as mcopy wrote them
// to a diskette that mkfs.fat had made.
constexpr Entry kLastPart = {0x42, 0x65, 0x00, 0x2E, 0x00, 0x63, 0x00, 0x6F, 0x00, 0x6D, 0x00,
                             0x0F, 0x00, 0x85, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Entry kFirstPart = {0x01, 0x4C, 0x00, 0x6F, 0x00, 0x6E, 0x00, 0x67, 0x00, 0x20, 0x00,
                              0x0F, 0x00, 0x85, 0x46, 0x00, 0x69, 0x00, 0x6C, 0x00, 0x65, 0x00,
                              0x20, 0x00, 0x4E, 0x00, 0x00, 0x00, 0x61, 0x00, 0x6D, 0x00};
constexpr Entry kShort = {'L',  'O',  'N',  'G',  'F',  'I',  '~',  '1',  'C',  'O',  'M',
                          0x20, 0x00, 0x00, 0x18, 0x97, 0x8D, 0x5D, 0x8D, 0x5D, 0x00, 0x00,
                          0x18, 0x97, 0x8D, 0x5D, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00};

TEST(LongNameEntryTest, PartsOfANameMtoolsWrote) {
  const LongNameEntry first = ParseLongNameEntry(kFirstPart);
  const LongNameEntry last = ParseLongNameEntry(kLastPart);
  EXPECT_EQ(first.order, 1);
  EXPECT_EQ(last.order, kLongNameLastPart | 2);
  std::u16string name(first.chars.begin(), first.chars.end());
  name.append(last.chars.begin(), last.chars.end());
  // The name ends in a 0 and the rest of the part is FFFFh.
  EXPECT_EQ(name, std::u16string(u"Long File Name.com\0", 19) + std::u16string(7, u'\xFFFF'));
  for (const LongNameEntry& part : {first, last}) {
    EXPECT_EQ(part.attribute, kLongNameAttribute);
    EXPECT_TRUE(IsLongNameAttribute(part.attribute));
    EXPECT_EQ(part.type, 0);
    EXPECT_EQ(part.checksum, 0x85);
    EXPECT_EQ(part.cluster, 0);
  }

  for (const Entry& bytes : {kFirstPart, kLastPart}) {
    Entry stored;
    stored.fill(0xEE);
    StoreLongNameEntry(ParseLongNameEntry(bytes), stored);
    EXPECT_EQ(stored, bytes);
  }
}

TEST(LongNameEntryTest, PartsCarryTheShortNamesChecksum) {
  const DirEntry e = ParseDirEntry(kShort);
  EXPECT_FALSE(IsLongNameAttribute(e.attribute));
  EXPECT_EQ(ShortNameChecksum(e.name), ParseLongNameEntry(kFirstPart).checksum);
  // mcopy's parts of "Another Name Here.txt" carried 39h.
  std::array<uint8_t, kShortNameSize> name;
  std::copy_n("ANOTHE~1TXT", kShortNameSize, name.begin());
  EXPECT_EQ(ShortNameChecksum(name), 0x39);
  // The sum rotates before each byte: the same bytes in another order give another sum.
  std::array<uint8_t, kShortNameSize> swapped = name;
  std::swap(swapped[0], swapped[1]);
  EXPECT_NE(ShortNameChecksum(swapped), ShortNameChecksum(name));

  // The attribute byte's two top bits do not make an entry a part, nor stop it being one.
  EXPECT_TRUE(IsLongNameAttribute(0xCF));
  EXPECT_FALSE(IsLongNameAttribute(0x1F));
}

}  // namespace
}  // namespace qmx::layout
