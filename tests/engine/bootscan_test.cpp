// The boot record checks as steps with results: each record read and
// judged, the two removals, the boot virus habits test and the stealth test.
#include "scanner/engine/bootscan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "support/bios_fixtures.h"
#include "support/fakes.h"
#include "support/scan_fixtures.h"

namespace qmx::scan {
namespace {

using test::DiskCall;
using test::DiskRig;
using test::Sector;

using test::Db;
using test::P1;
using test::P2;
using test::P3;
using test::With;
using test::WithEicar;

// A machine with the given disks whose BIOS disk handler can be found.
struct EngineRig {
  // Passes true as DiskRig's second flag, the one MbrStealthTest calls locatable, so the BIOS disk
  // handler can be found; readOnly is passed through so a removal can be made to fail on a locked
  // disk.
  explicit EngineRig(const std::vector<std::pair<uint8_t, std::string>>& drives,
                     bool readOnly = false)
      : rig(drives, true, readOnly) {}
  DiskRig rig;
  common::DiskHandler handler;
  // Members are built in the order they are declared, so rig and handler must come before context,
  // which takes references from both when it is built.
  BootScanContext context{rig.pc(), handler, Db()};
};

// Each record read and judged, without a word on the screen.
TEST(BootCheckTest, EachRecordIsReadAndJudged) {
  const Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  const Sector dos = test::DosBootSector();
  // Each case names the MBR and DOS boot sector laid onto the image, whether the MBR's sector is
  // marked bad, and the two verdicts expected.
  struct Case {
    const char* name;
    Sector mbr, dos;
    bool badMbr;
    BootVerdict mbrVerdict, dosVerdict;
    // Only the Infected MBR case expects a name, and it is compared with the same trailing spaces
    // as the result holds; every other case expects it empty.
    std::string mbrName;
  } cases[] = {
      {"clean", mbr, dos, false, BootVerdict::Clean, BootVerdict::Clean, ""},
      {"known virus in the MBR", WithEicar(mbr, 100), dos, false, BootVerdict::Infected,
       BootVerdict::Clean, "EICAR-Test  "},
      {"habits in the MBR", With(mbr, 0, P3), dos, false, BootVerdict::Suspicious,
       BootVerdict::Clean, ""},
      {"habits in the DOS boot sector count for nothing", mbr, With(dos, 62, P1), false,
       BootVerdict::Clean, BootVerdict::Clean, ""},
      {"known virus in the DOS boot sector", mbr, WithEicar(dos, 100), false, BootVerdict::Clean,
       BootVerdict::Infected, ""},
      {"unreadable MBR", mbr, dos, true, BootVerdict::Unreadable, BootVerdict::Clean, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig({{0x80, test::HardDiskImage(c.mbr, c.dos)}});
    // The bad sector is added before either check runs. The unreadable case still expects a Clean
    // DOS boot sector, so that check does not depend on the MBR read succeeding.
    if (c.badMbr) rig.rig.disks->badSectors.insert({0x80, 0, 0, 1});
    const BootCheck first = CheckMasterBootRecord(rig.context);
    EXPECT_EQ(first.verdict, c.mbrVerdict);
    EXPECT_EQ(first.name, c.mbrName);
    EXPECT_EQ(CheckDosBootSector(rig.context).verdict, c.dosVerdict);
    // The checks only return results; nothing they do may reach the console.
    EXPECT_TRUE(rig.rig.fm->console->text.empty());
  }
  EngineRig none({});
  // A machine with no drives at all gives Unreadable for diskette 0 rather than failing some other
  // way.
  EXPECT_EQ(CheckDisketteBootSector(none.context, 0).verdict, BootVerdict::Unreadable);
}

TEST(BootCheckTest, RemovalsSayWhatTheyDid) {
  const Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  EngineRig disk({{0x80, test::HardDiskImage(WithEicar(mbr, 100), test::DosBootSector())}});
  const BootRemoval removal = RemoveMbrVirus(disk.context);
  EXPECT_TRUE(removal.removed);
  EXPECT_EQ(removal.journal, "");  // the rig's disks keep no journal
  // The removal must put back exactly the clean MBR that the EICAR bytes were planted into at
  // offset 100.
  EXPECT_EQ(disk.rig.ImageSector(0x80, 0), mbr);

  EngineRig locked({{0x80, test::HardDiskImage(WithEicar(mbr, 100), test::DosBootSector())}}, true);
  // On a read-only rig the write fails and the removal reports removed as false.
  EXPECT_FALSE(RemoveMbrVirus(locked.context).removed);

  // An old DOS takes the block from the sector itself: without FATs it is no block.
  Sector noFats = WithEicar(test::FormattedDisketteBoot(), 200);
  // Byte 16 of a FAT boot sector holds the number of FATs; setting it to zero makes the sector's
  // parameter block unusable.
  noFats[16] = 0;
  EngineRig diskette({{0x00, test::DisketteImage(noFats)}});
  diskette.rig.pc().environment().dosVersion = 0x030A;
  const BootRemoval refused = RemoveDisketteBootVirus(diskette.context, 0);
  EXPECT_FALSE(refused.removed);
  EXPECT_TRUE(refused.noParameterBlock);
  // A refused removal leaves the diskette's boot sector exactly as it was.
  EXPECT_EQ(diskette.rig.ImageSector(0x00, 0), noFats);
}

TEST(SuspiciousBootSectorTest, PatternsAndCounts) {
  using V = std::vector<std::pair<size_t, std::vector<uint8_t>>>;
  // These byte runs are planted alone. shift is cl followed by one more byte, so it counts both as
  // a CL load and as a CL shift.
  const std::vector<uint8_t> mem = {0x13, 0x04}, cl = {0xB1, 0x06}, shift = {0xB1, 0x06, 0xD3},
                             vecLo = {0x4C, 0x00}, vecHi = {0x4E, 0x00};
  struct Case {
    const char* name;
    V plants;
    // The cases pin the count rule: either two memory references, two vector references and a CL
    // load, or a CL shift with one of each. vecLo and vecHi both count as vector references.
    BootCodeHabit habit;  // the first that fires
  };
  using H = BootCodeHabit;
  // The seven-byte sequences fit up to offset 505 (505 + 7 = 512). Pairs are still counted at
  // offset 510, and a shift at 509. A CL load at 510 has no third byte, so it is not a shift.
  const Case cases[] = {
      {"nothing", {}, H::None},
      {"P1 at the start", {{0, {P1, P1 + 7}}}, H::Segment07C0},
      {"P2 at the last place it fits", {{505, {P2, P2 + 7}}}, H::BaseMemoryShift},
      {"P3 at the last place it fits", {{505, {P3, P3 + 7}}}, H::StackAt7C00},
      {"P3 cut by the end of the sector", {{506, {P3, P3 + 6}}}, H::None},
      {"two memory and two vector references with a CL load",
       {{10, mem}, {20, mem}, {30, vecLo}, {40, vecHi}, {50, cl}},
       H::MemoryAndVector},
      {"two and two but no CL load", {{10, mem}, {20, mem}, {30, vecLo}, {40, vecLo}}, H::None},
      {"a CL shift with one memory and one vector reference",
       {{10, shift}, {20, mem}, {30, vecHi}},
       H::MemoryAndVector},
      {"a CL load that is not a shift with one and one",
       {{10, cl}, {20, mem}, {30, vecLo}},
       H::None},
      {"a CL shift but no vector reference", {{10, shift}, {20, mem}, {30, mem}}, H::None},
      {"one memory reference and two vector references with a CL load",
       {{10, cl}, {20, mem}, {30, vecLo}, {40, vecHi}},
       H::None},
      {"pairs in the last two bytes count",
       {{100, mem}, {200, vecLo}, {300, vecLo}, {400, cl}, {510, mem}},
       H::MemoryAndVector},
      {"a shift in the last three bytes counts",
       {{509, shift}, {20, mem}, {30, vecHi}},
       H::MemoryAndVector},
      {"a CL load in the last two bytes has no shift",
       {{510, cl}, {20, mem}, {30, vecHi}},
       H::None},
      {"a sequence late in the sector is named before the counts",
       {{10, shift}, {20, mem}, {30, vecHi}, {500, {P1, P1 + 7}}},
       H::Segment07C0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sector starts all zeros, so only the planted bytes can match.
    Sector s{};
    for (const auto& [at, bytes] : c.plants)
      test::Plant(s, at, bytes);
    EXPECT_EQ(FindBootCodeHabit(s), c.habit);
    // In every case, IsSuspiciousBootSector is true exactly when FindBootCodeHabit finds some
    // habit.
    EXPECT_EQ(IsSuspiciousBootSector(s), c.habit != BootCodeHabit::None);
  }
}

TEST(SuspiciousBootSectorTest, OurOwnBootCodeIsNot) {
  // The project's own boot code must not trip any habit.
  EXPECT_FALSE(IsSuspiciousBootSector(common::CleanMbrImage()));
  EXPECT_FALSE(IsSuspiciousBootSector(common::FloppyBootImage()));
}

TEST(MbrStealthTest, TheTwoReadsCompared) {
  const Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  struct Case {
    const char* name;
    // This is the MBR that reads through the hooked vector return. nullopt leaves the vector
    // unhooked.
    std::optional<Sector> throughVector;
    bool locatable;
    bool mbrUnreadable;
    bool stealth;
  };
  const Case cases[] = {
      {"the vector shows another MBR", WithEicar(mbr, 0), true, false, true},
      {"one byte differs", With(mbr, 511, std::vector<uint8_t>{0xAB}), true, false, true},
      {"the vector shows the same MBR", mbr, true, false, false},
      {"nothing hooked", std::nullopt, true, false, false},
      {"the MBR cannot be read", WithEicar(mbr, 0), true, true, false},
      {"no handler found: both reads go through the vector", WithEicar(mbr, 0), false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // When locatable is false, the case name says both reads go through the vector, so they cannot
    // differ.
    DiskRig rig({{0x80, test::HardDiskImage(mbr, test::DosBootSector())}}, c.locatable);
    if (c.throughVector) rig.imageDisks->SetVectorMbr(*c.throughVector);
    if (c.mbrUnreadable) rig.disks->badSectors.insert({0x80, 0, 0, 1});
    common::DiskHandler handler;
    BootScanContext context{rig.pc(), handler, Db()};
    // Stealth is reported only when the handler is found and the MBR can be read, and the two
    // reads differ. Even the single byte at 511 is enough.
    EXPECT_EQ(DetectMbrStealth(context), c.stealth);
    EXPECT_TRUE(rig.fm->console->text.empty());
    if (c.locatable && !c.mbrUnreadable) {
      const auto t = rig.disks->Transfers();
      // Both reads take the MBR's sector on drive 0x80. They differ only in the second field,
      // false before true, and no other transfer is made.
      EXPECT_EQ(t,
                (std::vector<DiskCall>{{'R', false, 0x80, 0, 0, 1}, {'R', true, 0x80, 0, 0, 1}}));
    }
  }
}

}  // namespace
}  // namespace qmx::scan
