// The scanner with signature lists of the user's (--signatures): the start-up
// line, malformed lines and the report, findings by the lists' names, and a
// list that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

using test::RunProcess;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;

using test::Bytes;
using test::ComWith;

// Two strings no built-in record has: 16 bytes (a fixed record) and 12 bytes
// (a masked one).
const std::string kLong = Bytes({0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x16, 0x07, 0xBB,
                                 0x78, 0x00, 0x36, 0xC5, 0x37});
const std::string kShort =
    Bytes({0xE8, 0x00, 0x00, 0x5D, 0x81, 0xED, 0x03, 0x01, 0xB4, 0x4E, 0xCD, 0x21});

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A file's line as the walk prints it: " %-40s " and the outcome.
std::string FileLine(std::string path, const std::string& outcome) {
  if (path.size() < 40) path.resize(40, ' ');
  return " " + path + " " + outcome + "\n";
}

class SignatureListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("tree/LONG.COM", ComWith(kLong));
    dir.Write("tree/SHORT.COM", ComWith(kShort));
    dir.Write("tree/HELLO.COM", test::kHelloProgram);
    list = dir.Write("lists/my list.db",
                     "# my viruses\n"
                     "Longish.1=" +
                         Hex(kLong) +
                         "\n"
                         "Short one=" +
                         Hex(kShort) +
                         "\r\n"
                         "this line is wrong\n"
                         "W32.Other=" +
                         Hex(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})) + "\n")
               .string();
  }
  test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {kTorvain, "--drive", "C=" + dir.path().string(), "-P", "-Q", "-N"});
    return RunProcess(args, dir.path().string());
  }
  TempDir dir;
  std::string list;
};

TEST_F(SignatureListsTest, ListRecordsAreReportedByTheirNames) {
  const auto r = Run({"--signatures", list, "C:\\tree"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(
      r.out.find("\n Signature list " + list +
                 ": 2 records loaded (1 fixed, 1 masked), 2 refused (1 not DOS, 1 malformed)\n"
                 "   " +
                 list + ":4: neither a record, a Name=hex scan string nor a .ndb signature\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\tree\\LONG.COM", "INFECTED") + "   Longish.1     found.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\tree\\SHORT.COM", "INFECTED") + "   Short one     found.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(FileLine("C:\\tree\\HELLO.COM", "OK")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("W32.Other"), std::string::npos);  // refused entries only with the report

  // Without the list the same tree is clean.
  const auto without = Run({"C:\\tree"});
  EXPECT_EQ(without.exitCode, 0) << without.out;
  EXPECT_EQ(without.out.find("Signature list"), std::string::npos);
}

TEST_F(SignatureListsTest, TheReportListsEveryRefusedEntry) {
  const auto r = Run({"--signatures-report", "--signatures=" + list, "C:\\tree\\HELLO.COM"});
  EXPECT_NE(r.out.find("   " + list + ":5 W32.Other: not DOS\n"), std::string::npos) << r.out;
}

// A list the user named is never silently missing: one that cannot be read
// stops the run before anything is scanned; what a list gave is said on
// standard error beside a script's output and in the report log.
TEST_F(SignatureListsTest, AListThatCannotBeReadStopsTheRunAndLoadedListsAreSaidEverywhere) {
  const std::string missing = (dir.path() / "lists/none.db").string();
  const std::string cannot =
      "Cannot read the signature list " + missing + ": No such file or directory.";
  auto r = Run({"--signatures", missing, "--signatures", list, "C:\\tree"});
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_NE(r.out.find(" " + cannot + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Longish.1"), std::string::npos) << "nothing is scanned" << r.out;
  r = Run({"--infected", "--signatures", missing, "C:\\tree"});
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_EQ(r.err, "torvain: " + cannot + "\n");
  EXPECT_TRUE(r.out.empty()) << r.out;

  r = Run(
      {"--infected", "--signatures", list, "-R" + (dir.path() / "scan.log").string(), "C:\\tree"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err.rfind("torvain: Signature list " + list + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("C:\\tree\\LONG.COM: Longish.1 @0x20 FOUND\n"), std::string::npos) << r.out;
  EXPECT_NE(test::ReadHostFile(dir.path() / "scan.log").find(" Signature list " + list + ": "),
            std::string::npos);
  // A missing file name is a wrong command line.
  EXPECT_EQ(Run({"C:\\tree", "--signatures"}).exitCode, 128);
}

// A named pipe or a directory given as a list is refused at once: nothing
// waits for a writer that never comes.
TEST_F(SignatureListsTest, AListThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = (dir.path() / "lists/pipe.db").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, (dir.path() / "lists").string()}) {
    const auto r = Run({"--infected", "--signatures", path, "C:\\tree"});
    EXPECT_FALSE(r.timedOut) << path;
    EXPECT_EQ(r.exitCode, 128) << path;
    EXPECT_EQ(r.err, "torvain: Cannot read the signature list " + path + ": not a regular file.\n");
  }
}

}  // namespace
}  // namespace qmx
