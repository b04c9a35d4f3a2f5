/*
 * Tests the boot record rules and builders. It checks which partition entries and boot sectors the
 * scanner and repair rule sets accept, how IsValidMbr picks the one entry whose boot sector it
 * checks, and how the clean MBR and the diskette boot sector are assembled from existing sectors.
 * Each rule table runs both the dedicated functions and the BootRecordRules-driven ones, so the
 * two paths must agree case by case. Partition cases start from DosEntry or Fitting and boot
 * sector cases from GoodBootSector, so each case differs from a passing one only in the fields its
 * lambda changes.
 */
#include "common/bootrec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "common/bootcode.h"
#include "layout/sector.h"

namespace qmx::common {
namespace {

using namespace layout;  // the boot sector layouts these tests build sectors from

using Sector = std::array<uint8_t, layout::kSectorSize>;

// A FAT16 partition from cylinder 0, head 1 to cylinder 1, head 254 of a disk
// with 255 heads.
PartitionEntry DosEntry() {
  // Offsets are whole tracks of 63 sectors. The start at cylinder 0, head 1 is sector 63, and the
  // 32067 sectors are two cylinders of 255 × 63 = 16065 less that first track, 32130 − 63.
  return {0x80, 1, PackCylinderSector(0, 1), 0x06, 254, PackCylinderSector(1, 63), 63, 32067};
}

// One partition entry with the answer each rule set must give; the loop below feeds it to the
// dedicated function and to IsPlausibleEntry with the matching BootRecordRules.
struct EntryCase {
  const char* what;
  PartitionEntry entry;
  bool scanner;  // IsPlausiblePartitionEntry
  bool repair;   // IsPlausiblePartitionEntryOnDisk with kDisk
};

// 16 heads (0-15), 100 cylinders.
constexpr DiskGeometry kDisk{15, 100, 63};

// Takes the entry by value, so the base from DosEntry or Fitting is never altered and each case
// differs from it only in what the lambda sets.
PartitionEntry With(PartitionEntry e, auto&& change) {
  change(e);
  return e;
}

// A partition that fits kDisk: cylinder 1 head 0 to cylinder 50 head 15.
PartitionEntry Fitting(uint8_t type) {
  // 1008 is one cylinder of kDisk, 16 heads × 63 sectors, so cylinder 1 starts at sector 1008 and
  // cylinders 1 to 50 hold 50 × 1008 sectors; the entry is inactive.
  return {0x00, 0, PackCylinderSector(1, 1), type, 15, PackCylinderSector(50, 63), 1008, 50 * 1008};
}

TEST(PartitionEntryRulesTest, ScannerAndRepairRules) {
  const EntryCase cases[] = {
      {"unused entry with garbage",
       With(DosEntry(),
            [](auto& e) {
              // With type 0, both rule sets must accept the entry whatever its status and end head
              // hold.
              e.type = 0;
              e.status = 0x33;
              e.endHead = 0;
            }),
       true, true},
      {"active FAT16", DosEntry(), true, true},
      {"inactive FAT12",
       With(DosEntry(),
            [](auto& e) {
              e.status = 0;
              e.type = 0x01;
            }),
       true, true},
      {"FAT16 up to 32 MB", With(DosEntry(), [](auto& e) { e.type = 0x04; }), true, true},
      {"status 01h", With(DosEntry(), [](auto& e) { e.status = 0x01; }), false, true},
      {"ends on its start head", With(DosEntry(), [](auto& e) { e.endHead = 1; }), false, true},
      {"start and end in one cylinder",
       With(DosEntry(), [](auto& e) { e.endCylSec = PackCylinderSector(0, 63); }), false, true},
      // Cylinder 256 differs from cylinder 0 only in the bits kept beside the sector.
      {"end cylinder above 255",
       With(DosEntry(), [](auto& e) { e.endCylSec = PackCylinderSector(256, 63); }), true, true},
      {"start cylinder above the end one",
       With(DosEntry(), [](auto& e) { e.startCylSec = PackCylinderSector(256, 1); }), false, true},
      {"extended type", With(DosEntry(), [](auto& e) { e.type = 0x05; }), false, true},
      {"secured FAT16 C6h", With(DosEntry(), [](auto& e) { e.type = 0xC6; }), false, true},
      {"secured extended C5h", With(DosEntry(), [](auto& e) { e.type = 0xC5; }), false, true},
      {"C0h is no secured type", With(DosEntry(), [](auto& e) { e.type = 0xC0; }), false, false},
      {"C7h is C0h + 07h", With(DosEntry(), [](auto& e) { e.type = 0xC7; }), false, false},
      {"Linux, does not fit the disk", With(DosEntry(), [](auto& e) { e.type = 0x83; }), false,
       false},
      {"Linux, fits the disk", Fitting(0x83), false, true},
      {"fits, but status 12h", With(Fitting(0x83), [](auto& e) { e.status = 0x12; }), false, false},
      {"fits, status 12h, DOS type", With(Fitting(0x06), [](auto& e) { e.status = 0x12; }), false,
       true},
      {"end head above the disk's", With(Fitting(0x83), [](auto& e) { e.endHead = 16; }), false,
       false},
      {"start cylinder at the disk's count",
       With(Fitting(0x83),
            [](auto& e) {
              // kDisk's cylinders run from 0 to 99, so a start at 100 must fail the repair rules;
              // the end moves to 101 so the start stays below it and is the only fault.
              e.startCylSec = PackCylinderSector(100, 1);
              e.endCylSec = PackCylinderSector(101, 1);
            }),
       false, false},
      {"end cylinder at the disk's count",
       With(Fitting(0x83), [](auto& e) { e.endCylSec = PackCylinderSector(100, 63); }), false,
       true},
      {"end cylinder past the disk's count",
       With(Fitting(0x83), [](auto& e) { e.endCylSec = PackCylinderSector(101, 63); }), false,
       false},
      {"one cylinder, not a DOS type",
       With(Fitting(0x83), [](auto& e) { e.endCylSec = PackCylinderSector(1, 63); }), false, false},
      {"one cylinder, secured DOS type",
       With(Fitting(0xC6), [](auto& e) { e.endCylSec = PackCylinderSector(1, 63); }), false, true},
  };
  // Each case goes through all four entry points, so the wrappers and the rules-driven test cannot
  // drift apart.
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsPlausiblePartitionEntry(c.entry), c.scanner);
    EXPECT_EQ(IsPlausiblePartitionEntryOnDisk(c.entry, kDisk), c.repair);
    EXPECT_EQ(IsPlausibleEntry(c.entry, BootRecordRules::ForScanner()), c.scanner);
    EXPECT_EQ(IsPlausibleEntry(c.entry, BootRecordRules::ForRepair(kDisk)), c.repair);
  }
}

// A hard disk FAT boot sector both rules accept.
Sector GoodBootSector() {
  Sector s{};
  // Standard block order: 512 bytes per sector, 4 per cluster, 1 reserved, 2 FATs, 512 root
  // entries, no 16-bit count, media F8h, 32 per FAT, 63 per track, 255 heads, 63 hidden and 32067
  // sectors. These match the partition DosEntry describes.
  BiosParameterBlock b{512, 4, 1, 2, 512, 0, 0xF8, 32, 63, 255, 63, 32067};
  // The block fills the 25 bytes from offset 11, after the jump and the OEM name.
  StoreBiosParameterBlock(b, std::span<uint8_t, 25>(s.data() + 11, 25));
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// Reads the good sector's block back, changes it and stores it again, so a case differs only in
// the fields its lambda sets and keeps the signature.
Sector WithBpb(auto&& change) {
  Sector s = GoodBootSector();
  BiosParameterBlock b = ReadBiosParameterBlock(s);
  change(b);
  StoreBiosParameterBlock(b, std::span<uint8_t, 25>(s.data() + 11, 25));
  return s;
}

TEST(BootSectorRulesTest, ScannerAndRepairRules) {
  struct Case {
    const char* what;
    Sector sector;
    bool scanner;  // IsDosBootSector
    bool repair;   // IsHardDiskBootSector
  };
  // Both signature cases keep a valid block, so only the 55h AAh test can reject them.
  Sector noSignature = GoodBootSector();
  noSignature[510] = 0;
  Sector swappedSignature = GoodBootSector();
  std::swap(swappedSignature[510], swappedSignature[511]);
  // Beyond the signature, the table expects the scanner to take only 512 and 1024 byte sectors,
  // and repair to take 256 to 2048 but not 513. Repair must also reject one FAT, diskette media
  // F0h and, of the cluster sizes listed, every one but 4 and 64.
  const Case cases[] = {
      {"hard disk FAT boot sector", GoodBootSector(), true, true},
      {"no signature", noSignature, false, false},
      {"signature bytes swapped", swappedSignature, false, false},
      {"1024 bytes per sector", WithBpb([](auto& b) { b.bytesPerSector = 1024; }), true, true},
      {"2048 bytes per sector", WithBpb([](auto& b) { b.bytesPerSector = 2048; }), false, true},
      {"256 bytes per sector", WithBpb([](auto& b) { b.bytesPerSector = 256; }), false, true},
      {"odd sector size", WithBpb([](auto& b) { b.bytesPerSector = 513; }), false, false},
      {"no FAT", WithBpb([](auto& b) { b.fatCount = 0; }), false, false},
      {"one FAT", WithBpb([](auto& b) { b.fatCount = 1; }), true, false},
      {"no reserved sector", WithBpb([](auto& b) { b.reservedSectors = 0; }), false, false},
      {"0 sectors per cluster", WithBpb([](auto& b) { b.sectorsPerCluster = 0; }), false, false},
      {"1 sector per cluster", WithBpb([](auto& b) { b.sectorsPerCluster = 1; }), true, false},
      {"2 sectors per cluster", WithBpb([](auto& b) { b.sectorsPerCluster = 2; }), true, false},
      {"5 sectors per cluster", WithBpb([](auto& b) { b.sectorsPerCluster = 5; }), true, false},
      {"64 sectors per cluster", WithBpb([](auto& b) { b.sectorsPerCluster = 64; }), true, true},
      {"diskette media F0h", WithBpb([](auto& b) { b.mediaDescriptor = 0xF0; }), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsDosBootSector(c.sector), c.scanner);
    EXPECT_EQ(IsHardDiskBootSector(c.sector), c.repair);
    EXPECT_EQ(PassesBootSectorTest(c.sector, BootRecordRules::ForScanner()), c.scanner);
    EXPECT_EQ(PassesBootSectorTest(c.sector, BootRecordRules::ForRepair(kDisk)), c.repair);
  }
}

// One four-slot table, the rule set it is judged by and the stub check's answer; checkedEntry
// names the slot IsValidMbr must hand to that check.
struct MbrCase {
  const char* what;
  std::array<PartitionEntry, 4> table;
  BootRecordRules rules;
  bool checkPasses;  // what the boot sector check answers
  bool valid;        // IsValidMbr
  int checkedEntry;  // the entry handed to the check, -1 for no call
};

TEST(IsValidMbrTest, FirstActivePlausibleEntryDecides) {
  const PartitionEntry none{};
  const PartitionEntry active = DosEntry();
  const PartitionEntry inactive = With(DosEntry(), [](auto& e) { e.status = 0; });
  // End head 0 makes this active entry implausible, so IsValidMbr must pass over it without
  // calling the check.
  const PartitionEntry activeImplausible = With(DosEntry(), [](auto& e) { e.endHead = 0; });
  PartitionEntry second = DosEntry();
  second.rba = 40000;  // tells the two active entries apart
  // An active Linux entry that fits kDisk: the scanner rules reject its type and the repair rules
  // accept it, so only repair reaches the boot sector check.
  const PartitionEntry activeLinux = With(Fitting(0x83), [](auto& e) { e.status = 0x80; });
  const auto scanner = BootRecordRules::ForScanner();
  const auto repair = BootRecordRules::ForRepair(kDisk);

  // clang-format off
  const MbrCase cases[] = {
      {"four zero entries", {none, none, none, none}, scanner, true, false, -1},
      {"only inactive entries", {inactive, inactive, none, none}, scanner, true, false, -1},
      {"one active entry, boot sector passes", {inactive, active, none, none}, scanner, true, true, 1},
      {"one active entry, boot sector fails", {active, none, none, none}, scanner, false, false, 0},
      {"active in the last slot", {none, none, inactive, active}, scanner, true, true, 3},
      {"first active implausible, second decides", {activeImplausible, second, none, none}, scanner, true, true, 1},
      {"only active entry implausible", {activeImplausible, inactive, none, none}, scanner, true, false, -1},
      {"two active plausible, the first decides", {active, second, none, none}, scanner, false, false, 0},
      {"Linux partition: scanner passes over it", {activeLinux, none, none, none}, scanner, true, false, -1},
      {"Linux partition fitting the disk: repair checks it", {activeLinux, none, none, none}, repair, true, true, 0},
  };
  // clang-format on
  for (const MbrCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A zeroed sector leaves unset bytes empty; the signature is added so only the table and the
    // check decide.
    Sector mbr{};
    for (int i = 0; i < 4; ++i)
      WritePartitionEntry(mbr, i, c.table[i]);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::vector<PartitionEntry> checked;
    // The stub records every entry it is handed and answers c.checkPasses, so the test sees which
    // entry, if any, IsValidMbr chose.
    const bool valid = IsValidMbr(mbr, c.rules, [&](const PartitionEntry& e) {
      checked.push_back(e);
      return c.checkPasses;
    });
    EXPECT_EQ(valid, c.valid);
    if (c.checkedEntry < 0) {
      EXPECT_TRUE(checked.empty());
    } else {
      // Exactly one call: the first active plausible entry's answer is final even when it fails,
      // as the two-active case shows.
      ASSERT_EQ(checked.size(), 1u);
      EXPECT_EQ(checked[0], c.table[c.checkedEntry]);
    }
  }
}

TEST(IsValidMbrTest, NeedsTheBootSignature) {
  Sector mbr{};
  WritePartitionEntry(mbr, 0, DosEntry());
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  int calls = 0;
  const auto check = [&](const PartitionEntry&) {
    ++calls;
    return true;
  };
  EXPECT_TRUE(IsValidMbr(mbr, BootRecordRules::ForScanner(), check));
  // Clearing AAh must make IsValidMbr fail before it consults the check, which the final count of
  // one call proves.
  mbr[511] = 0x00;
  EXPECT_FALSE(IsValidMbr(mbr, BootRecordRules::ForScanner(), check));
  EXPECT_EQ(calls, 1);
}

TEST(BuildCleanMbrTest, CleanCodeWithTheDisksTableAndSignature) {
  Sector current;
  // i × 7 + 3 gives different values over any 256 consecutive offsets, so a byte taken from a
  // neighbouring offset would not match.
  for (size_t i = 0; i < current.size(); ++i)
    current[i] = static_cast<uint8_t>(i * 7 + 3);
  current[510] = 0x12;  // even a missing signature is replaced
  current[511] = 0x34;
  const auto image = CleanMbrImage();

  Sector out{};
  BuildCleanMbr(current, out);
  for (size_t i = 0; i < layout::kSectorSize; ++i) {
    uint8_t expected = image[i];
    if (i >= 440 && i < 510) expected = current[i];  // disk signature, word, partition table
    if (i >= 510) expected = i == 510 ? 0x55 : 0xAA;
    ASSERT_EQ(out[i], expected) << "byte " << i;
  }

  // Rebuilding in place gives the same result.
  Sector inPlace = current;
  // Source and destination alias here, so BuildCleanMbr must keep bytes 440 to 509 intact while it
  // writes the code area.
  BuildCleanMbr(inPlace, inPlace);
  EXPECT_EQ(inPlace, out);
}

TEST(BuildFloppyBootSectorTest, ImageWithTheDiskettesParameterBlock) {
  // A 1.44 MB diskette: 2880 sectors of 512 bytes, 18 per track, 2 heads, media F0h.
  const BiosParameterBlock bpb{512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0};
  std::array<uint8_t, 25> bytes{};
  StoreBiosParameterBlock(bpb, bytes);
  const auto image = FloppyBootImage();

  Sector out;
  // Filled with CCh so any byte BuildFloppyBootSector leaves unwritten differs from the image.
  out.fill(0xCC);
  BuildFloppyBootSector(bytes, out);
  for (size_t i = 0; i < layout::kSectorSize; ++i) {
    // Bytes 11 to 35 are the parameter block, checked below by reading it back; every other byte
    // must equal the image.
    if (i < 11 || i >= 36) {
      ASSERT_EQ(out[i], image[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(ReadBiosParameterBlock(out), bpb);
  EXPECT_EQ(std::string(out.begin() + 3, out.begin() + 11), "IBM QMX ");
  EXPECT_TRUE(HasBootSignature(out));
  EXPECT_TRUE(IsDosBootSector(out));

  // The diskette's old boot sector can be rebuilt in place from its own block.
  Sector old{};
  std::copy(bytes.begin(), bytes.end(), old.begin() + 11);
  // The span points into old itself, so the builder reads the block from the sector it overwrites;
  // all the zeros in old must be replaced for it to equal out.
  BuildFloppyBootSector(std::span<const uint8_t, 25>(old.data() + 11, 25), old);
  EXPECT_EQ(old, out);
}

}  // namespace
}  // namespace qmx::common
