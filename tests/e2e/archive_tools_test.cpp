// The scanner on archives made by the real tools (zip, jlha from jlha-utils:
// lhasa, the other `lha`, only unpacks; 7z, gcab, xorriso, arj), as a user
// runs it from a script: lines, log and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "pc/journal.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

using test::FindTool;
using test::RunProcess;

const std::string kTorvain = QMX_TORVAIN;

std::string FileLine(const std::string& path, const std::string& outcome) {
  std::string padded = path;
  if (padded.size() < 40) padded.resize(40, ' ');
  return " " + padded + " " + outcome + "\n";
}

// A DOS program of two pages (a 32-byte header, MOV AX,4C00h; INT 21h and
// zeros), the stub a self-extracting archive's members are put behind.
const std::string kDosStub =
    std::string("MZ\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\xFF\xFF", 14) +
    std::string("\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1C\x00\x00\x00", 14) +
    std::string(4, '\0') + std::string("\xB8\x00\x4C\xCD\x21", 5) + std::string(1024 - 37, '\0');

// A RAR archive (the 1.5-4.x block layout) of stored members, as RAR's
// published description lays it out: no Debian tool writes RAR.
std::string StoredRar(const std::vector<std::pair<std::string, std::string>>& members) {
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // Each block's header starts with the low 16 bits of the CRC-32 of the rest of it.
  auto block = [](const std::string& rest) {
    const uint32_t crc =
        pc::Crc32(std::span(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
    return std::string{static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF)} + rest;
  };
  std::string out("Rar!\x1A\x07\x00", 7);
  std::string main("\x73", 1);
  le(main, 0, 2), le(main, 13, 2), le(main, 0, 2), le(main, 0, 4);
  out += block(main);
  for (const auto& [name, data] : members) {
    std::string file("\x74", 1);
    le(file, 0x8000, 2);  // the block carries data
    le(file, static_cast<uint32_t>(32 + name.size()), 2);
    le(file, static_cast<uint32_t>(data.size()), 4);  // packed
    le(file, static_cast<uint32_t>(data.size()), 4);  // unpacked
    le(file, 0, 1);                                   // MS-DOS
    le(file, pc::Crc32(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())), 4);
    le(file, 0x5A210000, 4);             // 2025-01-01 00:00, DOS time and date
    le(file, 20, 1), le(file, 0x30, 1);  // version 2.0, stored
    le(file, static_cast<uint32_t>(name.size()), 2);
    le(file, 0x20, 4);
    out += block(file + name) + data;
  }
  std::string end("\x7B", 1);
  le(end, 0x4000, 2), le(end, 7, 2);
  return out + block(end);
}

class ArchiveToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A deflatable carrier of the test file: the record is its first bytes.
    dir.Write("src/EICAR.COM", test::kEicarFile + std::string(4000, ' '));
    dir.Write("src/GAME.COM", test::kHelloProgram + std::string(3000, '\0'));
    dir.Write("src/README.TXT", "Read me.\r\n");
    dir.MakeDir("scan");
  }
  // Runs a tool in the source directory; the test fails when it does.
  void Tool(std::vector<std::string> argv) {
    argv[0] = FindTool(argv[0]);
    const auto r = RunProcess(argv, (dir.path() / "src").string());
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
  }
  test::ProcessResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), {kTorvain, "--drive", "C=" + dir.path().string(), "-N", "-P"});
    return RunProcess(args, dir.path().string());
  }
  test::TempDir dir;
};

TEST_F(ArchiveToolsTest, ArchivesMadeByTheRealToolsAreLookedInto) {
  struct Case {
    const char* what;
    std::vector<const char*> tools;  // all must be installed
    std::function<void()> make;      // puts the archive(s) into scan/
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> lines;
    // clang-format off
  } cases[] = {
      {"stored zip", {"zip"},
       [&] { Tool({"zip", "-q", "-0", "../scan/STORED.ZIP", "EICAR.COM", "GAME.COM", "README.TXT"}); },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\STORED.ZIP\\EICAR.COM", "INFECTED"), FileLine("C:\\scan\\STORED.ZIP\\GAME.COM", "OK"),
        "  Virus Count  = 1\n  Suspicious   = 0\n  Files        = 2\n"}},
      {"deflated zip", {"zip"},
       [&] { Tool({"zip", "-q", "-9", "../scan/DEFLATED.ZIP", "EICAR.COM", "GAME.COM"}); },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\DEFLATED.ZIP\\EICAR.COM", "INFECTED")}},
      {"lzh", {"jlha"},
       [&] { Tool({"jlha", "a", "../scan/OLD.LZH", "EICAR.COM", "GAME.COM"}); },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\OLD.LZH\\EICAR.COM", "INFECTED"), FileLine("C:\\scan\\OLD.LZH\\GAME.COM", "OK")}},
      {"zip in a zip", {"zip"},
       [&] {
         Tool({"zip", "-q", "INNER.ZIP", "EICAR.COM"});
         Tool({"zip", "-q", "../scan/OUTER.ZIP", "INNER.ZIP", "GAME.COM"});
       },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\OUTER.ZIP\\INNER.ZIP\\EICAR.COM", "INFECTED"),
        "  Virus Count  = 1\n  Suspicious   = 0\n  Files        = 2\n"}},
      {"an archive named alone, lower case", {"zip"},
       [&] { Tool({"zip", "-q", "../scan/pack.zip", "EICAR.COM"}); },
       {"C:\\scan\\pack.zip"}, 1,
       {FileLine("C:\\scan\\pack.zip\\EICAR.COM", "INFECTED")}},
      {"clean", {"zip", "jlha"},
       [&] {
         Tool({"zip", "-q", "../scan/CLEAN.ZIP", "GAME.COM"});
         Tool({"jlha", "a", "../scan/CLEAN.LZH", "GAME.COM"});
       },
       {"C:\\scan"}, 0,
       {FileLine("C:\\scan\\CLEAN.LZH\\GAME.COM", "OK"), FileLine("C:\\scan\\CLEAN.ZIP\\GAME.COM", "OK")}},
      {"7z", {"7z"},
       [&] { Tool({"7z", "a", "-bd", "../scan/PACK.7Z", "EICAR.COM", "GAME.COM"}); },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\PACK.7Z\\EICAR.COM", "INFECTED"), FileLine("C:\\scan\\PACK.7Z\\GAME.COM", "OK")}},
      {"rar, stored", {},
       [&] {
         dir.Write("scan/OLD.RAR", StoredRar({{"GAMES/EICAR.COM", test::kEicarFile},
                                              {"GAMES/GAME.COM", test::kHelloProgram}}));
       },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\OLD.RAR\\GAMES\\EICAR.COM", "INFECTED"),
        FileLine("C:\\scan\\OLD.RAR\\GAMES\\GAME.COM", "OK")}},
      {"cab", {"gcab"},
       [&] { Tool({"gcab", "-c", "-z", "../scan/PACK.CAB", "EICAR.COM", "GAME.COM"}); },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\PACK.CAB\\EICAR.COM", "INFECTED"), FileLine("C:\\scan\\PACK.CAB\\GAME.COM", "OK")}},
      {"CD image of zips", {"zip", "xorriso"},
       [&] {
         dir.MakeDir("src/cd");
         Tool({"zip", "-q", "cd/SHARE.ZIP", "EICAR.COM", "GAME.COM"});
         Tool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", "../scan/SHARE.ISO", "cd"});
       },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\SHARE.ISO\\SHARE.ZIP\\EICAR.COM", "INFECTED")}},
      {"a zip under a program's name", {"zip"},
       [&] { Tool({"zip", "-q", "../scan/PACKED.COM", "EICAR.COM"}); },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\PACKED.COM\\EICAR.COM", "INFECTED")}},
      // A DOS stub with a zip behind it, its offsets fixed by zip -A: the
      // stub is a program of its own, the zip's members are scanned too.
      {"self-extracting zip", {"zip"},
       [&] {
         Tool({"zip", "-q", "BODY.ZIP", "EICAR.COM"});
         dir.Write("scan/SETUP.EXE", kDosStub + test::ReadHostFile(dir.path() / "src/BODY.ZIP"));
         Tool({"zip", "-q", "-A", "../scan/SETUP.EXE"});
       },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\SETUP.EXE", "OK"), FileLine("C:\\scan\\SETUP.EXE\\EICAR.COM", "INFECTED")}},
      {"diskette image in a zip (.IMZ)", {"zip", "mkfs.fat", "mcopy"},
       [&] {
         Tool({"mkfs.fat", "-C", "DISK.IMG", "1440"});
         Tool({"mcopy", "-i", "DISK.IMG", "EICAR.COM", "::EICAR.COM"});
         Tool({"zip", "-q", "../scan/GAME.IMZ", "DISK.IMG"});
       },
       {"C:\\scan"}, 1,
       {FileLine("C:\\scan\\GAME.IMZ\\DISK.IMG\\EICAR.COM", "INFECTED")}},
      // No library reads ARJ: said, and counted as not checked.
      {"arj", {"arj"},
       [&] { Tool({"arj", "a", "../scan/OLD.ARJ", "GAME.COM"}); },
       {"C:\\scan"}, 3,
       {" NOTE: C:\\scan\\OLD.ARJ: ARJ archives are not opened.\n", "  Not checked  = 1\n"}},
      // Encrypted members cannot be looked at: said, never called clean, and
      // as for an unreadable file nothing found is not "clean" (exit code 3).
      {"encrypted", {"zip"},
       [&] { Tool({"zip", "-q", "-P", "secret", "../scan/LOCKED.ZIP", "EICAR.COM"}); },
       {"C:\\scan"}, 3,
       {FileLine("C:\\scan\\LOCKED.ZIP\\EICAR.COM", "") + " Encrypted: cannot be scanned.\nERROR\n",
        "  Files        = 1\n  Not checked  = 1\n"}},
      // 30 MB of zeros packed to some 30 KB: stopped at the ratio limit.
      {"bomb", {"zip"},
       [&] {
         dir.Write("src/ZEROS.COM", std::string(30 << 20, '\0'));
         Tool({"zip", "-q", "-9", "../scan/BOMB.ZIP", "ZEROS.COM", "EICAR.COM"});
       },
       {"C:\\scan"}, 3,
       {FileLine("C:\\scan\\BOMB.ZIP", "") +
        " Archive unpacks to more than 200 times its size: the rest is not scanned.\nERROR\n"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    bool missing = false;
    for (const char* tool : c.tools)
      missing = missing || FindTool(tool).empty();
    if (missing) {
      std::cout << "skipped (tool missing): " << c.what << "\n";
      continue;
    }
    std::filesystem::remove_all(dir.path() / "scan");
    dir.MakeDir("scan");
    c.make();
    const auto r = Scan(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST_F(ArchiveToolsTest, TheLogCountsMembersAndEraseLeavesTheArchiveAsItWas) {
  if (FindTool("zip").empty()) GTEST_SKIP() << "zip is not installed";
  Tool({"zip", "-q", "../scan/PACK.ZIP", "EICAR.COM", "GAME.COM"});
  const std::string before = test::ReadHostFile(dir.path() / "scan/PACK.ZIP");
  const auto r = Scan({"-E", "-RC:\\SCAN.LOG", "C:\\scan"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(
      r.out.find("   NOT deleted: the file is inside an archive and cannot be deleted there.\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(test::ReadHostFile(dir.path() / "scan/PACK.ZIP"), before);
  const std::string log = test::ReadHostFile(dir.path() / "SCAN.LOG");
  EXPECT_NE(log.find(FileLine("C:\\scan\\PACK.ZIP\\EICAR.COM", "INFECTED \r")), std::string::npos)
      << log;
  EXPECT_NE(log.find("  Virus Count  = 1 \r\n  Suspicious   = 0 \r\n  Files        = 2 \r\n"),
            std::string::npos)
      << log;

  // --no-archives: the archive is a file of no scanned kind, as it always was.
  const auto off = Scan({"--no-archives", "C:\\scan"});
  EXPECT_EQ(off.exitCode, 0) << off.out;
  EXPECT_NE(off.out.find("There are no files to scan."), std::string::npos) << off.out;
}

}  // namespace
}  // namespace qmx
