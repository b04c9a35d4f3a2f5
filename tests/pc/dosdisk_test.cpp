// DOS's view of the BIOS disks behind its drive letters: the device
// parameters of the medium (IOCTL 440Dh) and absolute sector reads (INT 25h).
#include <gtest/gtest.h>

#include <cstring>

#include "layout/bytes.h"
#include "layout/sector.h"
#include "pc/machine.h"
#include "support/bios_fixtures.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

using test::DiskRig;
using test::Sector;

using Bpb = std::array<uint8_t, 25>;

// A parameter block from its fields, in the order of the on-disk layout.
Bpb MakeBpb(uint16_t bytesPerSector, uint8_t perCluster, uint16_t reserved, uint8_t fats,
            uint16_t root, uint16_t total, uint8_t media, uint16_t perFat, uint16_t perTrack,
            uint16_t heads, uint32_t hidden = 0, uint32_t large = 0) {
  // Offsets count from byte 11 of the boot sector, where BootSectorWith places the block: 16-bit
  // fields little-endian, the hidden and large sector counts 32-bit at 17 and 21, 25 bytes in all.
  Bpb b{};
  layout::WriteLe16(b, 0, bytesPerSector);
  b[2] = perCluster;
  layout::WriteLe16(b, 3, reserved);
  b[5] = fats;
  layout::WriteLe16(b, 6, root);
  layout::WriteLe16(b, 8, total);
  b[10] = media;
  layout::WriteLe16(b, 11, perFat);
  layout::WriteLe16(b, 13, perTrack);
  layout::WriteLe16(b, 15, heads);
  layout::WriteLe32(b, 17, hidden);
  layout::WriteLe32(b, 21, large);
  return b;
}

Sector BootSectorWith(const Bpb& bpb) {
  Sector s{};
  // A short jump and a NOP open the sector, and 55h AAh closes it as the boot signature.
  s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
  std::copy(bpb.begin(), bpb.end(), s.begin() + 11);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// An image whose sectors can be told apart: LBA in the first two bytes.
std::string Numbered(std::string image) {
  // Each sector's first two bytes hold its LBA low byte first, so sector 300 starts 2Ch 01h; a
  // trailing part of a sector is not numbered because the division rounds down.
  for (size_t lba = 0; lba < image.size() / layout::kSectorSize; ++lba) {
    image[lba * layout::kSectorSize] = static_cast<char>(lba & 0xFF);
    image[lba * layout::kSectorSize + 1] = static_cast<char>(lba >> 8);
  }
  return image;
}

// With no usable block, the parameters follow the image size: 1474560 bytes are 2880 sectors of
// 512, which gives the 1.44M row with 18 sectors per track and 2 heads.
TEST(DeviceParametersTest, StandardDisketteFormatWhenTheBootSectorHoldsNoBlock) {
  struct Case {
    const char* name;
    size_t bytes;
    Bpb bpb;
  };
  const Case cases[] = {
      {"160K", 163840, MakeBpb(512, 1, 1, 2, 64, 320, 0xFE, 1, 8, 1)},
      {"180K", 184320, MakeBpb(512, 1, 1, 2, 64, 360, 0xFC, 2, 9, 1)},
      {"320K", 327680, MakeBpb(512, 2, 1, 2, 112, 640, 0xFF, 1, 8, 2)},
      {"360K", 368640, MakeBpb(512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2)},
      {"720K", 737280, MakeBpb(512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2)},
      {"1.2M", 1228800, MakeBpb(512, 1, 1, 2, 224, 2400, 0xF9, 7, 15, 2)},
      {"1.44M", 1474560, MakeBpb(512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2)},
      {"2.88M", 2949120, MakeBpb(512, 2, 1, 2, 240, 5760, 0xF0, 9, 36, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A boot sector a virus overwrote: signature, but no parameter block.
    Sector boot{};
    boot[510] = 0x55, boot[511] = 0xAA;
    // The 25 bytes of the block are filled with filler, so no field can be read as a valid block.
    std::memset(boot.data() + 11, 0xCC, 25);
    DiskRig rig({{0x01, test::DisketteImage(boot, c.bytes)}});
    // B: is mounted on BIOS disk 1 with no host directory; the device-parameters call takes drive
    // number 1 for it.
    ASSERT_EQ(rig.pc().dos().Mount({'B', "", DriveKind::Removable, 1}), 0);
    Bpb bpb;
    // Prefilling means any byte the call leaves unwritten makes the comparison fail.
    bpb.fill(0xEE);
    ASSERT_EQ(rig.pc().DosGetDeviceParameters(1, bpb), 0);
    EXPECT_EQ(bpb, c.bpb);
  }
}

TEST(DeviceParametersTest, BlockOfTheBootSectorAsItStands) {
  // A 720K block (with a hidden sector count) on a 1.44M image: DOS goes by the medium's own block.
  const Bpb stored = MakeBpb(512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2, 7, 0);
  DiskRig rig({{0x00, test::DisketteImage(BootSectorWith(stored))}});
  ASSERT_EQ(rig.pc().dos().Mount({'A', "", DriveKind::Removable, 0}), 0);
  Bpb bpb{};
  ASSERT_EQ(rig.pc().DosGetDeviceParameters(0, bpb), 0);
  EXPECT_EQ(bpb, stored);
}

// Two images share drive 0 and the first is in the drive; after InsertNextDiskette the call must
// read the second, whose zeroed boot sector falls back to the 1.44M default, so parameters are not
// kept from the first read.
TEST(DeviceParametersTest, TheMediumNowInTheDrive) {
  const Bpb first = MakeBpb(512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2);
  test::TempDir dir;
  auto disks = std::make_unique<ImageBiosDisks>(false);
  DiskImageConfig config;
  config.drive = 0x00;
  config.images = {
      dir.Write("one.img", test::DisketteImage(BootSectorWith(first), 368640)).string(),
      dir.Write("two.img", test::DisketteImage(Sector{})).string()};
  std::string error;
  ASSERT_TRUE(disks->Attach(config, error)) << error;
  test::FakeMachine fm(dir.MakeDir("c"), std::move(disks));
  ASSERT_EQ(fm->dos().Mount({'A', "", DriveKind::Removable, 0}), 0);
  Bpb bpb{};
  ASSERT_EQ(fm->DosGetDeviceParameters(0, bpb), 0);
  EXPECT_EQ(bpb, first);
  ASSERT_TRUE(fm->disks().InsertNextDiskette(0));
  ASSERT_EQ(fm->DosGetDeviceParameters(0, bpb), 0);
  EXPECT_EQ(bpb, MakeBpb(512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2));
}

TEST(DeviceParametersTest, HardDiskDriveGivesItsPartitionsBlock) {
  // C: is drive number 2 on BIOS disk 0x80; its block is the one in the partition's boot sector,
  // not anything in the MBR.
  const Sector dosBoot = test::DosBootSector(63);
  DiskRig rig(
      {{0x80, test::HardDiskImage(test::CleanMbrWith(test::ActiveFatPartition()), dosBoot)}});
  ASSERT_EQ(rig.pc().dos().Mount({'C', rig.dir.path().string(), DriveKind::Fixed, 0x80}), 0);
  Bpb bpb{};
  ASSERT_EQ(rig.pc().DosGetDeviceParameters(2, bpb), 0);
  EXPECT_TRUE(std::equal(bpb.begin(), bpb.end(), dosBoot.begin() + 11));
}

TEST(DeviceParametersTest, RefusedWithoutAMedium) {
  struct Case {
    const char* name;
    char letter;
    int biosDisk;
  };
  // Every case must give -1; the hard disk's MBR carries the signature but no partition.
  const Case cases[] = {
      {"no such drive", 0, -2},
      {"a drive with no disk behind it", 'D', -1},
      {"a diskette drive without an image", 'B', 1},
      {"a hard disk whose first sector holds no block", 'C', 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sector mbr{};  // no partition, no parameter block
    mbr[510] = 0x55, mbr[511] = 0xAA;
    DiskRig rig({{0x00, test::DisketteImage(test::FormattedDisketteBoot())},
                 {0x80, test::HardDiskImage(mbr, {})}});
    // Drive 5 is F:, which no case mounts, standing for the drive that does not exist.
    int drive = 5;
    if (c.biosDisk != -2) {
      drive = c.letter - 'A';
      ASSERT_EQ(rig.pc().dos().Mount({c.letter, "", DriveKind::Removable, c.biosDisk}), 0);
    }
    Bpb bpb{};
    EXPECT_EQ(rig.pc().DosGetDeviceParameters(drive, bpb), -1);
  }
}

TEST(AbsoluteReadTest, LogicalSectorsOfADiskette) {
  // Numbered sectors let each read's content show which LBA was actually read.
  const std::string image = Numbered(test::DisketteImage(test::FormattedDisketteBoot()));
  DiskRig rig({{0x00, image}});
  ASSERT_EQ(rig.pc().dos().Mount({'A', "", DriveKind::Removable, 0}), 0);
  struct Case {
    uint32_t first;
    int count;
  };
  // Within a track, across a head, across a cylinder, the last sector.
  for (const Case& c : {Case{0, 1}, Case{16, 3}, Case{34, 3}, Case{2879, 1}}) {
    SCOPED_TRACE(c.first);
    // The buffer holds exactly count sectors, and the expected bytes start at first times 512 in
    // the image.
    std::vector<uint8_t> buffer(size_t(c.count) * layout::kSectorSize);
    ASSERT_EQ(rig.pc().DosAbsoluteRead(0, c.count, c.first, buffer), 0);
    EXPECT_EQ(test::AsText(buffer), image.substr(c.first * layout::kSectorSize, buffer.size()));
  }
}

TEST(AbsoluteReadTest, HardDiskSectorsCountFromTheFirstDosPartition) {
  Sector mbr{};
  layout::PartitionEntry extended = test::ActiveFatPartition();
  // Entry 0 is made an inactive extended partition (type 05h) at 1000, which the read must skip in
  // favour of entry 1.
  extended.status = 0;
  extended.type = 0x05;
  extended.rba = 1000;
  layout::WritePartitionEntry(mbr, 0, extended);
  layout::WritePartitionEntry(mbr, 1, test::ActiveFatPartition());  // DOS type 06h from LBA 63
  mbr[510] = 0x55, mbr[511] = 0xAA;
  const std::string image = Numbered(test::HardDiskImage(mbr, test::DosBootSector()));
  DiskRig rig({{0x80, image}});
  ASSERT_EQ(rig.pc().dos().Mount({'C', rig.dir.path().string(), DriveKind::Fixed, 0x80}), 0);
  std::vector<uint8_t> buffer(4 * layout::kSectorSize);
  // Volume sectors 60-63 are disk sectors 123-126: the end of head 1 and the start of head 2.
  ASSERT_EQ(rig.pc().DosAbsoluteRead(2, 4, 60, buffer), 0);
  // Logical sector 60 plus the partition's start at 63 gives disk sector 123.
  EXPECT_EQ(test::AsText(buffer), image.substr(123 * layout::kSectorSize, buffer.size()));
}

TEST(AbsoluteReadTest, FailuresGiveMinusOne) {
  // The only partition on this hard disk has type 83h, so C: has no DOS partition to count from.
  Sector noDos{};
  layout::PartitionEntry linux = test::ActiveFatPartition();
  linux.type = 0x83;
  layout::WritePartitionEntry(noDos, 0, linux);
  noDos[510] = 0x55, noDos[511] = 0xAA;
  struct Case {
    const char* name;
    int drive, count;
    uint32_t first;
    size_t bufferSectors;
  };
  // Past the end: sectors 2879 and 2880 of a 2880-sector diskette, the second one beyond it.
  const Case cases[] = {
      {"no such drive", 5, 1, 0, 1},
      {"a drive with no disk behind it", 3, 1, 0, 1},
      {"no sectors asked for", 0, 0, 0, 1},
      {"buffer too small for the count", 0, 2, 0, 1},
      {"past the end of the diskette", 0, 2, 2879, 2},
      {"hard disk without a DOS partition", 2, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRig rig({{0x00, test::DisketteImage(test::FormattedDisketteBoot())},
                 {0x80, test::HardDiskImage(noDos, {})}});
    ASSERT_EQ(rig.pc().dos().Mount({'A', "", DriveKind::Removable, 0}), 0);
    ASSERT_EQ(rig.pc().dos().Mount({'C', rig.dir.path().string(), DriveKind::Fixed, 0x80}), 0);
    ASSERT_EQ(rig.pc().dos().Mount({'D', rig.dir.path().string(), DriveKind::Fixed, -1}), 0);
    // The buffer is sized from bufferSectors, not from count, so the too-small case passes 512
    // bytes for two sectors.
    std::vector<uint8_t> buffer(c.bufferSectors * layout::kSectorSize);
    EXPECT_EQ(rig.pc().DosAbsoluteRead(c.drive, c.count, c.first, buffer), -1);
  }
}

}  // namespace
}  // namespace qmx::pc
