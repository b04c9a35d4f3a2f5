// neramond in a real terminal: tmux runs it on a disk image made by sfdisk
// and mkfs.fat, keys are sent as a person types them, and the pane is read
// back at every step. Each wait is bounded; the tmux server is private to
// the test and ends with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/pty.h"

namespace qmx {
namespace {

using test::FindTool;
using test::RunProcess;
using test::TempDir;

const std::string kNeramond = QMX_NERAMOND;

// One private tmux server with one session running a command.
class Tmux {
 public:
  Tmux(int columns, int rows, const std::string& command)
      : socket_("qmx-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {
    const auto r = Run({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x",
                        std::to_string(columns), "-y", std::to_string(rows), command});
    started_ = r.exitCode == 0;
    if (!started_) ADD_FAILURE() << "tmux would not start: " << r.err;
  }
  ~Tmux() { Run({"kill-server"}); }

  bool Started() const { return started_; }
  std::string Capture() { return Run({"capture-pane", "-p", "-t", "t"}).out; }
  std::string Query(const std::string& format) {
    std::string out = Run({"display-message", "-p", "-t", "t", format}).out;
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    Run(args);
  }
  // The pane with its colours, to see a moved highlight.
  std::string CaptureWithAttributes() { return Run({"capture-pane", "-p", "-e", "-t", "t"}).out; }
  // One key, as a person presses it after looking at the screen: the program
  // empties the keyboard buffer before every read, so the next key waits
  // until this one has visibly been dealt with (and `text` shows, if given).
  std::string Step(const std::string& key, const std::string& text = "") {
    const std::string before = CaptureWithAttributes();
    Keys({key});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CaptureWithAttributes() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!text.empty()) return WaitFor(text);
    const std::string pane = Capture();
    if (CaptureWithAttributes() == before)
      ADD_FAILURE() << "nothing changed after " << key << ":\n" << pane;
    return pane;
  }
  // Polls the pane until it shows `text` (at most `seconds`); the pane either way.
  std::string WaitFor(const std::string& text, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string pane;
    do {
      pane = Capture();
      if (pane.find(text) != std::string::npos) return pane;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << pane;
    return pane;
  }

 private:
  test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {FindTool("tmux"), "-L", socket_});
    return RunProcess(args, "", {}, 20);
  }
  std::string socket_;
  bool started_ = false;
  static inline int count_ = 0;
};

class NeramondTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tmux", "sfdisk", "mkfs.fat"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    disk = dir.path() / "hd.img";
    std::string error;
    ASSERT_TRUE(test::MakeFatPartitionDisk(disk, error)) << error;
  }
  // The shell line tmux runs: neramond on the disk, then its exit code, then a
  // pause so that the pane can still be read.
  std::string Command() const {
    return "env LANG=C.UTF-8 '" + kNeramond + "' --disk '80=" + disk.string() +
           "'; echo \"EXIT=$?\"; sleep 30";
  }
  TempDir dir;
  std::filesystem::path disk;
};

TEST_F(NeramondTerminalTest, WalkEveryMenuAndLeave) {
  const std::string before = test::ReadHostFile(disk);
  Tmux tmux(80, 25, Command());
  ASSERT_TRUE(tmux.Started());
  std::string pane = tmux.WaitFor("[ MAIN MENU ]");
  EXPECT_NE(pane.find("NERAMOND Disk Repair Utility  Version 3.0M"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" ESC - Exit "), std::string::npos);
  EXPECT_NE(pane.find(" F1 - Help "), std::string::npos);
  EXPECT_NE(pane.find("\u2592\u2592\u2592"), std::string::npos);  // the shaded background
  EXPECT_NE(pane.find("PARTITION RECORD OPERATIONS"), std::string::npos);
  EXPECT_EQ(tmux.Query("#{alternate_on}"), "1");

  tmux.Step("F1", "[ HELP WARNINGS ]");
  tmux.Step("x");
  tmux.Step("W", "[ WARNING MENU ]");
  tmux.Step("U", "NERAMOND accesses the hard drive directly.");
  pane = tmux.Step("Enter");
  EXPECT_EQ(pane.find("NERAMOND accesses"), std::string::npos) << pane;
  tmux.Step("End");
  tmux.Step("F1", "[ HELP DEFINITIONS ]");
  tmux.Step("Space");
  tmux.Step("D", "Smallest allocation unit used by DOS to record files.");
  tmux.Step("q");
  pane = tmux.Step("Escape");
  EXPECT_EQ(pane.find("[ WARNING MENU ]"), std::string::npos) << pane;
  tmux.Step("P", "[ PARTITION RECORD OPS ]");
  tmux.Step("Down");
  tmux.Step("Down");
  tmux.Step("F1", "[ HELP REPLACE MASTER BOOT RECORD ]");
  tmux.Step("z");
  tmux.Step("Escape");
  tmux.Step("B", "[ BR OPERATIONS MENU ]");
  tmux.Step("PageDown");
  tmux.Step("F1", "[ HELP FRESHEN FLOPPY BOOT RECORD ]");
  tmux.Step("z");
  tmux.Step("Escape");
  tmux.Step("D", "[ UTILITIES MENU ]");
  tmux.Step("Up");
  tmux.Step("F1", "[ HELP DISK PARAMETERS ]");
  tmux.Step("z");
  pane = tmux.Step("Escape");
  EXPECT_EQ(pane.find("[ UTILITIES MENU ]"), std::string::npos) << pane;
  tmux.Step("Escape", "Would you like to exit (Y/N)?");
  pane = tmux.Step("n", "[ MAIN MENU ]");
  EXPECT_EQ(pane.find("Would you like to exit"), std::string::npos) << pane;
  tmux.Step("Escape", "Would you like to exit (Y/N)?");
  tmux.Keys({"y"});
  pane = tmux.WaitFor("EXIT=0");
  EXPECT_NE(pane.find(" Thank you for using NERAMOND"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("[ MAIN MENU ]"), std::string::npos) << pane;
  EXPECT_EQ(tmux.Query("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.Query("#{cursor_flag}"), "1");  // the cursor shows again
  EXPECT_EQ(test::ReadHostFile(disk), before);
  EXPECT_FALSE(std::filesystem::exists(disk.string() + ".qmxundo"));
}

// One rescue as a person does it, in a real terminal: the master boot
// record zeroed, "Find BR" finds the partition's boot sector, and its entry
// is put back after the new table is shown. sfdisk then sees the partition
// (start and size from the boot sector, type 04h for a FAT16 volume of fewer
// than 65536 sectors), fsck.fat passes on it, and qmx-undo gives the damaged
// disk back byte for byte.
TEST_F(NeramondTerminalTest, AZeroedTableIsPutBackFromWhatFindBrFinds) {
  if (FindTool("fsck.fat").empty()) GTEST_SKIP() << "fsck.fat is not installed";
  std::string image = test::ReadHostFile(disk);
  image.replace(0, 512, std::string(512, '\0'));
  dir.Write(disk.filename().string(), image);
  Tmux tmux(80, 25, Command());
  ASSERT_TRUE(tmux.Started());
  tmux.WaitFor("[ MAIN MENU ]");
  tmux.Step("B", "[ BR OPERATIONS MENU ]");
  tmux.Step("F", "[ BIOS PARAMETER BLOCK ]");
  tmux.Step("x", "copy found sector to a file (Y/N)?");
  std::string pane = tmux.Step("n", "Add this partition to the partition table (Y/N)?");
  EXPECT_NE(pane.find("HEAD = 1      CYL = 0      SEC = 1      LBA = 63"), std::string::npos)
      << pane;
  pane = tmux.Step("y", "[ PARTITION TABLE ]");
  EXPECT_NE(pane.find(" 4    1    0    1 "), std::string::npos) << pane;
  tmux.Step("x", "Write this partition table (Y/N)?");
  pane = tmux.Step("y", "Would you like to continue the search?");
  EXPECT_NE(pane.find("Partition table written."), std::string::npos) << pane;
  tmux.Step("n");
  tmux.Step("Escape");
  tmux.Step("Escape", "Would you like to exit (Y/N)?");
  tmux.Keys({"y"});
  tmux.WaitFor("EXIT=0");

  const uint32_t total = 32064;  // what mkfs.fat gave the volume: whole tracks of its own geometry
  const auto dump = RunProcess({FindTool("sfdisk"), "--dump", disk.string()});
  EXPECT_NE(dump.out.find("start=          63, size=       " + std::to_string(total) + ", type=4"),
            std::string::npos)
      << dump.out;
  const std::string repaired = test::ReadHostFile(disk);
  const auto part = dir.Write(
      "part.img", repaired.substr(size_t(test::kTestPartitionStart) * 512, size_t(total) * 512));
  EXPECT_EQ(RunProcess({FindTool("fsck.fat"), "-n", part.string()}).exitCode, 0);
  EXPECT_EQ(RunProcess({QMX_UNDO, "restore", disk.string() + ".qmxundo", "all"}).exitCode, 0);
  EXPECT_TRUE(test::ReadHostFile(disk) == image) << "qmx-undo gives the damaged disk back";
}

// A byte of the partition's boot sector edited in the hex pane and saved with
// Y: the image differs in that byte only, and the undo journal holds the
// sector as it was, so qmx-undo gives the disk back.
TEST_F(NeramondTerminalTest, EditAByteInTheHexPaneAndSaveIt) {
  const std::string before = test::ReadHostFile(disk);
  const size_t at = size_t(test::kTestPartitionStart) * 512;  // head 1, cylinder 0, sector 1
  ASSERT_EQ(static_cast<uint8_t>(before[at]), 0xEB);
  Tmux tmux(80, 25, Command());
  ASSERT_TRUE(tmux.Started());
  tmux.WaitFor("[ MAIN MENU ]");
  tmux.Step("D", "[ UTILITIES MENU ]");
  tmux.Step("E", "Head [0 - 254 ]");
  tmux.Step("1");
  tmux.Step("Enter", "Cyl  [0 -");
  tmux.Step("Enter", "Sec  [1 - 63  ]");
  std::string pane = tmux.Step("Enter", "[ EDIT SECTOR ]");
  EXPECT_NE(pane.find("\u2502EB3C906D6B66732E666174"), std::string::npos)
      << pane;  // EB 3C 90 "mkfs.fat"
  EXPECT_NE(pane.find("( 1     0     1  )"), std::string::npos) << pane;
  tmux.Step("4", "\u25024B3C90");
  pane = tmux.Step("d", "\u25024D3C90");
  EXPECT_NE(pane.find("BYTE OFFSET: 2"), std::string::npos) << pane;
  tmux.Step("Escape", "Would you like to save changes to the disk (Y/N)?");
  pane = tmux.Step("y", "[ UTILITIES MENU ]");
  EXPECT_EQ(pane.find("[ EDIT SECTOR ]"), std::string::npos) << pane;
  tmux.Step("Escape");
  tmux.Step("Escape", "Would you like to exit (Y/N)?");
  tmux.Keys({"y"});
  tmux.WaitFor("EXIT=0");

  std::string expected = before;
  expected[at] = 0x4D;
  EXPECT_EQ(test::ReadHostFile(disk), expected);
  const std::string journal = disk.string() + ".qmxundo";
  auto r = RunProcess({QMX_UNDO, "list", journal});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1 record"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("C/H/S 0/1/1 LBA 63"), std::string::npos) << r.out;
  r = RunProcess({QMX_UNDO, "restore", journal, "all"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(test::ReadHostFile(disk), before);
}

// Keys that reach the program in one burst (typed ahead, pasted, sent by a
// script) are each taken, although the menus empty the keyboard buffer
// before every read.
TEST_F(NeramondTerminalTest, KeysSentTogetherAreAllTaken) {
  Tmux tmux(80, 25, Command());
  ASSERT_TRUE(tmux.Started());
  tmux.WaitFor("[ MAIN MENU ]");
  tmux.Keys({"Down", "Down", "Enter"});
  tmux.WaitFor("[ BR OPERATIONS MENU ]");
  tmux.Keys({"Escape", "Escape", "y"});
  const std::string pane = tmux.WaitFor("EXIT=0");
  EXPECT_NE(pane.find(" Thank you for using NERAMOND"), std::string::npos) << pane;
}

TEST_F(NeramondTerminalTest, ATerminalSmallerThan80x25IsRefusedInOneLine) {
  Tmux tmux(79, 24, Command());
  ASSERT_TRUE(tmux.Started());
  const std::string pane = tmux.WaitFor("EXIT=255");
  EXPECT_NE(pane.find("neramond: needs a terminal of at least 80 x 25, this one is 79 x 24"),
            std::string::npos)
      << pane;
  EXPECT_EQ(pane.find("\u2592"), std::string::npos) << pane;
  EXPECT_EQ(tmux.Query("#{alternate_on}"), "0");
}

TEST_F(NeramondTerminalTest, SignalsAndCrashesGiveTheTerminalBack) {
  struct Case {
    int signal;
    bool farewell;
  } cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGSEGV, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Tmux tmux(80, 25, Command());
    ASSERT_TRUE(tmux.Started());
    tmux.WaitFor("[ MAIN MENU ]");
    tmux.Keys({"C-c"});  // Ctrl-C only sets the break flag
    tmux.Step("P", "[ PARTITION RECORD OPS ]");
    const std::string pid = tmux.Query("#{pane_pid}");
    ASSERT_FALSE(pid.empty());
    // The shell's child is neramond.
    const std::string children = test::ReadHostFile("/proc/" + pid + "/task/" + pid + "/children");
    ASSERT_FALSE(children.empty());
    ::kill(std::stoi(children), c.signal);
    const std::string pane = tmux.WaitFor("EXIT=");
    EXPECT_EQ(pane.find("EXIT=0"), std::string::npos) << pane;
    EXPECT_EQ(pane.find(" Thank you for using NERAMOND") != std::string::npos, c.farewell) << pane;
    EXPECT_EQ(pane.find("[ PARTITION RECORD OPS ]"), std::string::npos) << pane;
    EXPECT_EQ(tmux.Query("#{alternate_on}"), "0");
  }
}

// A search rewrites its progress line for every sector of the disk, some
// million times here; the terminal must get a picture some 30 times a
// second, not one for each change (nor one for each of the 16,575 tracks).
TEST(NeramondSearchTerminalTest, TheTerminalIsBroughtUpToDateAtMostAbout30TimesASecond) {
  for (const char* tool : {"sfdisk", "mkfs.fat"})
    if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const auto image = dir.path() / "disk.img";
  constexpr uint64_t kCylinder = 255 * 63, kCylinders = 65;
  test::MakeZeroImage(image, kCylinders * kCylinder * 512);
  ASSERT_EQ(test::RunTool("sfdisk", {"--quiet", image.string()},
                          "label: dos\nstart=63, size=32067, type=6, bootable\n")
                .exitCode,
            0);
  ASSERT_EQ(
      test::RunTool("mkfs.fat", {"-F", "16", "--offset", "63", "-s", "4", image.string(), "16000"})
          .exitCode,
      0);
  // The MBR's copy in the last sector of the disk: the search ends there.
  test::WriteImageSector(image, kCylinders * kCylinder - 1, test::ReadImageSector(image, 0));

  const auto r = test::RunInPty({kNeramond, "--no-journal", "--disk", "80=" + image.string()},
                                {{"[ MAIN MENU ]", "P"},
                                 {"[ PARTITION RECORD OPS ]", "L"},
                                 {"[ PARTITION TABLE ]", "x"},
                                 {"copy found sector to a file (Y/N)?", "n"},
                                 {"continue the search?", "n"},
                                 {"ind XPBR", "", SIGTERM}},
                                {"LANG=C.UTF-8"}, 20);
  ASSERT_FALSE(r.timedOut) << r.output.size() << " bytes written to the terminal";
  const size_t from = r.output.find("[ FIND MBR ]");
  const size_t to = r.output.find("[ PARTITION TABLE ]");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  auto arrival = [&](size_t offset) {
    for (const auto& [seconds, length] : r.arrivals)
      if (length > offset) return seconds;
    return r.arrivals.back().first;
  };
  const double seconds = arrival(to) - arrival(from);
  const size_t bytes = to - from;
  // A picture of the progress line costs some tens of bytes; the search
  // window's own frame and the table's come on top.
  constexpr double kBytesPerPicture = 300;
  EXPECT_LE(double(bytes), (seconds * 30 + 10) * kBytesPerPicture)
      << bytes << " bytes in " << seconds << " s of searching";
  EXPECT_NE(r.output.find(" Thank you for using NERAMOND"), std::string::npos);
}

TEST(NeramondWithoutTerminalTest, PipesGetOneLineAndUsageStillWorks) {
  TempDir dir;
  const auto image = dir.Write("hd.img", std::string(2 * 16 * 63 * 512, '\0'));
  auto r = RunProcess({kNeramond, "--disk", "80=" + image.string()});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, "neramond: needs a terminal on standard input and output\n");
  EXPECT_EQ(r.out, "");
  r = RunProcess({kNeramond});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("--disk 80=IMAGE"), std::string::npos) << r.err;
  r = RunProcess({kNeramond, "-H"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(" usage: NERAMOND  [{-|/}H?X] [{-|/}{LCD}]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" -X       : Compatibility with some DOS clones\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  r = RunProcess({kNeramond, "--disk", "80=" + image.string(), "--dos-version", "2.11"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "\n NERAMOND requires DOS 3.0 or above.\n");
  r = RunProcess({kNeramond, "--disk", "80=" + (dir.path() / "missing.img").string()});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("missing.img"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qmx
