// The boot sector layouts: every field of a partition entry and of a
// parameter block at its offset, read and written back.
#include "layout/bootsector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace qmx::layout {
namespace {

using Sector = std::array<uint8_t, kSectorSize>;

// Every byte different, so a field read from the wrong offset or with the
// wrong width shows.
std::array<uint8_t, 16> EntryPattern() {
  std::array<uint8_t, 16> bytes;
  // Byte i of the entry holds 80h plus i, so the entry runs 80h to 8Fh and no two fields can share
  // a value.
  std::iota(bytes.begin(), bytes.end(), uint8_t{0x80});
  return bytes;
}

TEST(PartitionEntryTest, FieldsAtTheirOffsetsLittleEndian) {
  const auto bytes = EntryPattern();
  const PartitionEntry e = ParsePartitionEntry(bytes);
  EXPECT_EQ(e.status, 0x80);
  EXPECT_EQ(e.startHead, 0x81);
  // Offsets 2 and 3 hold 82h and 83h, and read little-endian they give 8382h; the other wide
  // fields read the same way.
  EXPECT_EQ(e.startCylSec, 0x8382);
  EXPECT_EQ(e.type, 0x84);
  EXPECT_EQ(e.endHead, 0x85);
  EXPECT_EQ(e.endCylSec, 0x8786);
  EXPECT_EQ(e.rba, 0x8B8A8988u);
  EXPECT_EQ(e.total, 0x8F8E8D8Cu);

  // Zero-filled, so any byte the store leaves unwritten shows as 0 against the pattern.
  std::array<uint8_t, 16> stored{};
  StorePartitionEntry(e, stored);
  EXPECT_EQ(stored, bytes);
}

TEST(PartitionEntryTest, TableEntriesOfASector) {
  Sector sector;
  // EEh everywhere, so a write outside entry 2 or a read from the wrong slot shows.
  sector.fill(0xEE);
  const auto pattern = EntryPattern();
  const PartitionEntry e = ParsePartitionEntry(pattern);
  WritePartitionEntry(sector, 2, e);
  for (size_t i = 0; i < 512; ++i) {
    // The table starts at byte 446 with 16 bytes per entry, so entry 2 spans bytes 478 to 493 and
    // pattern index i minus 478 lines up with it.
    const bool inEntry2 = i >= 446 + 32 && i < 446 + 48;
    ASSERT_EQ(sector[i], inEntry2 ? pattern[i - 478] : 0xEE) << "byte " << i;
  }
  EXPECT_EQ(ReadPartitionEntry(sector, 2), e);
  // Entry 3 was never written, so its status byte is still EEh.
  EXPECT_EQ(ReadPartitionEntry(sector, 3).status, 0xEE);
}

TEST(BiosParameterBlockTest, FieldsAtTheirOffsetsLittleEndian) {
  Sector sector{};
  // Offsets 11 to 35 get A0h to B8h, so byte 11 plus i holds A0h plus i and offsets 11 and 12 read
  // as A1A0h.
  for (size_t i = 0; i < 25; ++i)
    sector[11 + i] = static_cast<uint8_t>(0xA0 + i);
  const BiosParameterBlock b = ReadBiosParameterBlock(sector);
  EXPECT_EQ(b.bytesPerSector, 0xA1A0);          // 11
  EXPECT_EQ(b.sectorsPerCluster, 0xA2);         // 13
  EXPECT_EQ(b.reservedSectors, 0xA4A3);         // 14
  EXPECT_EQ(b.fatCount, 0xA5);                  // 16
  EXPECT_EQ(b.rootEntries, 0xA7A6);             // 17
  EXPECT_EQ(b.totalSectors, 0xA9A8);            // 19
  EXPECT_EQ(b.mediaDescriptor, 0xAA);           // 21
  EXPECT_EQ(b.sectorsPerFat, 0xACAB);           // 22
  EXPECT_EQ(b.sectorsPerTrack, 0xAEAD);         // 24
  EXPECT_EQ(b.heads, 0xB0AF);                   // 26
  EXPECT_EQ(b.hiddenSectors, 0xB4B3B2B1u);      // 28
  EXPECT_EQ(b.totalSectorsLarge, 0xB8B7B6B5u);  // 32

  std::array<uint8_t, 25> stored{};
  StoreBiosParameterBlock(b, stored);
  // The stored 25 bytes must equal sector bytes 11 to 35, which the read started from.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), sector.begin() + 11));
}

TEST(Fat32ExtensionTest, FieldsAtTheirOffsetsLittleEndianAndReservedBytesKept) {
  Sector sector;
  sector.fill(0x77);
  for (size_t i = 36; i < 90; ++i)
    sector[i] = static_cast<uint8_t>(0xC0 + (i - 36));
  const Fat32Extension x = ReadFat32Extension(sector);
  struct Field {
    const char* name;
    uint32_t got, want;
  };
  const Field fields[] = {
      {"sectors per FAT", x.sectorsPerFat, 0xC3C2C1C0u},   // 36
      {"flags", x.flags, 0xC5C4},                          // 40
      {"version", x.version, 0xC7C6},                      // 42
      {"root cluster", x.rootCluster, 0xCBCAC9C8u},        // 44
      {"FSInfo sector", x.fsInfoSector, 0xCDCC},           // 48
      {"backup boot sector", x.backupBootSector, 0xCFCE},  // 50
      {"drive number", x.driveNumber, 0xDC},               // 64
      {"boot signature", x.bootSignature, 0xDE},           // 66
      {"volume id", x.volumeId, 0xE2E1E0DFu},              // 67
      {"label", x.label[0], 0xE3},                         // 71
      {"label's end", x.label[10], 0xED},
      {"file system type", x.fileSystemType[0], 0xEE},  // 82
      {"file system type's end", x.fileSystemType[7], 0xF5},
  };
  for (const Field& f : fields)
    EXPECT_EQ(f.got, f.want) << f.name;

  // Written into a sector of 77h: every field's bytes, and nothing of the
  // parameter block before them, the reserved bytes or the code after them.
  Sector written;
  written.fill(0x77);
  WriteFat32Extension(written, x);
  for (size_t i = 0; i < written.size(); ++i) {
    // In the source sector the reserved bytes 52 to 63 and 65 held pattern values, but the write
    // must leave them 77h; every other byte matches the source, including the 77h outside 36 to
    // 89.
    const bool reserved = (i >= 52 && i < 64) || i == 65;
    ASSERT_EQ(written[i], reserved ? 0x77 : sector[i]) << "byte " << i;
  }
}

TEST(BootSignatureTest, OnlyTheTwoBytesAtTheEndCount) {
  Sector sector{};
  EXPECT_FALSE(HasBootSignature(sector));
  sector[510] = 0x55;
  sector[511] = 0xAA;
  EXPECT_TRUE(HasBootSignature(sector));
  // 55h 55h fails the check, so both bytes at 510 and 511 are compared.
  sector[511] = 0x55;
  EXPECT_FALSE(HasBootSignature(sector));
}

}  // namespace
}  // namespace qmx::layout
