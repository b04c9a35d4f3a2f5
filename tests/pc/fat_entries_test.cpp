// The records of a FAT volume as the volume reads and writes them, byte for
// byte: a FAT32 boot sector, the 32-byte entries that its changes write, and
// the long-name parts that go with a file's entry.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "layout/bootsector.h"
#include "layout/direntry.h"
#include "pc/biosdisk.h"
#include "pc/dosfs.h"
#include "pc/fatvolume.h"
#include "pc/sectordevice.h"
#include "support/fat_fixtures.h"

namespace qmx::pc {
namespace {

using Sector = std::array<uint8_t, layout::kSectorSize>;
using Entry = std::array<uint8_t, 32>;

// A FAT32 volume of 70000 one-sector clusters: 32 reserved sectors, two FATs
// of 547 sectors, the root directory in cluster 2, FSInfo in sector 1.
Sector Fat32Boot(
    const std::function<void(layout::BiosParameterBlock&, layout::Fat32Extension&)>& change) {
  Sector s{};
  s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
  layout::BiosParameterBlock b;
  b.bytesPerSector = layout::kSectorSize;
  b.sectorsPerCluster = 1;
  b.reservedSectors = 32;
  b.fatCount = 2;
  b.mediaDescriptor = 0xF8;
  b.sectorsPerTrack = 63;
  b.heads = 255;
  b.totalSectorsLarge = 32 + 2 * 547 + 70000;
  layout::Fat32Extension x;
  x.sectorsPerFat = 547;
  x.rootCluster = 2;
  x.fsInfoSector = 1;
  x.backupBootSector = 6;
  x.driveNumber = 0x80;
  x.bootSignature = 0x29;
  change(b, x);
  layout::StoreBiosParameterBlock(b, std::span<uint8_t, 25>(s.data() + 11, 25));
  layout::WriteFat32Extension(s, x);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

TEST(FatRecordsTest, Fat32BootSectors) {
  using Bpb = layout::BiosParameterBlock;
  using Ext = layout::Fat32Extension;
  struct Case {
    const char* name;
    std::function<void(Bpb&, Ext&)> change;
    const char* why;  // part of the reason, "" when the sector is sound
    uint32_t fsInfo, fatSectors, clusters;
  };
  const Case cases[] = {
      {"sound", [](Bpb&, Ext&) {}, "", 1, 547, 70000},
      {"FSInfo past the reserved sectors", [](Bpb&, Ext& x) { x.fsInfoSector = 32; }, "", 0, 547,
       70000},
      // The clusters the table has room for, 100 * 128 less the two first entries.
      {"a FAT too short for the volume", [](Bpb&, Ext& x) { x.sectorsPerFat = 100; }, "", 1, 100,
       12798},
      {"the root past the last cluster", [](Bpb&, Ext& x) { x.rootCluster = 70002; },
       "root directory's cluster", 0, 0, 0},
      {"a 16-bit FAT size too", [](Bpb& b, Ext&) { b.sectorsPerFat = 9; }, "mixes FAT32", 0, 0, 0},
      {"a fixed root too", [](Bpb& b, Ext&) { b.rootEntries = 512; }, "mixes FAT32", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatLayout fat;
    std::string why;
    const bool ok = ParseFatBootSector(Fat32Boot(c.change), 0, fat, why);
    EXPECT_EQ(ok, std::string(c.why).empty()) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (!ok) continue;
    EXPECT_EQ(fat.fatBits, 32);
    EXPECT_EQ(fat.rootCluster, 2u);
    EXPECT_EQ(fat.fsInfoSector, c.fsInfo);
    EXPECT_EQ(fat.fatSectors, c.fatSectors);
    EXPECT_EQ(fat.firstDataSector, 32 + 2 * c.fatSectors);
    EXPECT_EQ(fat.clusterCount, c.clusters);
  }
}

// A volume over a diskette in memory, and the bytes of its entries.
struct Volume {
  explicit Volume(const test::MiniDiskette& d) {
    std::string error;
    EXPECT_TRUE(disks.AttachDevice(0x00, std::make_unique<MemorySectorDevice>(d.bytes), error))
        << error;
    volume = std::make_shared<FatVolume>(disks, 0x00, 0, 0);
    EXPECT_EQ(volume->Ready(), 0) << volume->Problem();
  }
  Entry At(uint64_t sector, uint32_t slot) const {
    const auto& bytes = static_cast<const MemorySectorDevice*>(disks.Device(0x00))->Bytes();
    Entry e;
    std::copy_n(
        bytes.begin() + static_cast<std::ptrdiff_t>(sector * layout::kSectorSize + slot * 32), 32,
        e.begin());
    return e;
  }
  ImageBiosDisks disks{false};
  std::shared_ptr<FatVolume> volume;
};

// An entry as DOS writes it: created, written and last read on one day.
Entry Expected(const char* name11, uint8_t attribute, uint16_t cluster, uint32_t size) {
  constexpr uint16_t kTime = (10 << 11) | (20 << 5) | 15, kDate = (14 << 9) | (3 << 5) | 15;
  Entry e{};
  std::copy_n(name11, 11, e.begin());
  e[11] = attribute;
  for (size_t at : {14, 22})
    e[at] = kTime & 0xFF, e[at + 1] = kTime >> 8;
  for (size_t at : {16, 18, 24})
    e[at] = kDate & 0xFF, e[at + 1] = kDate >> 8;
  e[26] = static_cast<uint8_t>(cluster), e[27] = static_cast<uint8_t>(cluster >> 8);
  for (size_t i = 0; i < 4; ++i)
    e[28 + i] = static_cast<uint8_t>(size >> (8 * i));
  return e;
}

TEST(FatRecordsTest, EveryChangeWritesTheEntryByteForByte) {
  constexpr uint16_t kTime = (10 << 11) | (20 << 5) | 15,
                     kDate = (14 << 9) | (3 << 5) | 15;  // 15 Mar 1994 10:20:30
  test::MiniDiskette d;
  Volume v(d);
  FatVolume& fat = *v.volume;
  constexpr uint64_t kRoot = 19;

  FatOpenFile file;
  ASSERT_EQ(fat.Create(0, "new.com", dosattr::Archive, kDate, kTime, file.entry), 0);
  EXPECT_EQ(v.At(kRoot, 0), Expected("NEW     COM", dosattr::Archive, 0, 0));
  file.volume = v.volume;
  file.writable = true;
  file.chainComplete = true;
  const std::string data(600, 'x');
  size_t put = 0;
  ASSERT_EQ(
      fat.Write(file, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), put),
      0);
  EXPECT_EQ(v.At(kRoot, 0), Expected("NEW     COM", dosattr::Archive, 2, 600));

  // A directory: its entry, and "." and ".." in its first cluster (4, after the file's 2 and 3).
  ASSERT_EQ(fat.MakeDirectory(0, "SUB", kDate, kTime), 0);
  EXPECT_EQ(v.At(kRoot, 1), Expected("SUB        ", dosattr::Directory, 4, 0));
  const uint64_t sub = test::MiniDiskette::ClusterSector(4);
  EXPECT_EQ(v.At(sub, 0), Expected(".          ", dosattr::Directory, 4, 0));
  EXPECT_EQ(v.At(sub, 1), Expected("..         ", dosattr::Directory, 0, 0));

  std::vector<FatEntry> root;
  ASSERT_EQ(fat.List(0, root), 0);
  ASSERT_EQ(root.size(), 2u);
  ASSERT_EQ(fat.Rename(root[0], "OLD.COM"), 0);
  EXPECT_EQ(v.At(kRoot, 0), Expected("OLD     COM", dosattr::Archive, 2, 600));
  ASSERT_EQ(fat.List(0, root), 0);
  // The kind bits stay what they are whatever the caller asks for.
  ASSERT_EQ(fat.SetAttribute(root[0], dosattr::ReadOnly | dosattr::Directory), 0);
  EXPECT_EQ(v.At(kRoot, 0), Expected("OLD     COM", dosattr::ReadOnly, 2, 600));
  ASSERT_EQ(fat.SetAttribute(root[1], dosattr::Hidden), 0);
  EXPECT_EQ(v.At(kRoot, 1), Expected("SUB        ", dosattr::Directory | dosattr::Hidden, 4, 0));

  // Moved into SUB: the whole entry under its new name, the old place deleted.
  const Entry before = v.At(kRoot, 0);
  ASSERT_EQ(fat.List(0, root), 0);
  ASSERT_EQ(fat.Move(root[0], 4, "MOVED.COM"), 0);
  Entry moved = before;
  std::copy_n("MOVED   COM", 11, moved.begin());
  EXPECT_EQ(v.At(sub, 2), moved);
  Entry gone = before;
  gone[0] = 0xE5;
  EXPECT_EQ(v.At(kRoot, 0), gone);
}

// The long-name parts in front of a short entry, made with their checksum.
void PutLongName(test::MiniDiskette& d, uint64_t sector, uint32_t slot, uint8_t order,
                 const char* short11) {
  layout::LongNameEntry part;
  part.order = order;
  part.chars.fill(u'z');
  std::array<uint8_t, 11> name;
  std::copy_n(short11, 11, name.begin());
  part.checksum = layout::ShortNameChecksum(name);
  layout::StoreLongNameEntry(
      part, std::span<uint8_t, 32>(d.bytes.data() + sector * layout::kSectorSize + slot * 32, 32));
}

TEST(FatRecordsTest, TheLongNamePartsOfARemovedFileGoWithIt) {
  test::MiniDiskette d;
  // Root sector 19: a part left over from another name, then GAME.COM's two
  // parts and its entry; deleted entries to the end of the sector but for the
  // one part of SPLIT.COM, whose entry opens sector 20.
  PutLongName(d, 19, 0, 0x41, "OTHER   COM");
  PutLongName(d, 19, 1, 0x42, "GAME    COM");
  PutLongName(d, 19, 2, 0x01, "GAME    COM");
  d.Entry(19, 3, "GAME    COM", dosattr::Archive, 0, 0);
  d.FillDeleted(19, 4);
  PutLongName(d, 19, 15, 0x41, "SPLIT   COM");
  d.Entry(20, 0, "SPLIT   COM", dosattr::Archive, 0, 0);
  Volume v(d);
  std::vector<FatEntry> root;
  ASSERT_EQ(v.volume->List(0, root), 0);
  ASSERT_EQ(root.size(), 2u);  // the parts are not listed
  for (const FatEntry& e : root)
    ASSERT_EQ(v.volume->Remove(e), 0) << e.name;

  struct Slot {
    uint64_t sector;
    uint32_t slot;
    uint8_t first, attribute;
  };
  constexpr uint8_t kPart = layout::kLongNameAttribute;
  for (const Slot& s : {Slot{19, 0, 0x41, kPart}, Slot{19, 1, 0xE5, kPart},
                        Slot{19, 2, 0xE5, kPart}, Slot{19, 3, 0xE5, dosattr::Archive},
                        Slot{19, 15, 0xE5, kPart}, Slot{20, 0, 0xE5, dosattr::Archive}}) {
    const Entry e = v.At(s.sector, s.slot);
    EXPECT_EQ(e[0], s.first) << s.sector << "/" << s.slot;
    EXPECT_EQ(e[11], s.attribute) << s.sector << "/" << s.slot;
  }
}

}  // namespace
}  // namespace qmx::pc
