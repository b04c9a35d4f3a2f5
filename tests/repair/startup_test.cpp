// The repair program's start-up (command line, DOS version, diskette count,
// self-check, disk handler, geometry, partition types) and its sector
// transfers with their ten attempts.
#include <gtest/gtest.h>

#include <filesystem>

#include "layout/sector.h"
#include "program_rig.h"

namespace qmx::repair {
namespace {

using test::DiskWithTypes;
using test::ProgramOptions;
using test::ProgramRig;
using test::ScreenShot;
namespace key = pc::key;

// Each case's arguments follow a program name, and the parser must report the monochrome,
// compatibility and usage switches. A leading dash or slash both work and letters match in either
// case. "-LCDX" still counts as the monochrome switch, while bare words and unknown switches such
// as "-Z" change nothing.
TEST(CommandLineTest, SwitchesWithDashOrSlash) {
  struct Case {
    std::vector<std::string> args;
    int force, compat;
    bool usage;
    // clang-format off
  } cases[] = {
      {{"-lcd"}, 1, 0, false},        {{"/LCD"}, 1, 0, false},  {{"-LCDX"}, 1, 0, false},
      {{"-x"}, 0, 1, false},          {{"/X"}, 0, 1, false},    {{"-h"}, 0, 0, true},
      {{"-H"}, 0, 0, true},           {{"/?"}, 0, 0, true},     {{"-Z", "ABC", "LCD", "-"}, 0, 0, false},
      {{"-LCD", "-x", "-h"}, 1, 1, true},
      {{"-h", "-x"}, 0, 0, true},  // nothing after the usage switch is looked at
  };
  // clang-format on
  for (const Case& c : cases) {
    // The first argument is the program's own name, which the parser skips, so the case's switches
    // start at index one.
    std::vector<std::string> args = {"neramond"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.forceMonochrome, c.force) << c.args[0];
    EXPECT_EQ(line.compatibilityMode, c.compat) << c.args[0];
    EXPECT_EQ(line.usage, c.usage) << c.args[0];
  }
}

// The usage switch prints its text on the console after one clear and returns 0 before any key is
// awaited, any disk call is made or the text screen is set up.
TEST(StartUpTest, UsageIsPrintedWithoutTakingTheScreen) {
  ProgramRig p;
  EXPECT_EQ(p.Main({"/?"}), 0);
  EXPECT_EQ(p.Waits(), 0u);
  EXPECT_FALSE(p.program->tui.screen.initialised);
  EXPECT_EQ(p.rig->console->clears, 1);
  EXPECT_EQ(p.rig->console->text, BannerLine() +
                                      "\r\n\r\n\r\n usage: NERAMOND  [{-|/}H?X] [{-|/}{LCD}]\r\n\n"
                                      " -H or -? : Show command line options\r\n"
                                      " -LCD     : Force monochrome (easier to read on laptops)\r\n"
                                      " -X       : Compatibility with some DOS clones\r\n\n");
  EXPECT_TRUE(p.calls->calls.empty());
}

// The version's high byte is the major number. So 0x020B is refused with code 255, a single 480 Hz
// beep and no screen, while 0x0300 and 0x0616 start normally.
TEST(StartUpTest, DosOlderThanThreeIsRefused) {
  struct Case {
    uint16_t version;
    int code;
  } cases[] = {{0x020B, 255}, {0x0300, 0}, {0x0616, 0}};
  for (const Case& c : cases) {
    ProgramOptions options;
    options.settings.dosVersion = c.version;
    ProgramRig p(std::move(options));
    // Accepted versions reach the main menu, so Escape then Y is queued to leave it and let Main
    // return.
    if (c.code == 0) p.Press(key::Escape).Type("y");
    EXPECT_EQ(p.Main(), c.code) << std::hex << c.version;
    if (c.code == 255) {
      EXPECT_EQ(p.rig->console->text, "\r\n NERAMOND requires DOS 3.0 or above.\r\n");
      ASSERT_EQ(p.rig->speaker->sounds.size(), 1u);
      EXPECT_EQ(p.rig->speaker->sounds[0][0].frequency, 480);
      EXPECT_FALSE(p.program->tui.screen.initialised);
      EXPECT_EQ(p.Waits(), 0u);
    }
  }
}

// With zero or one diskette drive the program marks itself as single-drive and clears the byte at
// 0050:0004, which is linear 0x50 * 16 + 4 = 0x504. With two drives that byte keeps the 0x77
// written beforehand.
TEST(StartUpTest, OneDisketteDriveAnswersAsA) {
  struct Case {
    int floppies;
    int single;
    uint8_t byte504;
  } cases[] = {{0, 1, 0x00}, {1, 1, 0x00}, {2, 0, 0x77}};
  for (const Case& c : cases) {
    ProgramOptions options;
    options.environment.floppyCount = c.floppies;
    ProgramRig p(std::move(options));
    // Writing 0x77 first makes a clear to zero visible; in zero-filled memory the check would pass
    // either way.
    p.rig->machine->memory().WriteByte(0x504, 0x77);
    p.Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.program->singleFloppy, c.single) << c.floppies;
    EXPECT_EQ(p.rig->machine->memory().ReadByte(pc::Memory::Linear(0x50, 4)), c.byte504)
        << c.floppies;
  }
}

// An unstamped program file raises the integrity box with a beep. Y ends at once with 255; N goes
// on to the menu, which Escape and Y then close.
TEST(StartUpTest, AChangedProgramFileIsReportedAndTheUserMayQuit) {
  for (bool quit : {true, false}) {
    ProgramOptions options;
    options.stamped = false;
    ProgramRig p(std::move(options));
    p.Type(quit ? "y" : "n");
    if (!quit) p.Press(key::Escape).Type("y");
    EXPECT_EQ(p.Main(), quit ? 255 : 0);
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(10).find("[ INTEGRITY CHECK ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.Text(6, 12, 60), " NERAMOND's program file is not as it was built: it has been");
    EXPECT_EQ(s.Text(6, 14, 35), " Would you like to quit now (Y/N)? ");
    EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);
    // Quitting here comes before the exit routine: no farewell; the screen is given back all the
    // same.
    EXPECT_EQ(p.rig->console->text, quit ? "" : "\r\n Thank you for using NERAMOND\r\n");
    EXPECT_FALSE(p.program->tui.screen.initialised);
  }
}

// With no -X and no Windows, a memory image holding the BIOS handler lets the program store it and
// call it directly. -X, Windows, or an image with nothing to find still store a handler but route
// calls through the interrupt vector. The first two also turn on compatibility mode.
TEST(StartUpTest, TheDiskHandlerIsTheBiosOwnUnlessToldOtherwise) {
  struct Case {
    const char* name;
    bool memory;  // a memory image in which the BIOS handler can be found
    bool windows;
    std::vector<std::string> args;
    bool stored, throughVector;
  } cases[] = {
      {"located", true, false, {}, true, false},
      {"-X uses the vector", true, false, {"-X"}, true, true},
      {"Windows uses the vector", true, true, {}, true, true},
      {"nothing to find: the vector", false, false, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.settings.windows = c.windows;
    ProgramRig p(std::move(options));
    if (c.memory) p.rig->machine->memory().Load(test::MemoryWithDiskHandler());
    p.Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(c.args), 0);
    EXPECT_EQ(p.program->diskHandler.marker == kHandlerStored, c.stored);
    EXPECT_EQ(p.program->diskHandler.throughVector, c.throughVector);
    EXPECT_EQ(p.program->compatibilityMode, c.args.empty() && !c.windows ? 0 : 1);
    // The MBR was read for the partition check, the way the handler says.
    ASSERT_FALSE(p.calls->Transfers().empty());
    // The first transfer is a read of drive 0x80 at cylinder 0, head 0, sector 1, made directly or
    // through the vector as the case expects.
    EXPECT_EQ(p.calls->Transfers()[0], (test::DiskCall{'R', c.throughVector, 0x80, 0, 0, 1}));
  }
}

// All-zero memory leaves a zero vector, so no handler is stored and no disk call is made.
TEST(StartUpTest, AZeroInterruptVectorIsNotStoredAndNothingIsRead) {
  ProgramOptions options;
  options.settings.windows = true;  // the vector is taken as it is
  ProgramRig p(std::move(options));
  p.rig->machine->memory().Load(std::vector<uint8_t>(pc::Memory::kSize, 0));
  p.Press(key::Escape).Type("y");
  ASSERT_EQ(p.Main(), 0);
  EXPECT_NE(p.program->diskHandler.marker, kHandlerStored);
  EXPECT_TRUE(p.calls->calls.empty());
  // Without a handler the MBR read fails silently; the check says it could not read it.
  ASSERT_EQ(p.rig->Pauses().size(), 1u);
  // The box text starts at column 32, which is 3 + (75 - 16) / 2 for the sixteen-character
  // message.
  EXPECT_EQ(p.rig->Pauses()[0].Text(32, 18, 16), "Cannot read MBR.");
}

// A disk that reports any shape, every read giving the same MBR.
class ShapedDisks : public pc::NoBiosDisks {
 public:
  // Read ignores the requested place and count and copies the one stored sector into the start of
  // the buffer, so every read, the MBR included, sees the same bytes.
  ShapedDisks(pc::DriveParameters shape, test::Sector mbr) : shape_(shape), mbr_(mbr) {}
  uint8_t Reset(uint8_t) override { return 0; }
  uint8_t Read(uint8_t, int, int, int, int, std::span<uint8_t> buffer) override {
    std::copy(mbr_.begin(), mbr_.end(), buffer.begin());
    return 0;
  }
  // Only drive 0x80 answers the parameter probe, and failProbe makes that one time out too.
  uint8_t GetParameters(uint8_t drive, pc::DriveParameters& p) override {
    if (drive != 0x80 || failProbe) return pc::biosstatus::Timeout;
    p = shape_;
    return 0;
  }
  bool failProbe = false;

 private:
  pc::DriveParameters shape_;
  test::Sector mbr_;
};

// The geometry keeps the reported top head and sectors per track but counts cylinders from zero,
// so a top cylinder of 1023 gives 1024 cylinders. A failed probe ends start-up with 255 before any
// key is awaited, yet the exit routine still runs.
TEST(StartUpTest, GeometryFromTheBiosAndAFailedProbeEnds) {
  pc::DriveParameters shape;
  shape.maxHead = 15;
  shape.maxCylinder = 1023;  // CX = FFFFh
  shape.sectorsPerTrack = 63;
  {
    ProgramOptions options;
    options.disks =
        std::make_unique<ShapedDisks>(shape, test::CleanMbrWith(test::ActiveFatPartition()));
    ProgramRig p(std::move(options));
    p.Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.program->repairGeometry, (common::DiskGeometry{15, 1024, 63}));
  }
  {
    ProgramOptions options;
    auto disks = std::make_unique<ShapedDisks>(shape, test::Sector{});
    disks->failProbe = true;
    options.disks = std::move(disks);
    ProgramRig p(std::move(options));
    EXPECT_EQ(p.Main(), 255);
    EXPECT_EQ(p.Waits(), 0u);
    // The exit routine ran: the screen given back, the farewell printed.
    EXPECT_FALSE(p.program->tui.screen.initialised);
    EXPECT_EQ(p.rig->console->text, "\r\n Thank you for using NERAMOND\r\n");
    EXPECT_EQ(p.rig->machine->memory().ReadByte(0x320), 0);
  }
}

// The four table types are scanned in order, and the first one that is not 0x00, 0x01, 0x04, 0x05
// or 0x06 decides. A type from 0xC1 to 0xCF gives Secured and sets specialPartitionFlag to 0x55;
// any other gives OtherType. 0xBF and 0xD0 fall outside that range, and a 0x07 placed before 0xC1
// hides the later secured entry.
TEST(StartUpTest, PartitionTypesDecideTheNonDosQuestion) {
  struct Case {
    std::array<uint8_t, 4> types;
    StartupPartitions result;
    int16_t special;
  } cases[] = {
      {{0x06, 0x05, 0x00, 0x00}, StartupPartitions::AllDos, 0},
      {{0x01, 0x04, 0x05, 0x06}, StartupPartitions::AllDos, 0},
      {{0x06, 0x07, 0x00, 0x00}, StartupPartitions::OtherType, 0},
      {{0x06, 0xC1, 0x00, 0x00}, StartupPartitions::Secured, 0x55},
      {{0xC1, 0x07, 0x00, 0x00}, StartupPartitions::Secured, 0x55},
      {{0x07, 0xC1, 0x00, 0x00}, StartupPartitions::OtherType, 0},
      {{0x06, 0x00, 0x00, 0xCF}, StartupPartitions::Secured, 0x55},
      {{0x06, 0x00, 0x00, 0xD0}, StartupPartitions::OtherType, 0},
      {{0xBF, 0x00, 0x00, 0x00}, StartupPartitions::OtherType, 0},
  };
  for (const Case& c : cases) {
    ProgramOptions options;
    options.image = DiskWithTypes(c.types);
    ProgramRig p(std::move(options));
    // Marking the handler stored lets the check read the MBR without running start-up.
    p.program->diskHandler.marker = kHandlerStored;
    // Preloading 0x12 shows that the check writes the flag in every case, clearing it to 0 when no
    // secured type is found.
    p.program->specialPartitionFlag = 0x12;
    EXPECT_EQ(CheckStartupPartitions(*p.program), c.result)
        << int(c.types[0]) << " " << int(c.types[1]);
    EXPECT_EQ(p.program->specialPartitionFlag, c.special)
        << int(c.types[0]) << " " << int(c.types[1]);
  }
}

// A non-DOS type raises a warning box. Y aborts with a notice, one awaited key and the farewell; N
// removes the box and shows the main menu.
TEST(StartUpTest, NonDosPartitionWarningWithNAndY) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "Y" : "N");
    ProgramOptions options;
    options.image = DiskWithTypes({0x06, 0x07, 0, 0});
    ProgramRig p(std::move(options));
    p.Type(abort ? "y" : "n");
    if (!abort) p.Press(key::Escape).Type("y");
    EXPECT_EQ(p.Main(), abort ? 255 : 0);
    const ScreenShot& s = p.Shot(0);
    // (5,10)-(75,17): white on black, frame white on red, single horizontal and double vertical
    // lines.
    EXPECT_EQ(s.At(5, 10), (pc::Cell{0xD6, 0x4F}));
    EXPECT_EQ(s.At(73, 16), (pc::Cell{0xBD, 0x4F}));
    // The title is centred in the frame: 5 + (68 - 21) / 2 + 1 = 29.
    EXPECT_EQ(s.Text(5 + (68 - 21) / 2 + 1, 10, 21), "[ NON-DOS PARTITION ]");
    EXPECT_EQ(s.Text(6, 11, 67), std::string(67, ' '));
    const std::string lines[] = {" It seems that your hard disk has non-DOS partitions.",
                                 " NERAMOND may not work properly on such disks.",
                                 " Would you like to abort operation now (Y/N)? "};
    for (int i = 0; i < 3; ++i) {
      const std::string& line = lines[i];
      EXPECT_EQ(s.Text(6, 12 + i, 67), line + std::string(67 - line.size(), ' ')) << i;
    }
    EXPECT_EQ(s.At(7, 12).attribute, 0x0F);
    // The cursor waits right after the prompt: column 6 plus the prompt's 46 characters gives 52.
    EXPECT_EQ(s.cursorRow, 14);
    EXPECT_EQ(s.cursorColumn, 52);
    if (abort) {
      ASSERT_EQ(p.rig->Pauses().size(), 1u);
      const ScreenShot& box = p.rig->Pauses()[0];
      const std::string text = "Program aborting at user request due to non-DOS partition.";
      // The notice begins at 3 + (75 - 58) / 2 = 11, the same centring rule as the other message
      // boxes.
      EXPECT_EQ(box.Text(3 + (75 - 58) / 2, 18, 58), text);
      EXPECT_EQ(p.Waits(), 1u);
      EXPECT_EQ(p.rig->console->text, "\r\n Thank you for using NERAMOND\r\n");
    } else {
      EXPECT_EQ(p.Shot(1).Text(6, 12, 18), std::string(18, '\xB1'));  // the warning is gone
      EXPECT_EQ(p.Shot(1).Text(25, 6, 16), " WARNINGS & TERM");       // and the main menu is there
    }
  }
}

// Sector-not-found on every read of LBA 0 uses up all ten attempts. The transfer's own error box
// and then the start-up's box follow, with a beep only before the second, and start-up then
// carries on to the menu.
TEST(StartUpTest, AnUnreadableMbrIsReportedAndTheMenuFollows) {
  ProgramOptions options;
  options.faults = {"0:04"};
  ProgramRig p(std::move(options));
  p.Press(key::Escape).Type("y");
  ASSERT_EQ(p.Main(), 0);
  // "Disk Access Error Occurred" after the tenth attempt, then the start-up's own message.
  ASSERT_EQ(p.rig->Pauses().size(), 2u);
  // 3 + (75 - 26) / 2 = 27 centres the 26-character message.
  EXPECT_EQ(p.rig->Pauses()[0].Text(3 + (75 - 26) / 2, 18, 26), "Disk Access Error Occurred");
  EXPECT_EQ(p.rig->Pauses()[1].Text(3 + (75 - 16) / 2, 18, 16), "Cannot read MBR.");
  EXPECT_EQ(p.rig->Pauses()[1].At(2, 15), (pc::Cell{0xD5, 0xF0}));
  EXPECT_EQ(p.rig->speaker->sounds.size(), 1u);  // the error beep before the second box
  EXPECT_EQ(p.calls->Transfers().size(), 10u);
  EXPECT_EQ(p.Shot(0).Text(25, 6, 16), " WARNINGS & TERM");
}

// The fixture's helper builds a program with injected faults, sets up the screen so error boxes
// can be drawn, and marks a directly called handler as stored. TransferSectors can then be called
// without the start-up sequence.
class TransferTest : public ::testing::Test {
 protected:
  // A started program's transfers on the boot record tests' disk.
  std::unique_ptr<ProgramRig> Started(std::vector<std::string> faults, bool journal = false) {
    ProgramOptions options;
    options.faults = std::move(faults);
    options.journal = journal;
    auto p = std::make_unique<ProgramRig>(std::move(options));
    // Error boxes need an initialised screen; InitScreen must return 0 here or the later box
    // checks mean nothing.
    EXPECT_EQ(InitScreen(p->program->tui, 0), 0);
    p->program->diskHandler.marker = kHandlerStored;
    p->program->diskHandler.throughVector = false;
    return p;
  }
};

// As the case names show, "0:10*9" fails the first nine reads of LBA 0 and lets the tenth through,
// while "5:04" never touches sector 1.
TEST_F(TransferTest, TenAttemptsWithAResetAfterEachFailure) {
  struct Case {
    const char* name;
    std::string fault;
    int sector;
    TransferResult result;
    size_t transfers;
    size_t boxes;
  } cases[] = {
      {"a good sector", "", 1, TransferResult::Done, 1, 0},
      {"sector not found ten times", "0:04", 1, TransferResult::Failed, 10, 1},
      {"bad sector flag", "0:0A", 1, TransferResult::BadSector, 10, 0},
      {"bad track flag", "0:0B", 1, TransferResult::BadSector, 10, 0},
      {"nine failures, then it reads", "0:10*9", 1, TransferResult::Done, 10, 0},
      {"ten failures", "0:10*10", 1, TransferResult::Failed, 10, 1},
      {"a fault elsewhere", "5:04", 1, TransferResult::Done, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p =
        Started(c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
    test::Sector buffer{};
    EXPECT_EQ(TransferSectors(*p->program, 2, 0x80, 0, 0, c.sector, 1, buffer), c.result);
    const auto transfers = p->calls->Transfers();
    EXPECT_EQ(transfers.size(), c.transfers);
    // A reset follows every failed attempt.
    EXPECT_EQ(p->calls->calls.size() - transfers.size(),
              c.result == TransferResult::Done ? c.transfers - 1 : c.transfers);
    for (const test::DiskCall& call : p->calls->calls)
      EXPECT_EQ(call.drive, 0x80);
    // Only a Failed result shows the access error box. Bad sector and bad track statuses are
    // retried ten times but return BadSector silently, and no case beeps.
    ASSERT_EQ(p->rig->Pauses().size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(p->rig->Pauses()[0].Text(27, 18, 26), "Disk Access Error Occurred");
    }
    EXPECT_TRUE(p->rig->speaker->sounds.empty());
    if (c.result == TransferResult::Done) {
      // Byte 510 of a good MBR holds 0x55, the first byte of the boot signature.
      EXPECT_EQ(buffer[510], 0x55);
    }
  }
}

// A read with start sector 0 or a count of 0 is refused with no BIOS call. Operation 0, a reset,
// goes through with count 0. A handler marker other than stored fails without a call or a box, and
// the disk image stays as built.
TEST_F(TransferTest, RequestsThatNeverReachTheDisk) {
  auto p = Started({});
  test::Sector buffer{};
  EXPECT_EQ(TransferSectors(*p->program, 2, 0x80, 0, 0, 0, 1, buffer),
            TransferResult::Failed);  // sector 0
  EXPECT_EQ(TransferSectors(*p->program, 2, 0x80, 0, 0, 1, 0, buffer),
            TransferResult::Failed);  // no sectors
  EXPECT_TRUE(p->calls->calls.empty());
  EXPECT_EQ(TransferSectors(*p->program, 0, 0x80, 0, 0, 1, 0, buffer),
            TransferResult::Done);  // a reset needs none
  EXPECT_EQ(p->calls->calls.size(), 1u);
  p->program->diskHandler.marker = 0;
  EXPECT_EQ(TransferSectors(*p->program, 2, 0x80, 0, 0, 1, 1, buffer), TransferResult::Failed);
  EXPECT_EQ(p->calls->calls.size(), 1u);
  EXPECT_TRUE(p->rig->Pauses().empty());
  EXPECT_EQ(p->ImageBytes(), DiskWithTypes({0x06, 0, 0, 0}));
}

// Operation 2 reads, and the arguments give head before cylinder; the DiskCall shows cylinder 1
// and head 2 for the 63-sector track.
TEST_F(TransferTest, CylindersAndSectorsGoThroughThePackedRegister) {
  auto p = Started({});
  std::vector<uint8_t> track(63 * layout::kSectorSize);
  // Cylinder 1, head 2, the whole track at once.
  EXPECT_EQ(TransferSectors(*p->program, 2, 0x80, 2, 1, 1, 63, track), TransferResult::Done);
  EXPECT_EQ(p->calls->Transfers()[0], (test::DiskCall{'R', false, 0x80, 1, 2, 1}));
  // Cylinder 1025 does not fit the 10 bits: the BIOS sees cylinder 1.
  EXPECT_EQ(TransferSectors(*p->program, 2, 0x80, 0, 1025, 1, 1, track), TransferResult::Done);
  EXPECT_EQ(p->calls->Transfers()[1], (test::DiskCall{'R', false, 0x80, 1, 0, 1}));
}

// With the journal on, writing the MBR changes the image and leaves an hd.img.qmxundo file beside
// it in the rig's directory.
TEST_F(TransferTest, MbrAndDisketteBootSectorsWriteThroughTheUndoJournal) {
  auto p = Started({}, true);
  test::Sector mbr{};
  ASSERT_EQ(ReadMbr(*p->program, mbr), 0);
  test::Sector changed = mbr;
  changed[0] = 0xEB;
  ASSERT_EQ(WriteMbr(*p->program, changed), 0);
  EXPECT_EQ(static_cast<uint8_t>(p->ImageBytes()[0]), 0xEB);
  EXPECT_TRUE(std::filesystem::exists(p->dir.path() / "hd.img.qmxundo"));
  // No diskette drive: the BIOS says it is not ready, ten times, and the box says so.
  test::Sector boot{};
  // Drive 0 has no diskette here, so the read fails after ten attempts with -1 and one error box.
  EXPECT_EQ(ReadFloppyBootSector(*p->program, 0, boot), -1);
  EXPECT_EQ(p->rig->Pauses().size(), 1u);
  EXPECT_EQ(WriteFloppyBootSector(*p->program, 2, boot), -1);  // not a diskette drive
}

// ReadMbr turns a BadSector result into -1 like any failure, yet no box appears, since only Failed
// shows one.
TEST_F(TransferTest, ABadSectorResultCountsAsFailureForTheMbr) {
  auto p = Started({"0:0A"});
  test::Sector mbr{};
  EXPECT_EQ(ReadMbr(*p->program, mbr), -1);
  EXPECT_TRUE(p->rig->Pauses().empty());
}

}  // namespace
}  // namespace qmx::repair
