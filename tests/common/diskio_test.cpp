// The disk handler locator, the scanner's boot sector transfers with their
// reset-and-retry rule, DOS absolute reads, and the boot record helpers that
// read the disk (active boot sector check, diskette parameter block, fresh
// diskette boot sector).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "common/disk.h"
#include "layout/sector.h"
#include "support/bios_fixtures.h"
#include "support/fakes.h"

namespace qmx::common {

// Addresses in failure messages as segment:offset.
static std::ostream& operator<<(std::ostream& os, const FarAddress& a) {
  // Switches back to decimal afterwards so the hex flag does not carry over to later values
  // printed in the same failure message.
  return os << std::hex << a.segment << ":" << a.offset << std::dec;
}

namespace {

using namespace layout;  // the boot sector layouts these tests build sectors from

using test::DiskCall;
using test::DiskRig;
using test::Sector;

// Linear address of an offset in segment F000h, since F000h times 16 is F0000h; AdapterRom does
// the same for segment C000h.
constexpr uint32_t Rom(uint16_t offset) {
  return 0xF0000u + offset;
}
constexpr uint32_t AdapterRom(uint16_t offset) {
  return 0xC0000u + offset;
}

// A run of bytes to plant at a linear address of the memory image.
struct Bytes {
  uint32_t linear;
  std::vector<uint8_t> bytes;
};

// Builds a zeroed image of the full pc::Memory size and copies the plants in their order, so a
// later plant overwrites an earlier one where they overlap.
std::vector<uint8_t> ZeroMemoryWith(const std::vector<Bytes>& plants) {
  std::vector<uint8_t> m(pc::Memory::kSize, 0);
  for (const Bytes& p : plants)
    std::copy(p.bytes.begin(), p.bytes.end(), m.begin() + p.linear);
  return m;
}

// A plain CMP DL,80h must match all three bytes, the immediate included, so 80 FA 81 fails. After
// an STI only the next instruction's opcode and ModRM byte are checked, so FB 80 FA passes. TEST
// DL without a leading STI is refused, and so is an opening that does not start at the address
// itself.
TEST(BiosDiskEntryTest, AcceptsExactlyTheThreeHandlerOpenings) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool entry;
  };
  const Case cases[] = {
      {{0x80, 0xFA, 0x80}, true},  // CMP DL,80h
      {{0xFB, 0x80, 0xFA}, true},  // STI; CMP DL,..
      {{0xFB, 0xF6, 0xC2}, true},  // STI; TEST DL,..
      {{0x80, 0xFA, 0x81}, false}, {{0xF6, 0xC2, 0x80}, false}, {{0xFA, 0x80, 0xFA}, false},
      {{0xFB, 0x80, 0xFB}, false}, {{0xFB, 0xF6, 0xC3}, false}, {{0x00, 0x80, 0xFA}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    pc::Memory memory;
    memory.Load(ZeroMemoryWith({{0x12350, c.bytes}}));
    // 1234:0010 is linear 12340h + 10h = 12350h, where the bytes were planted.
    EXPECT_EQ(IsBiosDiskEntry(memory, {0x1234, 0x0010}), c.entry);
  }
}

TEST(LocateBiosDiskHandlerTest, CandidatesInTheirOrder) {
  const std::vector<uint8_t> cmp = {0x80, 0xFA, 0x80}, stiCmp = {0xFB, 0x80, 0xFA},
                             stiTest = {0xFB, 0xF6, 0xC2};
  // INT 40h, which the ROM scan must find after a CMP or TEST DL opening.
  const std::vector<uint8_t> int40 = {0xCD, 0x40};
  const Bytes pointer{0x7B4, {0x10, 0x00, 0x34, 0x12}};  // 1234:0010
  struct Case {
    const char* name;
    std::vector<Bytes> plants;
    bool located;
    FarAddress found;
  };
  // Order tested: first the pointer kept at 7B4h if its target passes the entry test, then the
  // system ROM table, then the adapter ROM table, each in table order. Then segment F000h is
  // scanned for the first CMP DL,80h and after that for TEST DL. The first CDh byte past the
  // opening must begin INT 40h at most 40h bytes on. A preceding STI moves the entry back one
  // byte, and an entry at offset 0 counts as none.
  const Case cases[] = {
      {"the pointer DOS keeps wins over the ROM tables",
       {pointer, {0x12350, stiCmp}, {Rom(0xA253), cmp}},
       true,
       {0x1234, 0x0010}},
      {"a kept pointer that fails the entry test is passed over; table order, not address order",
       {pointer, {0x12350, {0x80, 0xFA, 0x81}}, {Rom(0x930D), cmp}, {Rom(0x9315), cmp}},
       true,
       {0xF000, 0x9315}},
      {"the last system ROM entry comes before the adapter ROM",
       {{Rom(0xA4A0), stiTest}, {AdapterRom(0x03AB), cmp}},
       true,
       {0xF000, 0xA4A0}},
      {"adapter ROM entries in table order",
       {{AdapterRom(0x0499), cmp}, {AdapterRom(0x031A), cmp}},
       true,
       {0xC000, 0x031A}},
      {"ROM scan: INT 40h as the last of the 64 bytes",
       {{Rom(0x1000), cmp}, {Rom(0x1040), int40}},
       true,
       {0xF000, 0x1000}},
      {"ROM scan: INT 40h one byte too far", {{Rom(0x1000), cmp}, {Rom(0x1041), int40}}, false, {}},
      {"ROM scan: a preceding STI is part of the entry",
       {{Rom(0x0FFF), {0xFB}}, {Rom(0x1000), cmp}, {Rom(0x1010), int40}},
       true,
       {0xF000, 0x0FFF}},
      {"ROM scan judges only the first occurrence",
       {{Rom(0x1000), cmp}, {Rom(0x3000), cmp}, {Rom(0x3005), int40}},
       false,
       {}},
      {"ROM scan: the first CDh byte decides",
       {{Rom(0x1000), cmp}, {Rom(0x1005), {0xCD, 0x13}}, {Rom(0x1008), int40}},
       false,
       {}},
      {"TEST DL scan after a failed CMP DL scan, stepping back over STI",
       {{Rom(0x1000), cmp}, {Rom(0x4FFF), {0xFB, 0xF6, 0xC2, 0x80}}, {Rom(0x5020), int40}},
       true,
       {0xF000, 0x4FFF}},
      {"an entry at offset 0 counts as none",
       {{Rom(0x0000), cmp},
        {Rom(0x0003), int40},
        {Rom(0x2000), {0xF6, 0xC2, 0x80}},
        {Rom(0x2003), int40}},
       true,
       {0xF000, 0x2000}},
      {"an STI at offset 0 makes the entry offset 0",
       {{Rom(0x0000), {0xFB}}, {Rom(0x0001), cmp}, {Rom(0x0004), int40}},
       false,
       {}},
      {"nothing anywhere", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Memory memory;
    memory.Load(ZeroMemoryWith(c.plants));
    FarAddress found;
    EXPECT_EQ(LocateBiosDiskHandler(memory, found), c.located);
    if (c.located) {
      EXPECT_EQ(found, c.found);
    }
  }
}

// With a memory image the call reads the far pointer at 7B4h and returns 0 only if its target
// passes the entry test; without an image it returns -1.
TEST(QueryDosDiskHandlerTest, AnswersFromWhatDosRecorded) {
  struct Case {
    const char* name;
    bool image;
    std::vector<Bytes> plants;
    int result;
  };
  const Case cases[] = {
      {"no memory image: DOS cannot be asked", false, {}, -1},
      {"recorded handler passes the entry test",
       true,
       {{0x7B4, {0x10, 0x00, 0x34, 0x12}}, {0x12350, {0xFB, 0xF6, 0xC2}}},
       0},
      {"recorded handler fails the entry test",
       true,
       {{0x7B4, {0x10, 0x00, 0x34, 0x12}}, {0x12350, {0xCD, 0x13}}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeMachine fm(dir.path());
    if (c.image) fm->memory().Load(ZeroMemoryWith(c.plants));
    FarAddress found;
    EXPECT_EQ(QueryDosDiskHandler(*fm, found), c.result);
    if (c.result == 0) {
      EXPECT_EQ(found, (FarAddress{0x1234, 0x0010}));
    }
  }
}

// Every case leaves the handler resolved. A return of -1 with throughVector set marks the fallback
// to the interrupt vector, whose contents become the address (FFFF:FFFF with no memory image). A
// lower-case windir forces that fallback even when a handler could be located.
TEST(ResolveDiskHandlerTest, LocatedHandlerOrTheInterruptVector) {
  enum class Mem { None, WithHandler, VectorOnly };
  struct Case {
    const char* name;
    Mem memory;
    bool windows;
    int result;
    bool throughVector;
    FarAddress address;
  };
  const Case cases[] = {
      {"handler found", Mem::WithHandler, false, 0, false, {0xF000, 0xA253}},
      {"under Windows the vector is used even with a handler",
       Mem::WithHandler,
       true,
       -1,
       true,
       {0x9F00, 0x0100}},
      {"nothing found: the vector", Mem::VectorOnly, false, -1, true, {0x9F00, 0x0100}},
      {"no memory image: the vector", Mem::None, false, -1, true, {0xFFFF, 0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeMachine fm(dir.path());
    if (c.memory == Mem::WithHandler) fm->memory().Load(test::MemoryWithDiskHandler());
    if (c.memory == Mem::VectorOnly)
      fm->memory().Load(ZeroMemoryWith({{0x4C, {0x00, 0x01, 0x00, 0x9F}}}));
    if (c.windows) fm->environment().strings.push_back("windir=C:\\WINDOWS");
    DiskHandler handler;
    EXPECT_EQ(ResolveDiskHandler(*fm, handler), c.result);
    EXPECT_TRUE(handler.resolved);
    EXPECT_EQ(handler.throughVector, c.throughVector);
    EXPECT_EQ(handler.address, c.address);
  }
}

// A resolved handler is kept, and a later call returns 0 without looking again. So neither a
// handler loaded later nor a Windows marker added later changes the first choice, and -1 comes
// only from the call that fell back.
TEST(ResolveDiskHandlerTest, ChoosesOnceForTheWholeRun) {
  test::TempDir dir;
  test::FakeMachine fm(dir.path());
  DiskHandler fellBack;
  EXPECT_EQ(ResolveDiskHandler(*fm, fellBack), -1);
  fm->memory().Load(test::MemoryWithDiskHandler());
  EXPECT_EQ(ResolveDiskHandler(*fm, fellBack), 0);
  EXPECT_TRUE(fellBack.throughVector);  // a handler that appears later is not taken

  DiskHandler located;
  EXPECT_EQ(ResolveDiskHandler(*fm, located), 0);
  fm->environment().strings.push_back("windir=C:\\WINDOWS");
  EXPECT_EQ(ResolveDiskHandler(*fm, located), 0);
  EXPECT_FALSE(located.throughVector);
  EXPECT_EQ(located.address, (FarAddress{0xF000, 0xA253}));
}

// A hard disk image whose MBR and DOS boot sector can be told apart, and a
// 1.44 MB diskette.
DiskRig TransferRig(bool locatable) {
  // The MBR and the DOS boot sector come from different builders, so reading the wrong one fails
  // the comparison; locatable false gives the cases where no handler is found.
  Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  Sector dosBoot = test::DosBootSector();
  Sector floppy = test::FormattedDisketteBoot();
  return DiskRig({{0x80, test::HardDiskImage(mbr, dosBoot)}, {0x00, test::DisketteImage(floppy)}},
                 locatable);
}

// Each transfer is a drive reset followed by the read or write. After a failure it resets and
// tries once more; after a second failure it resets a last time and returns that second status, so
// even five planned failures give only two attempts. A DiskCall holds operation, a flag, drive,
// cylinder, head and sector, and the flag is 1 on transfers only when no handler was located.
TEST(BootSectorTransferTest, ResetTransferRetryAndStatus) {
  enum class Op { ReadBoot, ReadDos, WriteBoot };
  struct Case {
    const char* name;
    Op op;
    uint8_t drive;
    int failures;
    uint8_t status;
    bool locatable;
    int result;
    std::vector<DiskCall> calls;
  };
  using C = DiskCall;
  const Case cases[] = {
      {"MBR read at once",
       Op::ReadBoot,
       0x80,
       0,
       0,
       true,
       0,
       {{'0', 0, 0x80, 0, 0, 0}, {'R', 0, 0x80, 0, 0, 1}}},
      {"MBR read on the second attempt",
       Op::ReadBoot,
       0x80,
       1,
       0x80,
       true,
       0,
       {C{'0', 0, 0x80, 0, 0, 0}, C{'R', 0, 0x80, 0, 0, 1}, C{'0', 0, 0x80, 0, 0, 0},
        C{'R', 0, 0x80, 0, 0, 1}}},
      {"two failures: the second status, after a last reset",
       Op::ReadBoot,
       0x80,
       2,
       0x10,
       true,
       0x10,
       {C{'0', 0, 0x80, 0, 0, 0}, C{'R', 0, 0x80, 0, 0, 1}, C{'0', 0, 0x80, 0, 0, 0},
        C{'R', 0, 0x80, 0, 0, 1}, C{'0', 0, 0x80, 0, 0, 0}}},
      {"DOS boot sector from head 1",
       Op::ReadDos,
       0x80,
       1,
       0x80,
       true,
       0,
       {C{'0', 0, 0x80, 0, 0, 0}, C{'R', 0, 0x80, 0, 1, 1}, C{'0', 0, 0x80, 0, 0, 0},
        C{'R', 0, 0x80, 0, 1, 1}}},
      {"DOS boot sector: status 04h",
       Op::ReadDos,
       0x80,
       5,
       0x04,
       true,
       0x04,
       {C{'0', 0, 0x80, 0, 0, 0}, C{'R', 0, 0x80, 0, 1, 1}, C{'0', 0, 0x80, 0, 0, 0},
        C{'R', 0, 0x80, 0, 1, 1}, C{'0', 0, 0x80, 0, 0, 0}}},
      {"diskette write on the second attempt, resets of the same drive",
       Op::WriteBoot,
       0x00,
       1,
       0x80,
       true,
       0,
       {C{'0', 0, 0x00, 0, 0, 0}, C{'W', 0, 0x00, 0, 0, 1}, C{'0', 0, 0x00, 0, 0, 0},
        C{'W', 0, 0x00, 0, 0, 1}}},
      {"write failing twice: write-protect status",
       Op::WriteBoot,
       0x00,
       2,
       0x03,
       true,
       0x03,
       {C{'0', 0, 0x00, 0, 0, 0}, C{'W', 0, 0x00, 0, 0, 1}, C{'0', 0, 0x00, 0, 0, 0},
        C{'W', 0, 0x00, 0, 0, 1}, C{'0', 0, 0x00, 0, 0, 0}}},
      {"no handler found: through the vector",
       Op::ReadBoot,
       0x80,
       1,
       0x80,
       false,
       0,
       {C{'0', 0, 0x80, 0, 0, 0}, C{'R', 1, 0x80, 0, 0, 1}, C{'0', 0, 0x80, 0, 0, 0},
        C{'R', 1, 0x80, 0, 0, 1}}},
      {"no handler found: writes through the vector",
       Op::WriteBoot,
       0x80,
       0,
       0,
       false,
       0,
       {C{'0', 0, 0x80, 0, 0, 0}, C{'W', 1, 0x80, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRig rig = TransferRig(c.locatable);
    // The fake fails this many transfers, each with failStatus, while the resets still succeed.
    rig.disks->failTransfers = c.failures;
    rig.disks->failStatus = c.status;
    DiskHandler handler;
    Sector buffer{};
    // Filling with 0xEE lets a read that wrote nothing show up against the image sector; for
    // writes these bytes become the expected sector 0.
    buffer.fill(0xEE);
    int result = 0;
    switch (c.op) {
      case Op::ReadBoot:
        result = ReadBootSector(rig.pc(), handler, c.drive, buffer);
        break;
      case Op::ReadDos:
        result = ReadDosBootSector(rig.pc(), handler, c.drive, buffer);
        break;
      case Op::WriteBoot:
        result = WriteBootSector(rig.pc(), handler, c.drive, buffer);
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rig.disks->calls, c.calls);
    EXPECT_TRUE(handler.resolved);
    if (c.result != 0) continue;
    if (c.op == Op::WriteBoot) {
      EXPECT_EQ(rig.ImageSector(c.drive, 0), buffer);
    } else {
      // ReadDosBootSector reads head 1, which the image holds as its DOS boot sector at
      // kDosBootLba.
      EXPECT_EQ(buffer, rig.ImageSector(c.drive, c.op == Op::ReadDos ? test::kDosBootLba : 0));
    }
  }
}

// The read goes through DOS, so A: must be mounted first; drive 0 is A:.
TEST(ReadLogicalSectorsTest, DosAbsoluteReadOfADrive) {
  std::string image = test::DisketteImage(test::FormattedDisketteBoot());
  // Byte 100 of each sector gets lba times 13, kept to a byte, so neighbouring sectors differ and
  // a read from the wrong place shows.
  for (size_t lba = 0; lba < 2880; ++lba)
    image[lba * layout::kSectorSize + 100] = static_cast<char>(lba * 13);
  DiskRig rig({{0x00, image}});
  ASSERT_EQ(rig.pc().dos().Mount({'A', "", pc::DriveKind::Removable, 0}), 0);

  std::vector<uint8_t> buffer(3 * layout::kSectorSize);
  // A 1.44 MB diskette has 18 sectors per track, so sectors 17-19 take the last sector of track 0
  // and the first two of the next.
  ASSERT_EQ(ReadLogicalSectors(rig.pc(), 0, 3, 17, buffer),
            0);  // across the end of the first track
  EXPECT_EQ(test::AsText(buffer), image.substr(17 * layout::kSectorSize, 3 * layout::kSectorSize));
  // 2879 is the last of 2880 sectors, so a two-sector read runs one past it.
  EXPECT_EQ(ReadLogicalSectors(rig.pc(), 0, 2, 2879, buffer), -1);  // past the end of the diskette
  EXPECT_EQ(ReadLogicalSectors(rig.pc(), 1, 1, 0, buffer), -1);     // no B:
}

// The call makes one read through the vector at the partition's starting CHS, with no reset or
// retry. It passes only when that read succeeds and the scanner accepts the sector; 2048 bytes per
// sector at offset 11 is refused.
TEST(ActiveBootSectorPassesTest, OneReadThroughTheVectorAndTheScannerTest) {
  Sector big = test::DosBootSector();
  layout::WriteLe16(big, 11, 2048);
  struct Case {
    const char* name;
    uint16_t cylinder, head, sector;
    std::optional<Sector> there;  // written at that place of the image
    bool badSector;
    bool passes;
  };
  const Case cases[] = {
      {"a DOS boot sector", 1, 3, 5, test::DosBootSector(), false, true},
      {"no boot sector there", 1, 3, 5, Sector{}, false, false},
      {"2048 bytes per sector", 1, 3, 5, big, false, false},
      {"unreadable", 1, 3, 5, test::DosBootSector(), true, false},
      {"cylinder above 255 (past this image's end)", 300, 2, 7, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image =
        test::HardDiskImage(test::CleanMbrWith(test::ActiveFatPartition()), test::DosBootSector());
    // The image has 16 heads and 63 sectors per track: cylinder 1, head 3, sector 5 is
    // (1*16+3)*63+4 = LBA 1201.
    const size_t lba = (size_t(c.cylinder) * 16 + c.head) * 63 + c.sector - 1;
    // The cylinder 300 case writes nothing, since that place lies past the image.
    if (c.there)
      std::memcpy(image.data() + lba * layout::kSectorSize, c.there->data(), layout::kSectorSize);
    DiskRig rig({{0x80, image}});
    if (c.badSector) rig.disks->badSectors.insert({0x80, c.cylinder, c.head, c.sector});
    PartitionEntry entry = test::ActiveFatPartition();
    entry.startHead = static_cast<uint8_t>(c.head);
    // Cylinders up to 1023 survive packing, so 300 reaches the read unchanged.
    entry.startCylSec = PackCylinderSector(c.cylinder, c.sector);
    EXPECT_EQ(ActiveBootSectorPasses(rig.pc(), entry), c.passes);
    // The call list is the same whatever the outcome: one read, even when it fails.
    EXPECT_EQ(rig.disks->calls,
              (std::vector<DiskCall>{{'R', true, 0x80, c.cylinder, c.head, c.sector}}));
  }
}

// GetDisketteBpb fills the 25 bytes at offsets 11-35. Under DOS 3.10 it copies them from one read
// through the vector at cylinder 0, head 0, sector 1, while under 3.20 and 6.22 it asks DOS, which
// needs a drive letter. The version has the major number in the high byte: 030Ah is 3.10, 0314h is
// 3.20 and 0616h is 6.22.
TEST(GetDisketteBpbTest, FromDosOrFromTheBootSectorByDosVersion) {
  // A boot sector whose bytes 11-35 are no parameter block DOS would use.
  Sector odd = test::FormattedDisketteBoot();
  // Filling 11-35 with 1 to 25 tells a raw copy apart from the block DOS builds, Bpb144.
  for (int i = 0; i < 25; ++i)
    odd[11 + i] = static_cast<uint8_t>(i + 1);
  std::array<uint8_t, 25> asStored{};
  for (int i = 0; i < 25; ++i)
    asStored[i] = static_cast<uint8_t>(i + 1);

  struct Case {
    const char* name;
    uint16_t dosVersion;
    bool driveLetter;
    bool unreadable;
    int result;
    std::array<uint8_t, 25> bpb;
    std::vector<DiskCall> transfers;  // empty: not checked
  };
  const Case cases[] = {
      {"DOS 3.10: bytes 11-35 as they stand, one read through the vector",
       0x030A,
       false,
       false,
       0,
       asStored,
       {{'R', true, 0x00, 0, 0, 1}}},
      {"DOS 3.10: unreadable", 0x030A, false, true, -1, {}, {{'R', true, 0x00, 0, 0, 1}}},
      {"DOS 3.20: what DOS makes of the medium", 0x0314, true, false, 0, test::Bpb144(), {}},
      {"DOS 6.22: no drive letter for the diskette", 0x0616, false, false, -1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRig rig({{0x00, test::DisketteImage(odd)}});
    rig.pc().environment().dosVersion = c.dosVersion;
    if (c.driveLetter) {
      ASSERT_EQ(rig.pc().dos().Mount({'A', "", pc::DriveKind::Removable, 0}), 0);
    }
    // Fails the read of cylinder 0, head 0, sector 1 on the diskette.
    if (c.unreadable) rig.disks->badSectors.insert({0x00, 0, 0, 1});
    std::array<uint8_t, 25> bpb{};
    EXPECT_EQ(GetDisketteBpb(rig.pc(), 0, bpb), c.result);
    if (c.result == 0) {
      EXPECT_EQ(bpb, c.bpb);
    }
    if (!c.transfers.empty()) {
      EXPECT_EQ(rig.disks->calls, c.transfers);
    }
  }
}

// The result is FloppyBootImage with bytes 11-35 replaced by the diskette's parameter block. The
// image goes into out first, so when no block can be had the call returns -1 and leaves the bare
// image.
TEST(BuildFloppyBootSectorTest, ImageWithTheDiskettesParameterBlock) {
  DiskRig rig({{0x00, test::DisketteImage(test::FormattedDisketteBoot())}});
  ASSERT_EQ(rig.pc().dos().Mount({'A', "", pc::DriveKind::Removable, 0}), 0);
  const auto image = FloppyBootImage();
  Sector out;
  out.fill(0xEE);
  ASSERT_EQ(BuildFloppyBootSector(rig.pc(), 0, out), 0);
  EXPECT_EQ(test::AsText(std::span(out).subspan(3, 8)), "IBM QMX ");
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 11, image.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 36, out.begin() + 510, image.begin() + 36));
  EXPECT_TRUE(std::equal(out.begin() + 11, out.begin() + 36, test::Bpb144().begin()));
  EXPECT_EQ(out[510], 0x55);
  EXPECT_EQ(out[511], 0xAA);

  // No parameter block (B: has no drive): the bare image is left.
  out.fill(0xEE);
  EXPECT_EQ(BuildFloppyBootSector(rig.pc(), 1, out), -1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin()));
}

}  // namespace
}  // namespace qmx::common
