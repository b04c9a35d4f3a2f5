/*
 * Tests how the host machine is set up from the command line. ExtractMachineOptions takes --drive,
 * --disk, --floppy, --machine and the other machine settings out of the argument list, leaves
 * every other argument in place for the program, and fills a MachineConfig. It resolves relative
 * paths against the working directory, or against the machine file's own folder. MakeImageDisks
 * and MakeHostMachine then turn that config into BIOS disks, memory and a whole machine, with a
 * fake console, keyboard, speaker and clock. The last tests check that Ctrl-C sets only the host
 * machine's break flag, and that applying a config makes the working directory's drive current.
 */
#include "pc/machine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "layout/sector.h"
#include "pc/hostpath.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

// The host machine's parts that face the person, made of fakes: these tests
// need no terminal.
HostFrontEnd FakeFrontEnd() {
  // MakeHostMachine is handed this function and calls it for the parts; each call makes fresh
  // fakes, so every machine built here owns its own.
  HostFrontEnd front;
  front.console = std::make_unique<test::FakeConsole>();
  front.keyboard = std::make_unique<test::ScriptedKeyboard>();
  front.speaker = std::make_unique<test::RecordingSpeaker>();
  front.clock = std::make_unique<test::FakeClock>();
  return front;
}

TEST(MachineOptionsTest, DriveOptionsAreTakenOutOfTheArguments) {
  test::TempDir dir;
  dir.MakeDir("c");
  dir.MakeDir("net");
  std::vector<std::string> args = {"torvain",
                                   "--drive",
                                   "C=" + (dir.path() / "c").string(),
                                   "-A",
                                   "--drive=N=" + (dir.path() / "net").string() + ",network",
                                   "C:\\"};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  EXPECT_EQ(args, (std::vector<std::string>{"torvain", "-A", "C:\\"}));
  ASSERT_EQ(config.drives.size(), 2u);
  EXPECT_EQ(config.drives[0].letter, 'C');
  // With no kind after the folder a drive is Fixed; ",network" makes it Network.
  EXPECT_EQ(config.drives[0].kind, DriveKind::Fixed);
  EXPECT_EQ(config.drives[1].letter, 'N');
  EXPECT_EQ(config.drives[1].kind, DriveKind::Network);
}

TEST(MachineOptionsTest, BadOptionsAreRefusedWithAMessage) {
  // Each of these is refused with a non-empty message: --drive with no value, a value with no '=',
  // a letter that is not a letter, and a machine file that does not exist.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"torvain", "--drive"},
           {"torvain", "--drive", "CC"},
           {"torvain", "--drive", "1=/tmp"},
           {"torvain", "--machine", "/nonexistent/machine.cfg"}}) {
    MachineConfig config;
    std::string error;
    EXPECT_FALSE(ExtractMachineOptions(args, config, error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
  // Long options that are not machine settings are left to the switch rules.
  std::vector<std::string> args = {"torvain", "--help"};
  MachineConfig config;
  std::string error;
  EXPECT_TRUE(ExtractMachineOptions(args, config, error));
  // --help is left in the list, so the front door can still answer it.
  EXPECT_EQ(args.size(), 2u);
}

TEST(MachineOptionsTest, MachineFileTakesTheSameSettingsRelativeToItself) {
  test::TempDir dir;
  dir.MakeDir("dosbox/c");
  dir.MakeDir("cd");
  // The file shows the line forms that are accepted: '#' comments, blank lines, CRLF endings,
  // leading spaces, and settings with or without the leading "--".
  dir.Write("pc.cfg", "# my DOSBox drives\n--drive C=dosbox/c\r\n  drive D=cd,cdrom\n\n");
  std::vector<std::string> args = {"torvain", "--machine", (dir.path() / "pc.cfg").string()};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  ASSERT_EQ(config.drives.size(), 2u);
  // dosbox/c was resolved against the folder of pc.cfg, not the working directory.
  EXPECT_EQ(config.drives[0].hostRoot, (dir.path() / "dosbox/c").string());
  EXPECT_EQ(config.drives[1].kind, DriveKind::CdRom);

  dir.Write("bad.cfg", "--drive C=dosbox/c\n--floppyx A=x\n");
  args = {"torvain", "--machine", (dir.path() / "bad.cfg").string()};
  EXPECT_FALSE(ExtractMachineOptions(args, config, error));
  EXPECT_NE(error.find("bad.cfg:2"), std::string::npos) << error;
}

TEST(MachineOptionsTest, DiskOptionsNameImagesRelativeToTheWorkingDirectory) {
  test::TempDir dir;
  char saved[4096];
  ASSERT_TRUE(::getcwd(saved, sizeof saved));
  // Relative image paths are resolved against the working directory, so the test moves into the
  // TempDir and compares full paths.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::vector<std::string> args = {"neramond",
                                   "--disk",
                                   "80=c.img,chs=100/16/63,ro",
                                   "--floppy=a=disk1.img",
                                   "--floppy",
                                   "A=sub/disk2.img",
                                   "--floppy",
                                   "B=b,1.img,ro",
                                   "--disk=01=/images/other.img,journal=b.undo",  // replaces B:
                                   "--no-journal",
                                   "-X",
                                   "--memory",
                                   "mem.bin",
                                   "--int13-mbr=hidden.bin",
                                   "--drive",
                                   "C=c,disk=80",
                                   "--drive",
                                   "A=a,removable,disk=00h"};
  MachineConfig config;
  std::string error;
  const bool ok = ExtractMachineOptions(args, config, error);
  // Changing back before the ASSERT means a failed parse cannot leave later tests in the TempDir.
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_TRUE(ok) << error;
  const std::string d = dir.path().string();
  EXPECT_EQ(args, (std::vector<std::string>{"neramond", "-X"}));
  // Three disks: 80; the A: stack of two floppies, since 'a' and 'A' name the same drive 00 and a
  // second --floppy adds to the stack; and 01, where --disk replaced the earlier --floppy B=
  // stack.
  ASSERT_EQ(config.disks.size(), 3u);
  EXPECT_EQ(config.disks[0].drive, 0x80);
  EXPECT_EQ(config.disks[0].images, std::vector<std::string>{d + "/c.img"});
  // ro and chs= are read from after the last commas of the --disk value.
  EXPECT_TRUE(config.disks[0].readOnly);
  EXPECT_EQ(config.disks[0].chs, (ImageGeometry{100, 16, 63}));
  EXPECT_EQ(config.disks[1].drive, 0x00);
  EXPECT_EQ(config.disks[1].images,
            (std::vector<std::string>{d + "/disk1.img", d + "/sub/disk2.img"}));
  EXPECT_FALSE(config.disks[1].readOnly);
  // No chs= was given for the stack, so none is set and the geometry is left to the images.
  EXPECT_FALSE(config.disks[1].chs);
  EXPECT_EQ(config.disks[2].drive, 0x01);
  EXPECT_EQ(config.disks[2].images, std::vector<std::string>{"/images/other.img"});
  // journal= is resolved like an image path, while the absolute image path is kept as given.
  EXPECT_EQ(config.disks[2].journal, d + "/b.undo");
  // --no-journal turns the journal off for the whole machine.
  EXPECT_FALSE(config.journal);
  EXPECT_EQ(config.memoryImage, d + "/mem.bin");
  EXPECT_EQ(config.int13Mbr, d + "/hidden.bin");
  ASSERT_EQ(config.drives.size(), 2u);
  EXPECT_EQ(config.drives[0].hostRoot, d + "/c");
  // disk=80 and disk=00h tie a drive letter to a BIOS disk; the trailing h is accepted.
  EXPECT_EQ(config.drives[0].biosDisk, 0x80);
  EXPECT_EQ(config.drives[1].kind, DriveKind::Removable);
  EXPECT_EQ(config.drives[1].biosDisk, 0x00);

  // A comma in an image or directory name stays when no option follows it.
  args = {"torvain", "--disk", "80=my,disk.img", "--drive", "D=a,b,cdrom"};
  config = MachineConfig();
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  // ",disk.img" is not an option, so the comma belongs to the name. In D=a,b,cdrom only the last
  // part is read as the kind.
  EXPECT_EQ(HostBaseName(config.disks[0].images[0]), "my,disk.img");
  EXPECT_EQ(HostBaseName(config.drives[0].hostRoot), "a,b");
  EXPECT_EQ(config.drives[0].kind, DriveKind::CdRom);
}

TEST(MachineOptionsTest, BadDiskOptionsAreRefusedWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* inMessage;
  } cases[] = {
      {{"--disk", "81=c.img"}, "80, 00, 01"},
      {{"--disk", "8=c.img"}, "80, 00, 01"},
      {{"--disk", "c.img"}, "80, 00, 01"},
      {{"--disk", "80="}, "no image"},
      {{"--disk", "80=,ro"}, "no image"},
      {{"--disk", "80=c.img,chs=0/16/63"}, "chs="},
      {{"--disk", "80=c.img,chs=1025/16/63"}, "chs="},
      {{"--disk", "80=c.img,chs=100/257/63"}, "chs="},
      {{"--disk", "80=c.img,chs=100/16/64"}, "chs="},
      {{"--disk", "80=c.img,chs=100/16"}, "chs="},
      {{"--disk", "80=c.img,chs=1x/16/63"}, "chs="},
      {{"--disk", "80=c.img,chs=100/16/63/1"}, "chs="},
      {{"--disk", "80=c.img,journal="}, "journal="},
      {{"--floppy", "C=a.img"}, "A=IMAGE"},
      {{"--floppy", "A="}, "A=IMAGE"},
      {{"--floppy", "A=,ro"}, "no image"},
      {{"--floppy", "A=a.img,chs=80/2/21", "--floppy", "A=b.img,chs=80/2/18"}, "chs= differs"},
      {{"--drive", "C=c,disk=81"}, "disk="},
      {{"--no-journal=yes"}, "no value"},
      {{"--memory"}, "needs a value"},
      {{"--int13-mbr="}, "needs a file"},
  };
  // Each case is put after a bare program name. The chs= cases set the bounds: 1 to 1024
  // cylinders, at most 256 heads, at most 63 sectors, and exactly three whole numbers. Two stacks
  // for A: with different chs= are refused.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"neramond"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MachineConfig config;
    std::string error;
    EXPECT_FALSE(ExtractMachineOptions(args, config, error)) << testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.inMessage), std::string::npos)
        << testing::PrintToString(c.args) << ": " << error;
  }
}

// Image names with commas (TOSEC names, "Monkey Island, The (1990).img")
// are given as they are; options stand after the last comma, a trailing
// comma ends them, and a stack is --floppy repeated.
TEST(MachineOptionsTest, ImagePathsMayHoldCommasAndStacksAreRepeatedOptions) {
  struct Case {
    std::vector<std::string> args;
    uint8_t drive;
    std::vector<std::string> images;  // below the working directory
    bool readOnly;
    // Empty when the case gives no chs=.
    std::optional<ImageGeometry> chs;
    // clang-format off
  } cases[] = {
      {{"--floppy", "A=Monkey Island, The (1990).img"}, 0x00, {"Monkey Island, The (1990).img"}, false, {}},
      {{"--floppy=A=Monkey Island, The (1990)(Disk 1 of 4).img,ro"},
       0x00, {"Monkey Island, The (1990)(Disk 1 of 4).img"}, true, {}},
      {{"--floppy", "B=one.img", "--floppy", "B=two, three.img", "--floppy", "b=four.img,chs=80/2/21",
        "--floppy", "B=five.img,ro"},
       0x01, {"one.img", "two, three.img", "four.img", "five.img"}, true, ImageGeometry{80, 2, 21}},
      {{"--floppy", "A=odd,ro,"}, 0x00, {"odd,ro"}, false, {}},
      {{"--floppy", "A=odd,chs=80/2/18,,ro"}, 0x00, {"odd,chs=80/2/18"}, true, {}},
      {{"--disk", "80=Hard disk, DOS 6.22.img,chs=100/16/63"}, 0x80, {"Hard disk, DOS 6.22.img"}, false,
       ImageGeometry{100, 16, 63}},
      {{"--disk", "80=a.img", "--disk", "80=b,ro,"}, 0x80, {"b,ro"}, false, {}},  // --disk replaces
  };
  // clang-format on
  test::TempDir dir;
  char saved[4096];
  ASSERT_TRUE(::getcwd(saved, sizeof saved));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Traced: "A=odd,ro," ends in a comma, which ends the options, so "odd,ro" is the whole name and
  // the floppy stays writable. "A=odd,chs=80/2/18,,ro" reads only ro after the empty part, keeping
  // "odd,chs=80/2/18" as the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"torvain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MachineConfig config;
    std::string error;
    ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
    // Every case yields one disk, because repeated --floppy for a letter stacks and a repeated
    // --disk replaces. In the B: stack, four.img's chs= and five.img's ro both hold for all four
    // images.
    ASSERT_EQ(config.disks.size(), 1u);
    EXPECT_EQ(config.disks[0].drive, c.drive);
    std::vector<std::string> images;
    for (const std::string& image : c.images)
      images.push_back((dir.path() / image).string());
    EXPECT_EQ(config.disks[0].images, images);
    EXPECT_EQ(config.disks[0].readOnly, c.readOnly);
    EXPECT_EQ(config.disks[0].chs, c.chs);
  }
  // A directory name may end in what looks like an option, too.
  std::vector<std::string> args = {"torvain", "--drive", "D=games,cdrom,", "--drive",
                                   "E=cd, 1,cdrom"};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_EQ(config.drives.size(), 2u);
  // "cdrom," ends in a comma, so it is part of the folder name and the drive stays Fixed. In "cd,
  // 1,cdrom" the last part is the kind.
  EXPECT_EQ(config.drives[0].hostRoot, (dir.path() / "games,cdrom").string());
  EXPECT_EQ(config.drives[0].kind, DriveKind::Fixed);
  EXPECT_EQ(config.drives[1].hostRoot, (dir.path() / "cd, 1").string());
  EXPECT_EQ(config.drives[1].kind, DriveKind::CdRom);
}

TEST(MachineOptionsTest, MachineFileTakesDiskSettingsToo) {
  test::TempDir dir;
  // Lines may leave out "--" and give the value after a space. The second floppy line for A stacks
  // onto the first, and its name with a comma is kept whole.
  dir.Write("pc/machine.cfg",
            "disk 80=images/c.img,chs=20/4/17\n"
            "--floppy A=images/a1.img\n"
            "floppy A=images/Monkey Island, The (1990).img\n"
            "memory dumps/mem.bin\n"
            "no-journal\n");
  std::vector<std::string> args = {"torvain", "--machine",
                                   (dir.path() / "pc/machine.cfg").string()};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  ASSERT_EQ(config.disks.size(), 2u);
  EXPECT_EQ(config.disks[0].images,
            std::vector<std::string>{(dir.path() / "pc/images/c.img").string()});
  EXPECT_EQ(config.disks[0].chs, (ImageGeometry{20, 4, 17}));
  EXPECT_EQ(config.disks[1].images,
            (std::vector<std::string>{
                (dir.path() / "pc/images/a1.img").string(),
                (dir.path() / "pc/images/Monkey Island, The (1990).img").string()}));
  // Every path resolves against pc/, the folder of the machine file.
  EXPECT_EQ(config.memoryImage, (dir.path() / "pc/dumps/mem.bin").string());
  EXPECT_FALSE(config.journal);

  dir.Write("bad.cfg", "disk 80=c.img\nno-journal now\n");
  args = {"torvain", "--machine", (dir.path() / "bad.cfg").string()};
  EXPECT_FALSE(ExtractMachineOptions(args, config, error));
  EXPECT_NE(error.find("bad.cfg:2"), std::string::npos) << error;
}

TEST(MachineDisksTest, TheConfiguredImagesBecomeTheBiosDisks) {
  test::TempDir dir;
  std::string mbr(layout::kSectorSize, '\0');
  mbr[446] = '\x80', mbr[450] = 0x06, mbr[451] = 3, mbr[452] = 17;  // 4 heads, 17 sectors
  mbr[510] = '\x55', mbr[511] = '\xAA';
  const auto c = dir.Write(
      "c.img", mbr + std::string(4 * 17 * layout::kSectorSize * 10 - layout::kSectorSize, '\0'));
  // 1474560 bytes is 80 * 2 * 18 sectors of 512 bytes, so with no chs= the floppy gets 80/2/18
  // from its size.
  const auto a = dir.Write("a.img", std::string(1474560, '\xF6'));
  const std::string hidden(layout::kSectorSize, '\x33');
  dir.Write("hidden.bin", hidden);
  std::vector<std::string> args = {"torvain",
                                   "--disk",
                                   "80=" + c.string(),
                                   "--floppy",
                                   "A=" + a.string(),
                                   "--int13-mbr",
                                   (dir.path() / "hidden.bin").string(),
                                   "--no-journal"};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  // Opens the images named in the config; on failure it gives null and a message in error.
  auto disks = MakeImageDisks(config, error);
  ASSERT_TRUE(disks) << error;
  EXPECT_EQ(disks->Geometry(0x80), (ImageGeometry{10, 4, 17}));
  EXPECT_EQ(disks->Geometry(0x00), (ImageGeometry{80, 2, 18}));
  // Nothing was configured for 01, so it has no geometry.
  EXPECT_FALSE(disks->Geometry(0x01));
  std::vector<uint8_t> sector(layout::kSectorSize);
  // ReadThroughVector of the first sector of 80 gives the --int13-mbr file's bytes, while plain
  // Read below sees the image's own MBR.
  ASSERT_EQ(disks->ReadThroughVector(0x80, 0, 0, 1, 1, sector), biosstatus::Ok);
  EXPECT_EQ(std::string(sector.begin(), sector.end()), hidden);
  ASSERT_EQ(disks->Read(0x80, 0, 0, 1, 1, sector), biosstatus::Ok);
  EXPECT_EQ(std::string(sector.begin(), sector.end()), mbr);
  // --no-journal: the write is made and leaves no journal.
  ASSERT_EQ(disks->Write(0x00, 0, 0, 1, 1, sector), biosstatus::Ok);
  EXPECT_EQ(test::ReadHostFile(a).substr(0, layout::kSectorSize), mbr);
  EXPECT_FALSE(std::filesystem::exists(a.string() + ".qmxundo"));
}

TEST(MachineDisksTest, UnusableSettingsStopTheMachineWithAMessage) {
  test::TempDir dir;
  const auto c = dir.Write("c.img", std::string(layout::kSectorSize * 100, '\0'));
  dir.Write("short.bin", std::string(511, '\0'));
  dir.Write("long.bin", std::string(513, '\0'));
  dir.Write("ok.bin", std::string(layout::kSectorSize, '\0'));
  struct Case {
    std::vector<std::string> args;
    const char* inMessage;
  } cases[] = {
      {{"--disk", "80=missing.img"}, "--disk 80: "},
      {{"--floppy", "B=" + c.string(), "--floppy", "B=missing2.img"}, "missing2.img"},
      // Two images in one option are one name with a comma.
      {{"--floppy", "A=" + c.string() + "," + c.string()}, "its own --floppy A=IMAGE"},
      {{"--disk", "80=" + c.string(), "--int13-mbr", "short.bin"}, "512 bytes"},
      {{"--disk", "80=" + c.string(), "--int13-mbr", "long.bin"}, "larger than 512 bytes"},
      {{"--disk", "80=" + c.string(), "--int13-mbr", "missing.bin"}, "missing.bin: No such file"},
      {{"--int13-mbr", "ok.bin"}, "--disk 80"},
      {{"--drive", "A=.,disk=00"}, "--floppy A=IMAGE"},
      {{"--memory", "missing.bin"}, "--memory"},
  };
  char saved[4096];
  ASSERT_TRUE(::getcwd(saved, sizeof saved));
  // The relative names in the cases, such as short.bin and missing.bin, are looked up in the
  // TempDir entered here.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"torvain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MachineConfig config;
    std::string error;
    // Parsing succeeds in every case. The errors come only when MakeHostMachine opens the files or
    // checks the settings against each other.
    ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
    // The message must carry the quoted part: the missing image of a stack, the 512-byte rule for
    // the --int13-mbr file, or the option a setting depends on.
    EXPECT_EQ(MakeHostMachine(config, error, FakeFrontEnd), nullptr)
        << testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.inMessage), std::string::npos)
        << testing::PrintToString(c.args) << ": " << error;
  }
  ASSERT_EQ(::chdir(saved), 0);
}

TEST(MachineDisksTest, TheHostMachineHasTheImagesAndTheMemory) {
  test::TempDir dir;
  const auto b = dir.Write("b.img", std::string(368640, '\0'));
  std::string low(0x500, '\0');
  // Base memory in KB is the word at 0x413, low byte first: 0x0280 is 640.
  low[0x413] = static_cast<char>(0x80), low[0x414] = 0x02;  // 640 KB
  const auto mem = dir.Write("mem.bin", low);
  MachineConfig config;
  std::vector<std::string> args = {"torvain", "--floppy", "B=" + b.string(), "--memory",
                                   mem.string()};
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  auto machine = MakeHostMachine(config, error, FakeFrontEnd);
  ASSERT_TRUE(machine) << error;
  EXPECT_EQ(machine->environment().floppyCount, 2);  // B: implies A:
  DriveParameters p;
  EXPECT_EQ(machine->disks().GetParameters(0x01, p), biosstatus::Ok);
  EXPECT_EQ(p.driveCount, 2);
  // Drive 00 has no image, so asking for its parameters times out, though B:'s answer counts two
  // drives.
  EXPECT_EQ(machine->disks().GetParameters(0x00, p), biosstatus::Timeout);
  // The memory image is present, and its base memory word reads back as 640.
  EXPECT_TRUE(machine->memory().Present());
  EXPECT_EQ(machine->memory().BaseMemoryKb(), 640);
}

TEST(BreakFlagTest, CtrlCSetsTheHostMachinesFlagAndNoOtherMachines) {
  test::TempDir dir;
  test::FakeMachine fake(dir.path());
  MachineConfig config;
  std::string error;
  auto host = MakeHostMachine(config, error, FakeFrontEnd);
  ASSERT_TRUE(host) << error;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &saved), 0);
  // The SIGINT action saved above is put back afterwards, so later tests do not run with this
  // handler.
  InstallBreakSignal();
  // Cleared first, so only the raise below can have set the flag.
  host->breakFlag().Set(false);
  // raise in this thread runs the handler before it returns when SIGINT is not blocked, so the
  // flag can be checked at once.
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(host->breakFlag().Requested());
  EXPECT_FALSE(fake->breakFlag().Requested()) << "a machine of fakes has a flag of its own";
  host->breakFlag().Set(false);
  ::sigaction(SIGINT, &saved, nullptr);
  // A flag of its own is set and cleared by the program alone, and no other
  // machine's flag moves with it.
  test::FakeMachine other(dir.path());
  // Set on the fake's own flag alone; neither the other fake nor the host machine may see it.
  fake->breakFlag().Set(true);
  EXPECT_TRUE(fake->breakFlag().Requested());
  EXPECT_FALSE(other->breakFlag().Requested());
  EXPECT_FALSE(host->breakFlag().Requested());
}

TEST(MachineTest, TheWorkingDirectorysDriveIsCurrent) {
  test::TempDir dir;
  dir.MakeDir("c/games");
  test::FakeMachine fake(dir.path() / "c");
  char saved[4096];
  ASSERT_TRUE(::getcwd(saved, sizeof saved));
  ASSERT_EQ(::chdir((dir.path() / "c/games").c_str()), 0);
  MachineConfig config;
  config.drives.push_back({'C', (dir.path() / "c").string(), DriveKind::Fixed, -1});
  std::string error;
  // ApplyConfig reads the host's working directory when it runs, so each call after a chdir picks
  // the current drive again.
  ASSERT_TRUE(fake->ApplyConfig(config, error));
  // Drives count from A as 0, so 2 is C:; the working directory c/games lies under C:'s root,
  // giving \games.
  EXPECT_EQ(fake->dos().CurrentDrive(), 2);
  EXPECT_EQ(fake->dos().CurrentDirectory(2), "\\games");
  // "/" lies under no configured drive.
  ASSERT_EQ(::chdir("/"), 0);
  ASSERT_TRUE(fake->ApplyConfig(config, error));
  EXPECT_EQ(fake->dos().CurrentDrive(), 25);  // Z: is the host root
  ASSERT_EQ(::chdir(saved), 0);

  config.drives.push_back({'D', (dir.path() / "missing").string(), DriveKind::Fixed, -1});
  // A drive whose folder does not exist makes ApplyConfig fail.
  EXPECT_FALSE(fake->ApplyConfig(config, error));
}

}  // namespace
}  // namespace qmx::pc
