// The put-back decisions on sectors in memory: which entry a found boot
// sector or extended record becomes, where it goes, and every reason a find
// cannot go back.
#include "repair/putback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace qmx::repair {
namespace {

constexpr common::DiskGeometry kGeometry{254, 1024, 63};
constexpr uint64_t kCylinder = 255 * 63;

// A disk of `sectors` whose sectors are zero but for those put in `sectors_`.
struct Disk {
  explicit Disk(uint64_t size) : size(size) {}
  PutBackDisk View() const {
    return {kGeometry, size, [this](uint64_t lba, SectorImage& out) {
              if (lba >= size) return false;
              const auto it = sectors.find(lba);
              out = it == sectors.end() ? SectorImage{} : it->second;
              return true;
            }};
  }
  uint64_t size;
  std::map<uint64_t, SectorImage> sectors;
};

void Sign(SectorImage& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
}

layout::PartitionEntry Entry(uint8_t type, uint32_t rba, uint32_t total) {
  layout::PartitionEntry e;
  e.type = type;
  e.rba = rba;
  e.total = total;
  return e;
}

// A record holding `entries` in its first slots, with the signature.
SectorImage Record(std::initializer_list<layout::PartitionEntry> entries) {
  SectorImage s{};
  int i = 0;
  for (const auto& e : entries)
    layout::WritePartitionEntry(s, i++, e);
  Sign(s);
  return s;
}

enum class Fat { F12, F16, F32 };

// A hard disk boot sector of `total` sectors as mkfs.fat lays one out.
SectorImage Boot(Fat fat, uint32_t total) {
  SectorImage s{};
  s[0] = 0xEB;
  layout::BiosParameterBlock b;
  b.bytesPerSector = 512;
  b.sectorsPerCluster = 4;
  b.reservedSectors = fat == Fat::F32 ? 32 : 1;
  b.fatCount = 2;
  b.rootEntries = fat == Fat::F32 ? 0 : 512;
  b.mediaDescriptor = 0xF8;
  b.sectorsPerFat = fat == Fat::F32 ? 0 : (fat == Fat::F12 ? 2 : uint16_t(total / 4 / 256 + 1));
  b.totalSectors = total < 65536 ? static_cast<uint16_t>(total) : 0;
  b.totalSectorsLarge = total < 65536 ? 0 : total;
  layout::StoreBiosParameterBlock(b, std::span<uint8_t, layout::kBpbSize>(s.data() + 11, 25));
  if (fat == Fat::F32) std::memcpy(s.data() + layout::fat32::FileSystemType, "FAT32   ", 8);
  Sign(s);
  return s;
}

TEST(PutBackTest, ABootSectorGoesIntoTheFirstFreeEntryOrSaysWhyNot) {
  const SectorImage zeroed{};
  SectorImage code{};  // boot code but no signature: its table is no table
  std::fill_n(code.begin(), 446, uint8_t{0x33});
  code[450] = 0x06;
  const SectorImage one = Record({Entry(0x06, 63, 20000)});
  const SectorImage full = Record({Entry(1, 1, 1), Entry(1, 2, 1), Entry(1, 3, 1), Entry(1, 4, 1)});
  const uint64_t big = 2000 * kCylinder;
  struct Case {
    const char* name;
    SectorImage mbr;
    uint64_t disk, find;
    Fat fat;
    uint32_t total;
    int slot;  // -1: refused
    uint8_t type;
    std::string reason;
  } cases[] = {
      {"zeroed MBR, FAT16", zeroed, 131072, 63, Fat::F16, 30000, 0, 0x04, ""},
      {"code kept, table cleared", code, 131072, 63, Fat::F12, 1921, 0, 0x01, ""},
      {"second slot", one, 131072, 20063, Fat::F16, 30000, 1, 0x04, ""},
      {"large FAT16", zeroed, 131072, 63, Fat::F16, 70000, 0, 0x06, ""},
      {"FAT32 in reach", zeroed, big, 63, Fat::F32, 600000, 0, 0x0B, ""},
      {"FAT32 past reach", zeroed, big, 1020 * kCylinder, Fat::F32, 600000, 0, 0x0C, ""},
      {"in use", one, 131072, 63, Fat::F16, 20000, -1, 0, "It is already entry 1 of the table."},
      {"overlap", one, 131072, 10000, Fat::F16, 2000, -1, 0,
       "It overlaps entry 1 of the partition table."},
      {"past the end", zeroed, 131072, 131000, Fat::F16, 2000, -1, 0,
       "It would end past the end of the disk."},
      {"no free entry", full, 131072, 63, Fat::F16, 2000, -1, 0,
       "The partition table has no free entry."},
      {"no size", zeroed, 131072, 63, Fat::F16, 0, -1, 0, "Its parameter block gives no size."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Disk disk(c.disk);
    const PutBack p = PutBackBootSector(c.mbr, c.find, Boot(c.fat, c.total), disk.View());
    ASSERT_EQ(p.possible, c.slot >= 0) << p.reason;
    if (c.slot < 0) {
      EXPECT_EQ(p.reason, c.reason);
      continue;
    }
    EXPECT_EQ(p.lba, 0u);
    EXPECT_TRUE(layout::HasBootSignature(p.sector));
    EXPECT_TRUE(std::equal(p.sector.begin(), p.sector.begin() + 446, c.mbr.begin()))
        << "the code bytes stay";
    const layout::PartitionEntry e = layout::ReadPartitionEntry(p.sector, c.slot);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.rba, c.find);
    EXPECT_EQ(e.total, c.total);
    for (int i = c.slot + 1; i < 4; ++i)
      EXPECT_EQ(layout::ReadPartitionEntry(p.sector, i).type, 0) << i;
  }
}

TEST(PutBackTest, EntryAddressesFollowTheGeometryAndSaturatePastCylinder1023) {
  layout::PartitionEntry e = Entry(0x06, 0, 2 * kCylinder);
  SetEntryAddresses(e, 63, kGeometry);  // head 1 of cylinder 0 to cylinder 2, head 0, sector 63
  EXPECT_EQ(e.startHead, 1);
  EXPECT_EQ(layout::CylinderOf(e.startCylSec), 0);
  EXPECT_EQ(layout::SectorOf(e.startCylSec), 1);
  EXPECT_EQ(e.endHead, 0);
  EXPECT_EQ(layout::CylinderOf(e.endCylSec), 2);
  EXPECT_EQ(layout::SectorOf(e.endCylSec), 63);
  e = Entry(0x0C, 0, 10 * kCylinder);
  SetEntryAddresses(e, 1020 * kCylinder, kGeometry);
  EXPECT_EQ(layout::CylinderOf(e.startCylSec), 1020);
  EXPECT_EQ(e.endHead, 254);
  EXPECT_EQ(e.endCylSec, 0xFFFF);
}

// An sfdisk-like chain: records at `first`, 50000 and 90000, each with a
// drive 63 sectors after it; the last drive ends at 100000.
Disk Chain(uint64_t first) {
  Disk disk(131072);
  disk.sectors[first] =
      Record({Entry(0x04, 63, 30000), Entry(0x05, uint32_t(50000 - first), 30063)});
  disk.sectors[50000] =
      Record({Entry(0x04, 63, 30000), Entry(0x05, uint32_t(90000 - first), 10000)});
  disk.sectors[90000] = Record({Entry(0x01, 63, 9937)});
  return disk;
}

TEST(PutBackTest, AnExtendedRecordBecomesAnEntryToTheEndOfItsChain) {
  const Disk disk = Chain(16065);
  PutBack p = PutBackExtended(SectorImage{}, 16065, disk.View());
  ASSERT_TRUE(p.possible) << p.reason;
  EXPECT_EQ(layout::ReadPartitionEntry(p.sector, 0), [] {
    layout::PartitionEntry e = Entry(0x05, 16065, 100000 - 16065);
    SetEntryAddresses(e, 16065, kGeometry);
    return e;
  }());
  // Covered already; a link that turns back is no loop.
  p = PutBackExtended(Record({Entry(0x05, 16065, 100000 - 16065)}), 50000, disk.View());
  EXPECT_EQ(p.reason, "It lies in entry 1 of the partition table.");
  Disk looped = Chain(16065);
  looped.sectors[50000] = Record({Entry(0x04, 63, 30000), Entry(0x05, 0, 100)});
  EXPECT_EQ(ChainEnd(16065, looped.View()), 50000u + 63 + 30000);
  Disk empty(131072);
  p = PutBackExtended(SectorImage{}, 16065, empty.View());
  EXPECT_EQ(p.reason, "Its chain holds no logical drive.");
}

TEST(PutBackTest, ALostFirstExtendedRecordIsRebuiltAroundTheFirstLogicalDrive) {
  Disk disk = Chain(16065);
  const SectorImage mbr = Record({Entry(0x05, 16065, 100000 - 16065)});
  const SectorImage boot = Boot(Fat::F16, 30000);
  const PutBack intact = PutBackBootSector(mbr, 16128, boot, disk.View());
  EXPECT_EQ(intact.reason, "It is a logical drive of extended entry 1.");
  disk.sectors.erase(16065);
  const PutBack p = PutBackBootSector(mbr, 16128, boot, disk.View());
  ASSERT_TRUE(p.possible) << p.reason;
  EXPECT_EQ(p.lba, 16065u);
  const layout::PartitionEntry drive = layout::ReadPartitionEntry(p.sector, 0);
  const layout::PartitionEntry link = layout::ReadPartitionEntry(p.sector, 1);
  EXPECT_EQ(
      Record({Entry(drive.type, drive.rba, drive.total), Entry(link.type, link.rba, link.total)}),
      Record({Entry(0x04, 63, 30000), Entry(0x05, 50000 - 16065, 30063)}));
  EXPECT_EQ(drive.startHead, 1);  // absolute addresses, as DOS writes them
  EXPECT_EQ(layout::CylinderOf(link.startCylSec), 50000 / kCylinder);
  EXPECT_TRUE(layout::HasBootSignature(p.sector));
  // The second drive is not the one the first record names.
  EXPECT_EQ(PutBackBootSector(mbr, 50063, boot, disk.View()).reason,
            "It is not the extended partition's first drive.");
}

// An extended entry may claim far more sectors than the disk holds (up to
// 2^32); the search for the next record of its chain stops at the disk's
// end instead of asking for every sector the entry claims.
TEST(PutBackTest, TheSearchForTheNextRecordStopsAtTheDisksEnd) {
  Disk disk = Chain(16065);
  disk.sectors.erase(16065);
  disk.sectors.erase(50000);  // no further record: the search runs to the end
  disk.sectors.erase(90000);
  const SectorImage mbr = Record({Entry(0x05, 16065, 0xFFFFFFFFu - 16065)});
  uint64_t reads = 0;
  PutBackDisk view = disk.View();
  const SectorSource inner = view.read;
  view.read = [&reads, inner](uint64_t lba, SectorImage& out) {
    ++reads;
    return inner(lba, out);
  };
  const PutBack p = PutBackBootSector(mbr, 16128, Boot(Fat::F16, 30000), view);
  ASSERT_TRUE(p.possible) << p.reason;
  EXPECT_EQ(layout::ReadPartitionEntry(p.sector, 1).type, 0) << "no link: no record after it";
  EXPECT_LE(reads, disk.size) << "sectors asked for past the disk's end";
}

TEST(PutBackTest, OnlyChainRecordsLookLikeExtendedRecords) {
  EXPECT_TRUE(LooksLikeExtendedRecord(Record({Entry(0x06, 63, 100), Entry(0x05, 200, 100)})));
  EXPECT_TRUE(LooksLikeExtendedRecord(Record({Entry(0x06, 63, 100)})));
  EXPECT_FALSE(LooksLikeExtendedRecord(Boot(Fat::F16, 30000)));
  EXPECT_FALSE(LooksLikeExtendedRecord(Record({Entry(0x06, 63, 100), Entry(0x06, 200, 100)})));
  EXPECT_FALSE(LooksLikeExtendedRecord(
      Record({Entry(0x06, 63, 100), Entry(0x05, 200, 100), Entry(0x06, 400, 1)})));
  SectorImage unsigned_ = Record({Entry(0x06, 63, 100)});
  unsigned_[511] = 0;
  EXPECT_FALSE(LooksLikeExtendedRecord(unsigned_));
}

}  // namespace
}  // namespace qmx::repair
