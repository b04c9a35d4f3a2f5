#include "pc/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fakes.h"

namespace qmx::pc {
namespace {

TEST(MachineOptionsTest, DriveOptionsAreTakenOutOfTheArguments) {
  test::TempDir dir;
  dir.MakeDir("c");
  dir.MakeDir("net");
  std::vector<std::string> args = {"torvain", "--drive", "C=" + (dir.path() / "c").string(), "-A",
                                   "--drive=N=" + (dir.path() / "net").string() + ",network", "C:\\"};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  EXPECT_EQ(args, (std::vector<std::string>{"torvain", "-A", "C:\\"}));
  ASSERT_EQ(config.drives.size(), 2u);
  EXPECT_EQ(config.drives[0].letter, 'C');
  EXPECT_EQ(config.drives[0].kind, DriveKind::Fixed);
  EXPECT_EQ(config.drives[1].letter, 'N');
  EXPECT_EQ(config.drives[1].kind, DriveKind::Network);
}

TEST(MachineOptionsTest, BadOptionsAreRefusedWithAMessage) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"torvain", "--drive"}, {"torvain", "--drive", "CC"}, {"torvain", "--drive", "1=/tmp"},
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
  EXPECT_EQ(args.size(), 2u);
}

TEST(MachineOptionsTest, MachineFileTakesTheSameSettingsRelativeToItself) {
  test::TempDir dir;
  dir.MakeDir("dosbox/c");
  dir.MakeDir("cd");
  dir.Write("pc.cfg", "# my DOSBox drives\n--drive C=dosbox/c\r\n  drive D=cd,cdrom\n\n");
  std::vector<std::string> args = {"torvain", "--machine", (dir.path() / "pc.cfg").string()};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  ASSERT_EQ(config.drives.size(), 2u);
  EXPECT_EQ(config.drives[0].hostRoot, (dir.path() / "dosbox/c").string());
  EXPECT_EQ(config.drives[1].kind, DriveKind::CdRom);

  dir.Write("bad.cfg", "--drive C=dosbox/c\n--floppyx A=x\n");
  args = {"torvain", "--machine", (dir.path() / "bad.cfg").string()};
  EXPECT_FALSE(ExtractMachineOptions(args, config, error));
  EXPECT_NE(error.find("bad.cfg:2"), std::string::npos) << error;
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
  ASSERT_TRUE(fake->ApplyConfig(config, error));
  EXPECT_EQ(fake->dos().CurrentDrive(), 2);
  EXPECT_EQ(fake->dos().CurrentDirectory(2), "\\games");
  ASSERT_EQ(::chdir("/"), 0);
  ASSERT_TRUE(fake->ApplyConfig(config, error));
  EXPECT_EQ(fake->dos().CurrentDrive(), 25);  // Z: is the host root
  ASSERT_EQ(::chdir(saved), 0);

  config.drives.push_back({'D', (dir.path() / "missing").string(), DriveKind::Fixed, -1});
  EXPECT_FALSE(fake->ApplyConfig(config, error));
}

}  // namespace
}  // namespace qmx::pc
