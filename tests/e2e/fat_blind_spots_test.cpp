// What a scan could pass over without a word: files of FAT images whose
// stored names DOS would never write, volumes of logical sectors larger than
// 512 bytes, partitions the disk ends before, host entries that are no
// regular files, and a report log that cannot be opened. Each is either
// scanned or said (and counted as not checked), never left out in silence.
// The images are made by mkfs.fat, mcopy and sfdisk, then patched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunTool;

const std::string kTorvain = QMX_TORVAIN;
constexpr int kTimeout = 30;

// The root directory of mkfs.fat's 1440 KB diskette: sectors 19 to 32.
constexpr size_t kRootStart = 19 * 512, kRootBytes = 14 * 512;

class FatBlindSpotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "sfdisk", "truncate", "fsck.fat"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    eicar = dir.Write("eicar.com", test::kEicarFile).string();
    clean = dir.Write("clean.com", std::string("\xB4\x4C\xCD\x21", 4)).string();
  }
  void Tool(const std::string& tool, const std::vector<std::string>& args,
            const std::string& input = "") {
    const auto r = RunTool(tool, args, input);
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    return test::RunProcess(args, dir.path().string(), {}, kTimeout);
  }
  // Overwrites the 11 name bytes of the root entry that mcopy named `stored`.
  // Gives the entry's offset in the image.
  static size_t PatchRootName(const std::string& image, const std::string& stored,
                              const std::string& patched) {
    std::string bytes = test::ReadHostFile(image);
    const size_t at = bytes.substr(0, kRootStart + kRootBytes).find(stored, kRootStart);
    EXPECT_NE(at, std::string::npos) << stored;
    if (at == std::string::npos) return 0;
    bytes.replace(at, 11, patched);
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    return at;
  }
  test::TempDir dir;
  std::string eicar, clean;
};

// Every stored name is scanned as it is and shown escaped; -E deletes the
// file by its entry, never a file whose DOS spelling the name resembles.
TEST_F(FatBlindSpotTest, EveryStoredNameIsScannedAndErasedByItsEntry) {
  struct Case {
    std::string stored;  // the 11 bytes of the entry
    std::string shown;   // the name in the output
  };
  const Case cases[] = {
      {"game    COM", "game.COM"},
      {"Game    com", "Game.com"},
      {"GA ME   COM", "GA ME.COM"},
      {"  LEAD  COM", "  LEAD.COM"},
      {"A+B     COM", "A+B.COM"},
      {"A,B     COM", "A,B.COM"},
      {"A;B     COM", "A;B.COM"},
      {"A=B     COM", "A=B.COM"},
      {"A[B     COM", "A[B.COM"},
      {"A]B     COM", "A]B.COM"},
      {"A\"B     COM", "A\"B.COM"},
      {"A*B     COM", "A*B.COM"},
      {"A?B     COM", "A?B.COM"},
      {"A/B     COM", "A/B.COM"},
      {"A\\B     COM", "A<5C>B.COM"},
      {"A|B     COM", "A|B.COM"},
      {"A<B     COM", "A<B.COM"},
      {"A:B     COM", "A:B.COM"},
      {"A.B     COM", "A.B.COM"},
      {"A\x01"
       "B     COM",
       "A<01>B.COM"},
      {"A\x1B"
       "B     COM",
       "A<1B>B.COM"},
      {"A>B     COM", "A>B.COM"},
      // No name before the extension at all: the blanks are the name.
      {"        COM", "        .COM"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_EQ(c.stored.size(), 11u);
    // An image of its own for each row: -E leaves an undo journal beside it.
    const std::string image = (dir.path() / ("odd" + std::to_string(++row) + ".img")).string();
    Tool("mkfs.fat", {"-C", "-F", "12", image, "1440"});
    // The clean GAME.COM comes first: a name looked up the way DOS spells it
    // would find it before the infected file.
    Tool("mcopy", {"-i", image, clean, "::GAME.COM"});
    Tool("mcopy", {"-i", image, eicar, "::PATCHME.COM"});
    const size_t entry = PatchRootName(image, "PATCHME COM", c.stored);
    ASSERT_NE(entry, 0u);

    const auto found = Torvain({"--floppy", "A=" + image, "--format=lines", "A:"});
    EXPECT_EQ(found.exitCode, 1) << found.out << found.err;
    EXPECT_NE(found.out.find("A:\\" + c.shown + ": EICAR-Test @0x0 FOUND\n"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("A:\\GAME.COM: OK\n"), std::string::npos) << found.out;

    const auto erased = Torvain({"--floppy", "A=" + image, "--format=lines", "-E", "-P", "A:"});
    EXPECT_EQ(erased.exitCode, 1) << erased.out << erased.err;
    EXPECT_NE(erased.out.find("A:\\" + c.shown + ": Deleted.\n"), std::string::npos) << erased.out;
    const std::string after = test::ReadHostFile(image);
    EXPECT_EQ(static_cast<uint8_t>(after[entry]), 0xE5) << "the odd entry is not deleted";
    EXPECT_EQ(after.substr(kRootStart, 11), "GAME    COM") << "the clean file went";
    const auto fsck = RunTool("fsck.fat", {"-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    const auto again = Torvain({"--floppy", "A=" + image, "--format=lines", "A:"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  }
}

// Volumes of 1024-, 2048- and 4096-byte logical sectors are read, on a
// diskette drive and as an image met in a walk.
TEST_F(FatBlindSpotTest, LargerLogicalSectorsAreRead) {
  for (const char* size : {"1024", "2048", "4096"}) {
    SCOPED_TRACE(size);
    const fs::path folder = dir.MakeDir(std::string("sectors") + size);
    const std::string image = (folder / "disk.img").string();
    // 512 root entries fill whole sectors of every size: mcopy puts a file
    // after a root directory rounded down, not up, when its last sector is
    // part full, where neither DOS nor fsck.fat would look for it.
    Tool("mkfs.fat", {"-C", "-S", size, "-r", "512", image, "1440"});
    Tool("mmd", {"-i", image, "::GAMES"});
    Tool("mcopy", {"-i", image, eicar, "::GAMES/VIRUS.COM"});
    Tool("mcopy", {"-i", image, clean, "::CLEAN.COM"});

    const auto drive = Torvain({"--floppy", "A=" + image, "--format=lines", "A:"});
    EXPECT_EQ(drive.exitCode, 1) << drive.out << drive.err;
    EXPECT_NE(drive.out.find("A:\\GAMES\\VIRUS.COM: EICAR-Test @0x0 FOUND\n"), std::string::npos)
        << drive.out;
    EXPECT_NE(drive.out.find("A:\\CLEAN.COM: OK\n"), std::string::npos) << drive.out;

    const auto walked = Torvain({"--format=lines", "--host-paths", folder.string()});
    EXPECT_EQ(walked.exitCode, 1) << walked.out << walked.err;
    EXPECT_NE(walked.out.find(image + "/GAMES/VIRUS.COM: EICAR-Test @0x0 FOUND\n"),
              std::string::npos)
        << walked.out;
  }
}

// A logical drive the disk ends before (or in the middle of) is said in one
// line and counted as not checked; what the disk does hold is still read.
TEST_F(FatBlindSpotTest, PartitionsPastTheEndOfTheDiskAreSaid) {
  // An extended partition at 2048 whose logical drive starts at 4096 and is
  // 20000 sectors long, its FAT volume holding an infected file near its start.
  const fs::path folder = dir.MakeDir("disks");
  const std::string whole = (dir.path() / "whole.img").string();
  Tool("truncate", {"-s", "20M", whole});
  Tool("sfdisk", {"--quiet", whole},
       "label: dos\nstart=2048,size=38000,type=5\nstart=4096,size=20000,type=6\n");
  Tool("mkfs.fat", {"--offset", "4096", whole, "10000"});
  Tool("mcopy", {"-i", whole + "@@" + std::to_string(4096 * 512), eicar, "::VIRUS.COM"});

  struct Case {
    const char* name;
    const char* size;  // the image cut to this length
    int exitCode;
    std::vector<std::string> said;  // in the --format=lines output of 'C:\'
    std::string walkedLine;         // in the walk of a folder holding the image
  };
  const Case cases[] = {
      {"logical drive starts past the end",
       "1500K",
       3,
       {"C:: ERROR ", "the partition starts at sector 4096, past the end of the disk"},
       "/PART1: ERROR General failure: the partition starts at sector 4096, past the end"},
      {"link to the logical drive past the end",
       "1000K",
       3,
       {"C:: ERROR ", "the partition starts at sector 2048, past the end of the disk"},
       "/PART1: ERROR General failure: the partition starts at sector 2048, past the end"},
      {"logical drive longer than the disk",
       "8M",
       1,
       {"C:\\VIRUS.COM: EICAR-Test @0x0 FOUND",
        "C:: ERROR the partition's last 7712 of 20000 sectors lie past the end of the disk: "
        "not read"},
       "/PART1: ERROR the partition's last 7712 of 20000 sectors lie past the end of the disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = (folder / "hd.img").string();
    fs::copy_file(whole, image, fs::copy_options::overwrite_existing);
    Tool("truncate", {"-s", c.size, image});
    const auto r = Torvain({"--disk", "80=" + image, "--format=lines", "C:\\"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    for (const std::string& line : c.said)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    const auto walked = Torvain({"--format=lines", "--host-paths", folder.string()});
    EXPECT_EQ(walked.exitCode, c.exitCode) << walked.out << walked.err;
    EXPECT_NE(walked.out.find(image + c.walkedLine), std::string::npos) << walked.out;
  }
}

// Named pipes, sockets and device nodes in a host tree are said, one line
// each, and never opened (a pipe would hold the scan up for ever).
TEST_F(FatBlindSpotTest, HostEntriesThatAreNoFilesAreSaid) {
  if (FindTool("mkfifo").empty()) GTEST_SKIP() << "mkfifo is not installed";
  const fs::path tree = dir.MakeDir("tree");
  dir.Write("tree/CLEAN.COM", std::string("\xB4\x4C\xCD\x21", 4));
  Tool("mkfifo", {(tree / "PIPE.COM").string()});
  Tool("mkfifo", {(tree / "fifo").string()});
  std::vector<std::string> odd = {"PIPE.COM", "fifo"};
  if (!FindTool("python3").empty() &&
      RunTool("python3",
              {"-c", "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
               (tree / "SOCKET.EXE").string()})
              .exitCode == 0)
    odd.push_back("SOCKET.EXE");
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const auto r = Torvain({"--format=lines", "--host-paths", "--jobs", jobs, "-A", tree.string()});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    for (const std::string& name : odd)
      EXPECT_NE(r.out.find((tree / name).string() + ": ERROR not a regular file, not read\n"),
                std::string::npos)
          << name << "\n"
          << r.out;
    EXPECT_NE(r.out.find((tree / "CLEAN.COM").string() + ": OK\n"), std::string::npos) << r.out;
  }
  // Left out by --exclude, a pipe is not said.
  const auto excluded = Torvain({"--format=lines", "--host-paths", "--exclude", "*PIPE.COM",
                                 "--exclude", "*fifo", "--exclude", "*SOCKET.EXE", tree.string()});
  EXPECT_EQ(excluded.exitCode, 0) << excluded.out << excluded.err;
}

// A report log named in the settings that cannot be opened is said on
// standard error, as one named with -R is; the scan's exit code stays its own.
TEST_F(FatBlindSpotTest, AnUnopenableReportLogIsSaid) {
  const fs::path tree = dir.MakeDir("clean");
  dir.Write("clean/CLEAN.COM", std::string("\xB4\x4C\xCD\x21", 4));
  const std::string base = dir.path().string();
  struct Case {
    std::string value;  // REPORT=
    std::string said;
  };
  const Case cases[] = {
      {base + "/missing/scan.log", "Cannot open the report log "},
      {base + "/a\\b/scan.log", "Cannot open the report log " + base +
                                    "/a\\b/scan.log: no DOS "
                                    "path can name it."},
      {"%%%", "Cannot open the report log %%%: no DOS path can name it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const fs::path ini = dir.Write("settings.ini", "REPORT=" + c.value + "\r\n");
    const auto r = Torvain({"--settings", ini.string(), "--format=lines", tree.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("torvain: " + c.said), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qmx
