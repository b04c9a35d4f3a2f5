// The programs on a host where a path may be a named pipe, a device, a link
// someone planted or a file far larger than it should be: they never wait,
// never run out of memory and never write elsewhere; each says in one line
// what it refused.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "pc/journal.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;
const std::string kUndo = QMX_UNDO;

// A 1.44M diskette image whose boot sector carries the test signature, so
// the scanner wants to write it (and its journal) when run with -E.
void InfectedDiskette(const TempDir& dir, const std::string& relative) {
  std::string image(1474560, '\0');
  image[0] = '\xEB';
  image[510] = '\x55';
  image[511] = '\xAA';
  image.replace(0x100, test::kEicarRecord.size(), test::kEicarRecord);
  dir.Write(relative, image);
}

TEST(SpecialFileTest, PipesDevicesLinksAndHugeFilesAreRefusedInOneLine) {
  TempDir dir;
  const auto pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  dir.MakeDir("files");
  dir.Write("hd.img", std::string(1 << 20, '\0'));
  InfectedDiskette(dir, "fd.img");
  InfectedDiskette(dir, "journal-pipe/fd.img");
  ASSERT_EQ(::mkfifo((dir.path() / "journal-pipe/fd.img.qmxundo").c_str(), 0600), 0);
  InfectedDiskette(dir, "journal-link/fd.img");
  const auto victim = dir.Write("victim.txt", "keep me");
  std::filesystem::create_symlink(victim, dir.path() / "journal-link/fd.img.qmxundo");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.qmxundo");
  // Another user's journal planted beside an image (a mode that lets others
  // write it stands for the other owner), and a journal of another image.
  InfectedDiskette(dir, "journal-open/fd.img");
  const auto open = dir.Write("journal-open/fd.img.qmxundo", "");
  ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
  InfectedDiskette(dir, "journal-other/fd.img");
  const auto header = pc::EncodeJournalHeader({false, 1, 2, 3});
  const std::string otherJournal(header.begin(), header.end());
  dir.Write("journal-other/fd.img.qmxundo", otherJournal);
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.qmxundo").c_str(), 0600), 0);
  dir.Write("empty.qmxundo", "");
  test::MakeZeroImage(dir.path() / "big.cfg", 512u << 20);  // sparse
  const std::string before = test::ReadHostFile(dir.path() / "journal-pipe/fd.img");

  const std::map<std::string, std::string> names = {{"PIPE", pipe.string()},
                                                    {"DIR", (dir.path() / "files").string()},
                                                    {"HD", (dir.path() / "hd.img").string()},
                                                    {"FD", (dir.path() / "fd.img").string()}};
  struct Case {
    const char* what;
    std::vector<std::string> args;  // a word of `names` stands for its path
    int exitCode;
    const char* inOutput;
    // clang-format off
  } cases[] = {
      {"--disk a pipe", {kTorvain, "--disk", "80=PIPE", "-P", "C:"}, 128, "pipe: a named pipe"},
      {"--disk a pipe, read-only", {kTorvain, "--disk", "80=PIPE,ro", "-P", "C:"}, 128, "pipe: a named pipe"},
      {"--floppy a pipe", {kTorvain, "--floppy", "A=PIPE", "-P", "A:"}, 128, "pipe: a named pipe"},
      {"--floppy a pipe in a stack", {kTorvain, "--floppy", "A=FD", "--floppy", "A=PIPE", "-M", "-P", "A:"}, 128,
       "pipe: a named pipe"},
      {"--memory a pipe", {kTorvain, "--memory", "PIPE", "-P", "DIR"}, 128, "pipe: a named pipe"},
      {"--machine a pipe", {kTorvain, "--machine", "PIPE", "-P", "DIR"}, 128, "pipe: a named pipe"},
      {"--int13-mbr a pipe", {kTorvain, "--disk", "80=HD", "--int13-mbr", "PIPE", "-P", "DIR"}, 128, "named pipe"},
      {"--disk /dev/zero", {kTorvain, "--disk", "80=/dev/zero", "-P", "C:"}, 128, "a character device"},
      {"--memory /dev/zero", {kTorvain, "--memory", "/dev/zero", "-P", "DIR"}, 128, "a character device"},
      {"--machine /dev/zero", {kTorvain, "--machine", "/dev/zero", "-P", "DIR"}, 128, "a character device"},
      {"--machine of 512 MB", {kTorvain, "--machine", (dir.path() / "big.cfg").string(), "-P", "DIR"}, 128,
       "larger than 1048576 bytes"},
      {"a pipe where the journal goes", {kTorvain, "--floppy", "A=" + (dir.path() / "journal-pipe/fd.img").string(),
                                          "-E", "-P", "A:"},
       128, "fd.img.qmxundo: a named pipe"},
      {"a link where the journal goes", {kTorvain, "--floppy", "A=" + (dir.path() / "journal-link/fd.img").string(),
                                          "-E", "-P", "A:"},
       128, "fd.img.qmxundo: a symbolic link"},
      {"another user's journal", {kTorvain, "--floppy", "A=" + (dir.path() / "journal-open/fd.img").string(),
                                   "-E", "-P", "A:"},
       128, "fd.img.qmxundo: writable by other users; not used as the undo journal (move it away"},
      {"another image's journal", {kTorvain, "--floppy", "A=" + (dir.path() / "journal-other/fd.img").string(),
                                    "-E", "-P", "A:"},
       128, "fd.img.qmxundo: the undo journal of another image"},
      {"journal=/dev/zero", {kTorvain, "--floppy", "A=FD,journal=/dev/zero", "-E", "-P", "A:"}, 128,
       "/dev/zero: a character device"},
      {"qmx-undo: a pipe as the journal", {kUndo, "list", (dir.path() / "pipe.qmxundo").string()}, 2, "a named pipe"},
      {"qmx-undo: /dev/zero as the journal", {kUndo, "list", (dir.path() / "zero.qmxundo").string()}, 2,
       "a character device"},
      {"qmx-undo: a pipe as the image",
       {kUndo, "restore", (dir.path() / "empty.qmxundo").string(), "all", "--image", "PIPE"}, 2, "a named pipe"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      for (const auto& [word, path] : names) {
        if (const size_t at = arg.find(word); at != std::string::npos)
          arg.replace(at, word.size(), path);
      }
    }
    SCOPED_TRACE(testing::Message() << c.what << ": " << testing::PrintToString(args));
    const test::ProcessResult r = test::RunProcess(args, dir.path().string(), {}, 20);
    ASSERT_FALSE(r.timedOut) << "waited on a special file";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.inOutput), std::string::npos) << r.out << r.err;
    // The reason comes in one line.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(test::ReadHostFile(victim), "keep me");
  EXPECT_EQ(test::ReadHostFile(dir.path() / "journal-pipe/fd.img"), before);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "journal-link/fd.img"), before);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "journal-open/fd.img"), before);
  EXPECT_EQ(test::ReadHostFile(open), "");
  EXPECT_EQ(test::ReadHostFile(dir.path() / "journal-other/fd.img"), before);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "journal-other/fd.img.qmxundo"), otherJournal);
  struct stat st {};
  ASSERT_EQ(::lstat((dir.path() / "journal-pipe/fd.img.qmxundo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The peak memory of a program run with its output thrown away.
long PeakKilobytes(const std::vector<std::string>& argv, int& exitCode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    test::ExecInChild(argv, "", {});
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage.ru_maxrss;
}

// A journal of hundreds of megabytes is read a record at a time.
TEST(SpecialFileTest, AHugeJournalIsListedInLittleMemory) {
  TempDir dir;
  const auto journal = dir.path() / "huge.img.qmxundo";
  test::MakeZeroImage(journal, 256u << 20);  // sparse: every record damaged
  int exitCode = -1;
  const long peak = PeakKilobytes({kUndo, "list", journal.string()}, exitCode);
  EXPECT_EQ(exitCode, 1);
  EXPECT_LT(peak, 128 * 1024) << "kilobytes";
}

// A ZIP64 of 1.2 million empty members, written record by record (python's
// zipfile takes minutes over so many): its central directory alone is 60 MB.
const char kMillionMemberZip[] = R"(
import struct, sys
path, count = sys.argv[1], int(sys.argv[2])
local, central = bytearray(), bytearray()
for i in range(count):
    name = b'%d.COM' % i
    central += struct.pack('<4s6H3L5HLL', b'PK\1\2', 20, 20, 0, 0, 0, 0x21, 0, 0, 0,
                           len(name), 0, 0, 0, 0, 0, len(local)) + name
    local += struct.pack('<4s5H3L2H', b'PK\3\4', 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
end64 = len(local) + len(central)
tail = struct.pack('<4sQ2H2L4Q', b'PK\6\6', 44, 45, 45, 0, 0, count, count, len(central),
                   len(local))
tail += struct.pack('<4sLQL', b'PK\6\7', 0, end64, 1)
tail += struct.pack('<4s4H2LH', b'PK\5\6', 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
with open(path, 'wb') as f:
    f.write(local + central + tail)
)";

// A ZIP listing far more members than the scanner opens is refused whole from
// its end records: said in the member limit's line and counted as not
// checked, without loading a directory that cost some 195 MB.
TEST(SpecialFileTest, AZipOfAMillionMembersIsRefusedInLittleMemory) {
  TempDir dir;
  const auto zip = dir.path() / "MANY.ZIP";
  const test::ProcessResult made = test::RunProcess(
      {test::FindTool("python3"), "-c", kMillionMemberZip, zip.string(), "1200000"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const test::ProcessResult r = test::RunProcess({kTorvain, zip.string()}, "", {}, 60);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("Archive holds more than 65536 files: not scanned."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Not checked  = 1"), std::string::npos) << r.out;
  int exitCode = -1;
  const long peak = PeakKilobytes({kTorvain, zip.string()}, exitCode);
  EXPECT_EQ(exitCode, 3);
  EXPECT_LT(peak, 100 * 1024) << "kilobytes";
}

// From a working directory whose path is longer than the host takes, the
// program cannot name where it stands: it says so and stops, and scans
// nothing (least of all the root).
TEST(WorkingDirectoryTest, OneTooLongToNameStopsTheProgram) {
  TempDir dir;
  const std::string component(200, 'd');
  std::string script;
  for (int i = 0; i < 25; ++i)
    script += "cd " + component + " && ";
  // The chain is made and entered one directory at a time, as its path is too long for one call.
  test::ProcessResult r = test::RunProcess(
      {"/bin/bash", "-c",
       "for i in $(seq 25); do mkdir " + component + " && cd " + component + " || exit 1; done"},
      dir.path().string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = test::RunProcess({"/bin/bash", "-c", script + "exec \"$0\" -P .", kTorvain},
                       dir.path().string(), {}, 30);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128) << r.out << r.err;
  EXPECT_NE(r.err.find("working directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Z:\\"), std::string::npos) << r.out;
  // The tree is deeper than a path can name; rm takes it apart by handles.
  test::RunProcess({"/bin/rm", "-rf", (dir.path() / component).string()});
}

}  // namespace
}  // namespace qmx
