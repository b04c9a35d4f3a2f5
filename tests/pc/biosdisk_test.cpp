/*
 * Tests the BIOS disk layer: how geometry is guessed for diskette and hard disk images, how C/H/S
 * reads, writes and verifies map onto sectors and which BIOS status each failure gives, and how
 * images are attached, protected, stacked and partly hidden. Each test attaches images to an
 * ImageBiosDisks, either as host files through Attach or as in-memory devices through
 * AttachDevice, and then calls it as INT 13h would. Most images come from NumberedImage, so that
 * any sector read back names its own LBA. GuessGeometry is also called on its own, with an image
 * size, its first bytes and, for hard disks, a reader for further sectors.
 */
#include "pc/biosdisk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "support/boot_fixtures.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

using test::ReadHostFile;
using test::TempDir;

// An image whose every sector tells where it lies: its LBA in the first four
// bytes, then a byte pattern that differs from sector to sector.
std::string NumberedImage(size_t bytes) {
  std::string image(bytes, '\0');
  // Sector 3, offset 1 gives 3 >> 8 = 0, the second LBA byte; offset 5 gives (3 * 7 + 5) & 0xFF =
  // 26, so two sectors never share their body.
  for (size_t at = 0; at < bytes; ++at) {
    const size_t lba = at / kSectorSize, offset = at % kSectorSize;
    image[at] = static_cast<char>(offset < 4 ? lba >> (8 * offset) : (lba * 7 + offset) & 0xFF);
  }
  return image;
}

// Little-endian, matching NumberedImage; the cast on the top byte keeps the 24-bit shift in
// unsigned arithmetic.
uint32_t LbaOf(std::span<const uint8_t> sector) {
  return sector[0] | sector[1] << 8 | sector[2] << 16 | uint32_t(sector[3]) << 24;
}

// Only the bytes the geometry tests set; every other byte of a 16-byte entry stays zero, so start
// C/H/S and LBA fields are 0.
struct Partition {
  uint8_t boot = 0, type = 0, endHead = 0, endSector = 0;
};

// A master boot record with the given entries (end cylinder 0; only the end
// head and end sector matter to the geometry) and the 55h AAh signature.
std::string Mbr(std::initializer_list<Partition> entries, bool signature = true) {
  std::string mbr(kSectorSize, '\0');
  int i = 0;
  for (const Partition& p : entries) {
    // Entry i starts at 446 + 16 * i, e.g. 462 for the second; byte 0 is the boot flag, 4 the
    // type, 5 the end head and 6 the end sector, whose top two bits stay 0 for values up to 63.
    const size_t at = 446 + 16 * i++;
    mbr[at] = static_cast<char>(p.boot);
    mbr[at + 4] = static_cast<char>(p.type);
    mbr[at + 5] = static_cast<char>(p.endHead);
    mbr[at + 6] = static_cast<char>(p.endSector);
  }
  // Passing false gives a table that lacks the signature, which the "no signature" case expects to
  // be ignored.
  if (signature) {
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
  }
  return mbr;
}

// A stack of one image: the drive holds just this file.
DiskImageConfig Disk(uint8_t drive, const std::filesystem::path& image) {
  DiskImageConfig disk;
  disk.drive = drive;
  disk.images = {image.string()};
  return disk;
}

TEST(GeometryTest, DisketteImagesOfTheStandardSizes) {
  struct Case {
    uint64_t bytes;
    ImageGeometry geometry;
    uint8_t driveType;
  } cases[] = {
      {163840, {40, 1, 8}, 1},   {184320, {40, 1, 9}, 1},   {327680, {40, 2, 8}, 1},
      {368640, {40, 2, 9}, 1},   {737280, {80, 2, 9}, 3},   {1228800, {80, 2, 15}, 2},
      {1474560, {80, 2, 18}, 4}, {2949120, {80, 2, 36}, 6},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ImageBiosDisks disks;
    std::string error;
    // Every byte is F6h, so the image carries no partition table or boot sector fields and each
    // case rests on its size alone.
    ASSERT_TRUE(disks.Attach(Disk(0x00, dir.Write("a.img", std::string(c.bytes, '\xF6'))), error))
        << error;
    EXPECT_EQ(disks.Geometry(0x00), c.geometry);
    DriveParameters p;
    ASSERT_EQ(disks.GetParameters(0x00, p), biosstatus::Ok);
    EXPECT_EQ(p.maxHead, c.geometry.heads - 1);
    EXPECT_EQ(p.maxCylinder, c.geometry.cylinders - 1);
    EXPECT_EQ(p.sectorsPerTrack, c.geometry.sectorsPerTrack);
    EXPECT_EQ(p.driveType, c.driveType);
    // Only drive 00h is attached, so one diskette drive is reported.
    EXPECT_EQ(p.driveCount, 1);
    // The last sector of the image is the last one of the geometry.
    std::array<uint8_t, kSectorSize> sector{};
    // The last C/H/S of the geometry, e.g. 79/1/18 for 1474560 bytes = 80 * 2 * 18 sectors, must
    // be readable, so the geometry covers the image to its end.
    EXPECT_EQ(disks.Read(0x00, c.geometry.cylinders - 1, c.geometry.heads - 1,
                         c.geometry.sectorsPerTrack, 1, sector),
              biosstatus::Ok);
  }
}

TEST(GeometryTest, OddDisketteSizesUseTheBootSectorOrTheNextStandardFormat) {
  // A DMF boot sector: 512-byte sectors, 3360 of them, 21 per track, 2 heads.
  std::string dmf(kSectorSize, '\0');
  dmf[0] = '\xEB';
  dmf[11] = 0x00, dmf[12] = 0x02;
  // 3360 = 80 * 2 * 21, the total the test expects back as 80/2/21.
  dmf[19] = static_cast<char>(3360 & 0xFF), dmf[20] = static_cast<char>(3360 >> 8);
  dmf[24] = 21;
  dmf[26] = 2;
  struct Case {
    const char* what;
    uint64_t bytes;
    std::string first;
    bool ok;
    ImageGeometry geometry;
  } cases[] = {
      {"DMF image", 1720320, dmf, true, {80, 2, 21}},
      {"DMF image cut short", 1000000, dmf, true, {80, 2, 21}},
      {"cut short, no boot sector", 1000000, "", true, {80, 2, 15}},
      {"a few bytes", 100, "", true, {40, 1, 8}},
      {"too large, no boot sector", 3000000, "", false, {}},
      {"empty", 0, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageGeometry g;
    std::string error;
    // The first bytes handed in are never longer than the image itself.
    const std::string first = c.first.substr(0, std::min<uint64_t>(c.bytes, c.first.size()));
    // The first argument is true for a diskette; the hard disk tests pass false.
    ASSERT_EQ(GuessGeometry(true, c.bytes,
                            std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size()),
                            g, error),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(g, c.geometry);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(GeometryTest, HardDiskHeadsAndSectorsComeFromAConsistentPartitionTable) {
  constexpr uint64_t kMb = 1 << 20;
  struct Case {
    const char* what;
    std::string mbr;
    uint64_t bytes;
    ImageGeometry geometry;
  } cases[] = {
      {"one partition", Mbr({{0x80, 0x06, 63, 32}}), 32 * kMb, {32, 64, 32}},
      {"largest end head of several",
       Mbr({{0x80, 0x06, 7, 17}, {0, 0x05, 14, 17}}),
       10 * kMb,
       {80, 15, 17}},
      {"end sectors disagree",
       Mbr({{0x80, 0x06, 7, 17}, {0, 0x05, 14, 63}}),
       10 * kMb,
       {20, 16, 63}},
      {"end sector 0", Mbr({{0x80, 0x06, 7, 0}}), 10 * kMb, {20, 16, 63}},
      {"no used entry", Mbr({}), 10 * kMb, {20, 16, 63}},
      {"no signature", Mbr({{0x80, 0x06, 63, 32}}, false), 10 * kMb, {20, 16, 63}},
      {"boot flag not 0 or 80h", Mbr({{0x12, 0x06, 63, 32}}), 10 * kMb, {20, 16, 63}},
      {"LBA-era ends", Mbr({{0x80, 0x0C, 254, 63}}), 8000 * kMb, {1019, 255, 63}},
      {"beyond 1024 cylinders", Mbr({{0x80, 0x06, 15, 63}}), 600 * kMb, {1024, 16, 63}},
      // Whole cylinders, as a BIOS counts them: a partial last one is left
      // to LBA reads, and a disk smaller than a cylinder still has one.
      {"partial last cylinder", "", 1000000, {1, 16, 63}},
      {"exactly two cylinders", "", 2 * 16 * 63 * kSectorSize, {2, 16, 63}},
      {"one sector past two cylinders", "", (2 * 16 * 63 + 1) * kSectorSize, {2, 16, 63}},
      {"less than a cylinder", "", 100000, {1, 16, 63}},
  };
  // Heads and sectors come from the end head and end sector of used entries; cylinders are the
  // size divided by one cylinder. For "one partition", 64 * 32 * 512 is 1 MiB, so 32 MiB gives 32.
  // For "end sectors disagree", 10 MiB / (16 * 63 * 512 = 516096) is 20.3, so 20 with the 16/63
  // fallback. For "LBA-era ends", 8000 MiB / 8225280 is 1019.9, so 1019, while "beyond 1024
  // cylinders" at 1219.1 stops at 1024.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageGeometry g;
    std::string error;
    ASSERT_TRUE(GuessGeometry(
        false, c.bytes, std::span(reinterpret_cast<const uint8_t*>(c.mbr.data()), c.mbr.size()), g,
        error));
    EXPECT_EQ(g, c.geometry);
  }
}

// A table that leaves the number of heads open (its one partition lies in
// cylinder 0) takes the boot sector's geometry when that fits the table,
// else the usual 255/63.
TEST(GeometryTest, TheBootSectorChoosesAmongGeometriesThatFitTheTable) {
  // The replaced entry starts at head 1 sector 1 of cylinder 0 with LBA 63 and holds 945 sectors,
  // ending at LBA 1007, which is head 15 sector 63 for any head count of 16 or more with 63
  // sectors. A 64/32 geometry would put LBA 63 at head 1 sector 32, so it does not fit and 255/63
  // is chosen instead.
  std::string mbr = Mbr({{0x80, 0x06, 15, 63}});
  const char entry[] = {'\x80',   1, 1, 0, 6, 15, 63, 0, 63, 0, 0, 0, static_cast<char>(945 & 0xFF),
                        945 >> 8, 0, 0};
  mbr.replace(446, 16, entry, 16);
  struct Case {
    int bootHeads, bootSpt;
    ImageGeometry geometry;
  } cases[] = {{16, 63, {20, 16, 63}}, {64, 32, {1, 255, 63}}, {0, 0, {1, 255, 63}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bootHeads << "/" << c.bootSpt);
    std::array<uint8_t, kSectorSize> boot{};
    boot[0] = 0xEB;
    // Byte 11 stays 0, so bytes 11 and 12 read as 0200h.
    boot[12] = 2;  // 512 bytes per sector
    boot[24] = static_cast<uint8_t>(c.bootSpt);
    boot[26] = static_cast<uint8_t>(c.bootHeads);
    uint64_t asked = 0;
    // Records which sector GuessGeometry asks for; each call hands back the prepared boot sector.
    const SectorReader read = [&](uint64_t lba, std::array<uint8_t, kSectorSize>& sector) {
      asked = lba;
      sector = boot;
      return true;
    };
    ImageGeometry g;
    std::string error;
    ASSERT_TRUE(GuessGeometry(false, 10 << 20,
                              std::span(reinterpret_cast<const uint8_t*>(mbr.data()), mbr.size()),
                              g, error, read));
    EXPECT_EQ(g, c.geometry);
    // 63 is the partition's start LBA from bytes 8 to 11 of the entry, where its boot sector lies.
    EXPECT_EQ(asked, 63u);
  }
}

// mformat writes a 21-sector DMF image of 1720320 bytes, a size absent from the standard table, so
// the geometry has to come from its boot sector.
TEST(GeometryTest, RealDisketteFormatsFromMformat) {
  if (std::system("command -v mformat >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mformat is not installed";
  TempDir dir;
  const auto dmf = dir.path() / "dmf.img";
  const std::string command =
      "mformat -C -i '" + dmf.string() + "' -t 80 -h 2 -s 21 :: >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(Disk(0x00, dmf), error)) << error;
  EXPECT_EQ(disks.Geometry(0x00), (ImageGeometry{80, 2, 21}));
}

// Hard disk images partitioned and formatted by today's tools, which neither
// end partitions on a cylinder boundary nor agree on one geometry: the one
// the table's C/H/S addresses were written with is found, and the start of
// each partition read by its C/H/S is the sector its LBA names.
TEST(GeometryTest, HardDiskImagesMadeByTodaysTools) {
  struct Step {
    std::string tool;
    std::vector<std::string> args;  // "IMG" stands for the image
    std::string input;
  };
  const std::string fdiskDos = "n\np\n1\n\n\nt\n6\na\nw\n";
  const std::string zeroChs =
      "zero C/H/S";  // a step of the test's own: the table's C/H/S bytes cleared
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    uint64_t bytes;
    std::vector<Step> steps;
    ImageGeometry geometry;
  } cases[] = {
      {"sfdisk, 1 MiB aligned",
       64 * kMiB,
       {{"sfdisk", {"--quiet", "IMG"}, "label: dos\ntype=6, bootable\n"}},
       {8, 255, 63}},
      {"sfdisk from sector 63, mkfs.fat -h 63 -g 255/63",
       32 * kMiB,
       {{"sfdisk", {"--quiet", "IMG"}, "label: dos\nstart=63, size=60000, type=6, bootable\n"},
        {"mkfs.fat",
         {"-F", "16", "-h", "63", "-g", "255/63", "--offset", "63", "IMG", "30000"},
         ""}},
       {4, 255, 63}},
      {"sfdisk, mkfs.fat --offset with its own 8/32 in the boot sector",
       64 * kMiB,
       {{"sfdisk", {"--quiet", "IMG"}, "label: dos\ntype=6, bootable\n"},
        {"mkfs.fat", {"--offset", "2048", "IMG", "60000"}, ""}},
       {8, 255, 63}},
      {"fdisk in DOS mode",
       100 * kMiB,
       {{"fdisk", {"-c=dos", "-u=cylinders", "IMG"}, fdiskDos}},
       {12, 255, 63}},
      {"fdisk in DOS mode, a DOS-era 16-head disk",
       100 * kMiB,
       {{"fdisk", {"-c=dos", "-u=cylinders", "-H", "16", "-S", "63", "IMG"}, fdiskDos}},
       {203, 16, 63}},
      {"fdisk, 16 heads, the end past cylinder 1023",
       1024 * kMiB,
       {{"fdisk", {"-c=dos", "-u=cylinders", "-H", "16", "-S", "63", "IMG"}, fdiskDos}},
       {1024, 16, 63}},
      {"parted, 1 MiB aligned",
       64 * kMiB,
       {{"parted",
         {"-s", "IMG", "mklabel", "msdos", "mkpart", "primary", "fat16", "1MiB", "100%", "set", "1",
          "boot", "on"},
         ""}},
       {1024, 4, 32}},
      {"parted from sector 63",
       64 * kMiB,
       {{"parted",
         {"-s", "IMG", "mklabel", "msdos", "mkpart", "primary", "fat16", "63s", "100000s"},
         ""}},
       {1024, 4, 32}},
      {"sfdisk above 8 GB, the end saturated at 1023/254/63",
       9 * 1024 * kMiB,
       {{"sfdisk", {"--quiet", "IMG"}, "label: dos\ntype=c, bootable\n"}},
       {1024, 255, 63}},
      {"parted above 8 GB",
       9 * 1024 * kMiB,
       {{"parted",
         {"-s", "IMG", "mklabel", "msdos", "mkpart", "primary", "fat32", "1MiB", "100%"},
         ""}},
       {1024, 4, 32}},
      {"a table without C/H/S: the boot sector's 64/32",
       64 * kMiB,
       {{"sfdisk", {"--quiet", "IMG"}, "label: dos\ntype=6, bootable\n"},
        {"mkfs.fat", {"-g", "64/32", "--offset", "2048", "IMG", "60000"}, ""},
        {zeroChs, {}, ""}},
       {64, 64, 32}},
  };
  // Expected cylinders follow from size and geometry: 64 MiB / (255 * 63 * 512) is 8.2, so 8; 100
  // MiB / (16 * 63 * 512) is 203.2, so 203; 64 MiB / (4 * 32 * 512) is exactly 1024; and with
  // 64/32, 64 MiB gives 64. Larger results stop at 1024, as in both cases above 8 GB.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto image = dir.path() / "hd.img";
    test::MakeZeroImage(image, c.bytes);  // sparse
    bool made = true;
    for (const Step& step : c.steps) {
      // Clears bytes 1 to 3 (start C/H/S) and 5 to 7 (end C/H/S) of all four entries; boot flag,
      // type and LBA fields stay.
      if (step.tool == zeroChs) {
        test::SectorBytes mbr = test::ReadImageSector(image, 0);
        for (int i = 0; i < 4; ++i) {
          for (size_t at : {1, 2, 3, 5, 6, 7})
            mbr[446 + 16 * i + at] = 0;
        }
        test::WriteImageSector(image, 0, mbr);
        continue;
      }
      // A missing tool skips only this case, printed in the same style as gtest's own skip line;
      // the remaining cases still run.
      if (test::FindTool(step.tool).empty()) {
        std::cout << "[ SKIPPED  ] " << c.what << ": " << step.tool << " is not installed\n";
        made = false;
        break;
      }
      std::vector<std::string> args = step.args;
      // Each "IMG" placeholder becomes the image path.
      std::replace(args.begin(), args.end(), std::string("IMG"), image.string());
      const test::ProcessResult r = test::RunTool(step.tool, args, step.input);
      ASSERT_EQ(r.exitCode, 0) << step.tool << ": " << r.out << r.err;
    }
    if (!made) continue;
    // A mark in the last sector, past the last whole cylinder where there is one.
    const uint64_t last = c.bytes / kSectorSize - 1;
    test::SectorBytes mark{};
    std::fill(mark.begin(), mark.end(), uint8_t{0xA5});
    test::WriteImageSector(image, last, mark);
    ImageBiosDisks disks(false);
    std::string error;
    ASSERT_TRUE(disks.Attach(Disk(0x80, image), error)) << error;
    EXPECT_EQ(disks.Geometry(0x80), c.geometry);
    const test::SectorBytes mbr = test::ReadImageSector(image, 0);
    for (int i = 0; i < 4; ++i) {
      const uint8_t* entry = &mbr[446 + 16 * i];
      // Sector is the low six bits of byte 2, and its top two bits are cylinder bits 8 and 9 above
      // byte 3; bytes FFh FFh give sector 63, cylinder 1023.
      const int sector = entry[2] & 0x3F, head = entry[1],
                cylinder = entry[3] | ((entry[2] & 0xC0) << 2);
      // Unused entries (type 0) and entries whose C/H/S was zeroed are skipped, so the zeroed case
      // checks only the LBA reads below.
      if (entry[4] == 0 || sector == 0) continue;
      const uint32_t lba = entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t(entry[11]) << 24;
      std::array<uint8_t, kSectorSize> byChs{};
      EXPECT_EQ(disks.Read(0x80, cylinder, head, sector, 1, byChs), biosstatus::Ok)
          << "partition " << i + 1;
      // The C/H/S read must land on the sector the entry's LBA names, which holds only if the
      // guessed geometry is the one the table was written with.
      EXPECT_EQ(byChs, test::ReadImageSector(image, lba)) << "partition " << i + 1;
    }
    // Every sector stays within reach by LBA, the last one too.
    std::array<uint8_t, kSectorSize> byLba{};
    EXPECT_EQ(disks.ReadSectors(0x80, last, 1, byLba), biosstatus::Ok);
    EXPECT_EQ(byLba, mark);
    // Sectors past the last whole cylinder still count in the disk's size.
    EXPECT_EQ(disks.DiskSectors(0x80), last + 1);
    std::filesystem::remove(image);
  }
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A 360K diskette in A: (40 cylinders, 2 heads, 9 sectors) and a 20-sector
// hard disk, cut off in the middle of its geometry's first track: disks in
// memory, their geometry guessed as for image files.
class BiosDiskTest : public ::testing::Test {
 protected:
  // The hard disk holds 20 sectors, less than one 16/63 cylinder, so it gets one cylinder whose
  // head 0 ends after sector 20.
  void SetUp() override {
    auto a = std::make_unique<MemorySectorDevice>(Bytes(NumberedImage(368640)));
    auto c = std::make_unique<MemorySectorDevice>(Bytes(NumberedImage(20 * kSectorSize)));
    // The raw pointers are taken before the moves that hand ownership to disks; they stay valid
    // while the fixture's disks lives.
    floppy = a.get();
    hard = c.get();
    std::string error;
    ASSERT_TRUE(disks.AttachDevice(0x00, std::move(a), error)) << error;
    ASSERT_TRUE(disks.AttachDevice(0x80, std::move(c), error)) << error;
  }
  MemorySectorDevice* floppy = nullptr;
  MemorySectorDevice* hard = nullptr;
  ImageBiosDisks disks{false};
};

// Tracing the 40/2/9 diskette: 1/0/3 is (1 * 2 + 0) * 9 + 2 = 20 and 39/1/9 is 79 * 9 + 8 = 719.
// Addresses a C/H/S call can encode but the disk lacks give SectorNotFound; sector 0, count 0, a
// short buffer, cylinder 1024, sector 64 and a negative head give BadCommand; drives not attached
// give Timeout.
TEST_F(BiosDiskTest, EachStatusOfARead) {
  struct Case {
    uint8_t drive;
    int cylinder, head, sector, count;
    size_t buffer;
    uint8_t status;
    uint32_t lba;  // of the first sector read
  } cases[] = {
      {0x00, 0, 0, 1, 1, 512, biosstatus::Ok, 0},
      {0x00, 0, 1, 1, 1, 512, biosstatus::Ok, 9},
      {0x00, 1, 0, 3, 1, 512, biosstatus::Ok, 20},
      {0x00, 39, 1, 9, 1, 512, biosstatus::Ok, 719},
      {0x00, 0, 0, 9, 2, 1024, biosstatus::Ok, 8},  // goes on at the next head
      {0x00, 40, 0, 1, 1, 512, biosstatus::SectorNotFound, 0},
      {0x00, 0, 2, 1, 1, 512, biosstatus::SectorNotFound, 0},
      {0x00, 0, 0, 10, 1, 512, biosstatus::SectorNotFound, 0},
      {0x00, 39, 1, 9, 2, 1024, biosstatus::SectorNotFound, 0},  // runs off the disk
      {0x00, 0, 0, 0, 1, 512, biosstatus::BadCommand, 0},
      {0x00, 0, 0, 1, 0, 512, biosstatus::BadCommand, 0},
      {0x00, 0, 0, 1, 2, 1023, biosstatus::BadCommand, 0},  // buffer too small
      {0x00, 1024, 0, 1, 1, 512, biosstatus::BadCommand, 0},
      {0x00, 0, 0, 64, 1, 512, biosstatus::BadCommand, 0},
      {0x00, 0, -1, 1, 1, 512, biosstatus::BadCommand, 0},
      {0x01, 0, 0, 1, 1, 512, biosstatus::Timeout, 0},
      {0x81, 0, 0, 1, 1, 512, biosstatus::Timeout, 0},
      {0x02, 0, 0, 1, 1, 512, biosstatus::Timeout, 0},
      {0x80, 0, 0, 20, 1, 512, biosstatus::Ok, 19},
      {0x80, 0, 0, 20, 2, 1024, biosstatus::SectorNotFound, 0},  // past the end of the short image
      {0x80, 0, 0, 21, 1, 512, biosstatus::SectorNotFound, 0},
      {0x80, 0, 1, 1, 1, 512, biosstatus::SectorNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.drive) << std::dec << " " << c.cylinder
                                    << "/" << c.head << "/" << c.sector << " x" << c.count);
    // Filled with EEh so a failed read that touched the buffer would show.
    std::vector<uint8_t> buffer(c.buffer, 0xEE);
    ASSERT_EQ(disks.Read(c.drive, c.cylinder, c.head, c.sector, c.count, buffer), c.status);
    if (c.status == biosstatus::Ok) {
      for (int i = 0; i < c.count; ++i)
        EXPECT_EQ(LbaOf(std::span(buffer).subspan(i * kSectorSize)), c.lba + i);
    } else {
      EXPECT_EQ(buffer, std::vector<uint8_t>(c.buffer, 0xEE)) << "a failed read transfers nothing";
    }
    // Verify makes the same checks without a buffer.
    if (c.buffer >= size_t(c.count) * kSectorSize) {
      EXPECT_EQ(disks.Verify(c.drive, c.cylinder, c.head, c.sector, c.count), c.status);
    }
  }
  // Reset succeeds on attached drives and times out on drive 01h, which has none.
  EXPECT_EQ(disks.Reset(0x00), biosstatus::Ok);
  EXPECT_EQ(disks.Reset(0x80), biosstatus::Ok);
  EXPECT_EQ(disks.Reset(0x01), biosstatus::Timeout);
}

TEST_F(BiosDiskTest, ParametersOfTheHardDiskAndOfMissingDrives) {
  DriveParameters p;
  ASSERT_EQ(disks.GetParameters(0x80, p), biosstatus::Ok);
  // The 20-sector disk is reported as 16 heads, 63 sectors and a single cylinder, numbered 0.
  EXPECT_EQ(p.maxHead, 15);
  EXPECT_EQ(p.maxCylinder, 0);
  EXPECT_EQ(p.sectorsPerTrack, 63);
  EXPECT_EQ(p.driveCount, 1);
  // A missing drive fails but still tells how many drives of its kind exist.
  EXPECT_EQ(disks.GetParameters(0x81, p), biosstatus::Timeout);
  // One diskette drive (00h) exists, so asking for 01h also reports a count of one.
  EXPECT_EQ(p.driveCount, 1);
  EXPECT_EQ(disks.GetParameters(0x01, p), biosstatus::Timeout);
  EXPECT_EQ(p.driveCount, 1);
  NoBiosDisks none;
  EXPECT_EQ(none.GetParameters(0x80, p), biosstatus::Timeout);
  EXPECT_EQ(p.driveCount, 0);
}

// LBA 53 is (2 * 2 + 1) * 9 + 8; the next sector wraps to cylinder 3, head 0, sector 1.
TEST_F(BiosDiskTest, AWriteChangesExactlyItsSectors) {
  std::vector<uint8_t> expected = floppy->Bytes();
  std::vector<uint8_t> data(2 * kSectorSize);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 13 + 5);
  // Cylinder 2, head 1, sectors 9 and then cylinder 3, head 0, sector 1: LBA 53, 54.
  ASSERT_EQ(disks.Write(0x00, 2, 1, 9, 2, data), biosstatus::Ok);
  std::copy(data.begin(), data.end(), expected.begin() + 53 * kSectorSize);
  EXPECT_EQ(floppy->Bytes(), expected);
  std::vector<uint8_t> back(2 * kSectorSize);
  ASSERT_EQ(disks.Read(0x00, 2, 1, 9, 2, back), biosstatus::Ok);
  EXPECT_EQ(back, data);

  // Writes that fail leave the disk alone.
  const std::vector<uint8_t> hardBefore = hard->Bytes();
  // Each failure is of a different kind: running past the 20-sector image, sector 0, three sectors
  // from a two-sector buffer, and a drive not attached.
  EXPECT_EQ(disks.Write(0x80, 0, 0, 20, 2, data), biosstatus::SectorNotFound);
  EXPECT_EQ(disks.Write(0x80, 0, 0, 0, 1, data), biosstatus::BadCommand);
  EXPECT_EQ(disks.Write(0x80, 0, 0, 1, 3, data), biosstatus::BadCommand);
  EXPECT_EQ(disks.Write(0x01, 0, 0, 1, 1, data), biosstatus::Timeout);
  EXPECT_EQ(hard->Bytes(), hardBefore);
  EXPECT_EQ(floppy->Bytes(), expected);
}

// An image file is written in place and never made longer by a write that fails.
TEST(BiosDiskImageTest, AWriteReachesTheImageFile) {
  TempDir dir;
  const auto image = dir.Write("c.img", NumberedImage(20 * kSectorSize));
  ImageBiosDisks disks(false);
  std::string error;
  ASSERT_TRUE(disks.Attach(Disk(0x80, image), error)) << error;
  std::vector<uint8_t> data(kSectorSize, 0x5A);
  // Sector 20 on head 0 is LBA 19, the last of the image, hence the replace at 19 * kSectorSize
  // below.
  ASSERT_EQ(disks.Write(0x80, 0, 0, 20, 1, data), biosstatus::Ok);
  EXPECT_EQ(disks.Write(0x80, 0, 0, 20, 2, std::vector<uint8_t>(2 * kSectorSize)),
            biosstatus::SectorNotFound);
  std::string expected = NumberedImage(20 * kSectorSize);
  expected.replace(19 * kSectorSize, kSectorSize, std::string(kSectorSize, 0x5A));
  EXPECT_EQ(ReadHostFile(image), expected);
}

TEST(BiosDiskReadOnlyTest, AReadOnlyImageIsNeverWritten) {
  TempDir dir;
  const auto image = dir.Write("a.img", NumberedImage(737280));
  const std::string before = ReadHostFile(image);
  DiskImageConfig disk = Disk(0x00, image);
  // Set on the config, as opposed to the next test where the host file's permissions make the
  // image read-only.
  disk.readOnly = true;
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(disk, error)) << error;
  std::vector<uint8_t> data(kSectorSize, 0x00), sector(kSectorSize);
  EXPECT_EQ(disks.Read(0x00, 0, 0, 1, 1, sector), biosstatus::Ok);
  EXPECT_EQ(disks.Write(0x00, 0, 0, 1, 1, data), biosstatus::WriteProtected);
  // The protection is seen before the sector is looked for.
  EXPECT_EQ(disks.Write(0x00, 90, 0, 1, 1, data), biosstatus::WriteProtected);
  EXPECT_EQ(ReadHostFile(image), before);
  // No file named after the image with .qmxundo is made either.
  EXPECT_FALSE(std::filesystem::exists(image.string() + ".qmxundo"));
}

TEST(BiosDiskReadOnlyTest, AFileTheUserMayNotWriteIsOpenedReadOnly) {
  // Root can write the file whatever its permissions, so the protection could not be seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const auto image = dir.Write("a.img", NumberedImage(368640));
  // Only the owner may read and nobody may write, which Attach still accepts.
  std::filesystem::permissions(image, std::filesystem::perms::owner_read);
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(Disk(0x00, image), error)) << error;
  std::vector<uint8_t> data(kSectorSize, 0x00);
  EXPECT_EQ(disks.Write(0x00, 0, 0, 1, 1, data), biosstatus::WriteProtected);
  EXPECT_EQ(ReadHostFile(image), NumberedImage(368640));
}

TEST(BiosDiskAttachTest, UnusableImagesAreRefusedWithTheirName) {
  TempDir dir;
  const auto good = dir.Write("good.img", std::string(368640, '\0'));
  const auto empty = dir.Write("empty.img", "");
  const auto big = dir.Write("big.img", std::string(3000000, '\0'));
  struct Case {
    const char* what;
    DiskImageConfig disk;
    const char* inMessage;
  } cases[] = {
      {"missing", Disk(0x80, dir.path() / "nothing.img"), "nothing.img"},
      {"a directory", Disk(0x80, dir.path()), dir.path().c_str()},
      {"a character device", Disk(0x80, "/dev/null"),
       "a character device, not a regular file or a block device"},
      {"empty", Disk(0x80, empty), "empty"},
      {"no diskette format", Disk(0x00, big), "chs="},
      {"second of a stack missing",
       {0x00, {good.string(), (dir.path() / "b2.img").string()}, false, {}, ""},
       "b2.img"},
      {"drive 81h", Disk(0x81, good), "80, 00 or 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBiosDisks disks;
    std::string error;
    EXPECT_FALSE(disks.Attach(c.disk, error));
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
    // A refused drive has no geometry afterwards.
    EXPECT_FALSE(disks.Geometry(c.disk.drive));
  }
  // A size no diskette has is usable once its geometry is given.
  DiskImageConfig disk = Disk(0x00, big);
  // 80 * 2 * 36 sectors is 2949120 bytes, which fits in the 3000000-byte file; 79/1/36 is then its
  // last sector.
  disk.chs = ImageGeometry{80, 2, 36};
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(disk, error)) << error;
  std::vector<uint8_t> sector(kSectorSize);
  EXPECT_EQ(disks.Read(0x00, 79, 1, 36, 1, sector), biosstatus::Ok);
}

TEST(BiosDiskStackTest, DiskettesOfAStackComeInOneAfterTheOther) {
  TempDir dir;
  DiskImageConfig stack;
  stack.drive = 0x00;
  // Each image is filled with its own digit, so sector[0] shows which diskette is in.
  for (char c : std::string("123")) {
    stack.images.push_back(
        dir.Write(std::string("disk") + c + ".img", std::string(368640, c)).string());
  }
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(stack, error)) << error;
  std::vector<uint8_t> sector(kSectorSize);
  for (char c : std::string("123")) {
    ASSERT_EQ(disks.Read(0x00, 0, 0, 1, 1, sector), biosstatus::Ok);
    EXPECT_EQ(sector[0], c);
    EXPECT_EQ(disks.ImagePath(0x00), (dir.path() / (std::string("disk") + c + ".img")).string());
    // True while a further image follows the current one; false once the third is in.
    EXPECT_EQ(disks.InsertNextDiskette(0x00), c != '3');
  }
  // The last diskette stays in once the stack is used up.
  ASSERT_EQ(disks.Read(0x00, 0, 0, 1, 1, sector), biosstatus::Ok);
  EXPECT_EQ(sector[0], '3');
  EXPECT_FALSE(disks.InsertNextDiskette(0x80));
  EXPECT_FALSE(disks.InsertNextDiskette(0x01));
  // The stack keeps its size when it is used up; other drives have none.
  EXPECT_EQ(disks.StackedDiskettes(0x00), 3u);
  EXPECT_EQ(disks.StackedDiskettes(0x01), 0u);
}

// A diskette of a stack that was swapped for a named pipe after start-up
// leaves the drive empty when its turn comes; nothing waits on the pipe.
TEST(BiosDiskStackTest, APipeSwappedInForTheNextDisketteLeavesTheDriveEmpty) {
  TempDir dir;
  DiskImageConfig stack;
  stack.drive = 0x00;
  stack.images = {dir.Write("one.img", std::string(368640, '1')).string(),
                  dir.Write("two.img", std::string(368640, '2')).string()};
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(stack, error)) << error;
  // The second image is replaced by a named pipe after Attach has accepted it.
  std::filesystem::remove(stack.images[1]);
  ASSERT_EQ(::mkfifo(stack.images[1].c_str(), 0600), 0);
  // The change itself is accepted; the empty drive shows only on the next read.
  EXPECT_TRUE(disks.InsertNextDiskette(0x00));
  std::vector<uint8_t> sector(kSectorSize);
  EXPECT_EQ(disks.Read(0x00, 0, 0, 1, 1, sector), biosstatus::Timeout);
  EXPECT_EQ(disks.ImagePath(0x00), "");
}

// SetVectorMbr sets a sector that ReadThroughVector hands back for LBA 0 of drive 80h, while Read
// keeps giving the image.
TEST(BiosDiskStealthTest, OnlyReadsThroughTheVectorSeeTheHiddenMbr) {
  TempDir dir;
  const auto image = dir.Write("c.img", NumberedImage(64 * kSectorSize));
  ImageBiosDisks disks;
  std::string error;
  ASSERT_TRUE(disks.Attach(Disk(0x80, image), error)) << error;
  std::vector<uint8_t> sectors(2 * kSectorSize);
  // No resident program: both roads see the image.
  ASSERT_EQ(disks.ReadThroughVector(0x80, 0, 0, 1, 1, sectors), biosstatus::Ok);
  EXPECT_EQ(LbaOf(sectors), 0u);

  std::array<uint8_t, kSectorSize> clean{};
  clean.fill(0xC1);
  disks.SetVectorMbr(clean);
  // In a two-sector read only the first sector is replaced; the second still comes from LBA 1.
  ASSERT_EQ(disks.ReadThroughVector(0x80, 0, 0, 1, 2, sectors), biosstatus::Ok);
  EXPECT_TRUE(std::equal(clean.begin(), clean.end(), sectors.begin()));
  EXPECT_EQ(LbaOf(std::span(sectors).subspan(kSectorSize)), 1u);
  ASSERT_EQ(disks.ReadThroughVector(0x80, 0, 0, 2, 1, sectors), biosstatus::Ok);
  EXPECT_EQ(LbaOf(sectors), 1u);
  ASSERT_EQ(disks.Read(0x80, 0, 0, 1, 1, sectors), biosstatus::Ok);
  EXPECT_EQ(LbaOf(sectors), 0u);
  // Offset 4 of LBA 0 in NumberedImage is (0 * 7 + 4) = 4, which the C1h fill can never give.
  EXPECT_EQ(sectors[4], 4) << "the direct read sees the image";
}

}  // namespace
}  // namespace qmx::pc
