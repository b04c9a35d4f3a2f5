// Archives in the walk: members scanned as files of their own names, with
// the lines, counts, log, quarantine and deletion rules of files.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/archive_fixtures.h"
#include "scanner/app/mainflow.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/walk.h"
#include "support/fakes.h"
#include "support/programs.h"

namespace qmx::scan {
namespace {

using test::MakeZip;
using test::ZipEntry;

const std::string& kEicar = test::kEicarFile;
const std::string& kProgram = test::kHelloProgram;

// A file's line as the walk shows it, up to its outcome.
std::string Line(const std::string& path, const std::string& outcome) {
  std::string padded = path;
  if (padded.size() < 40) padded.resize(40, ' ');
  return " " + padded + " " + outcome;
}

class ArchiveWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.keyboard->interactive = false;
    scanner.settings.pause = false;
    scanner.signatures.Init();
  }
  // The walk of a drive from `start`; gives the screen.
  const std::string& Scan(const std::string& start) {
    pc.console->text.clear();
    ScanDrive(scanner, 2, start, false);
    return pc.console->text;
  }
  test::TempDir dir;
  test::FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
};

TEST_F(ArchiveWalkTest, MembersAreScannedUnderTheirOwnNamesInsideZipsAndLzhs) {
  const std::string inner = MakeZip({{"DEEP/VIRUS.COM", kEicar}});
  dir.Write("GAMES/PACK.ZIP", MakeZip({{"GAME.COM", kProgram},
                                       {"DOCS/README.TXT", "words"},  // not a program's name
                                       {"SUB/EICAR.COM", kEicar},
                                       {"INNER.ZIP", inner}}));
  dir.Write("GAMES/OLD.LZH", test::LzhFixture());
  dir.Write("GAMES/STORED.ZIP", MakeZip({{"EICAR.COM", kEicar}}, {.deflate = false}));
  const std::string& screen = Scan("C:\\GAMES");
  for (const std::string& line :
       {Line("C:\\GAMES\\OLD.LZH\\EICAR.COM", "INFECTED\r\n   EICAR-Test    found."),
        Line("C:\\GAMES\\OLD.LZH\\GAME.COM", "OK"), Line("C:\\GAMES\\PACK.ZIP\\GAME.COM", "OK"),
        Line("C:\\GAMES\\PACK.ZIP\\SUB\\EICAR.COM", "INFECTED"),
        Line("C:\\GAMES\\PACK.ZIP\\INNER.ZIP\\DEEP\\VIRUS.COM", "INFECTED"),
        Line("C:\\GAMES\\STORED.ZIP\\EICAR.COM", "INFECTED")})
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  EXPECT_EQ(screen.find("README"), std::string::npos);
  // Members are what is counted; the archives themselves are not files of the walk.
  EXPECT_NE(screen.find("  Virus Count  = 4\r\n  Suspicious   = 0\r\n  Files        = 6\r\n"),
            std::string::npos)
      << screen;

  // With -A every member is scanned, and a member is classified by its own name.
  scanner.settings.allScan = true;
  EXPECT_NE(Scan("C:\\GAMES").find(Line("C:\\GAMES\\PACK.ZIP\\DOCS\\README.TXT", "OK")),
            std::string::npos);
}

TEST_F(ArchiveWalkTest, WithoutArchivesTheyAreFilesAsBefore) {
  dir.Write("T/PACK.ZIP", MakeZip({{"EICAR.COM", kEicar}}));
  ASSERT_EQ(ProcessArguments(scanner, {"torvain", "--no-archives", "C:\\T"}), 0);
  EXPECT_FALSE(scanner.settings.openArchives);
  EXPECT_NE(Scan("C:\\T").find("There are no files to scan."), std::string::npos);
  scanner.settings.allScan = true;
  EXPECT_NE(Scan("C:\\T").find(Line("C:\\T\\PACK.ZIP", "OK")), std::string::npos);
  EXPECT_EQ(scanner.run.virusCount, 0);
}

TEST_F(ArchiveWalkTest, AnArchiveIsNeverChangedAndItsQuarantineCopyIsTheWholeArchive) {
  const std::string pack = MakeZip({{"A.COM", kEicar}, {"B.COM", kEicar}, {"C.COM", kProgram}});
  dir.Write("T/PACK.ZIP", pack);
  scanner.settings.eraseFile = true;
  scanner.settings.quarantineOn = true;
  scanner.settings.quarantineDir = "C:\\CELL";
  scanner.settings.report = true;
  scanner.settings.reportPath = "C:\\SCAN.LOG";
  const std::string screen = Scan("C:\\T");
  EXPECT_EQ(scanner.run.virusCount, 2);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "T/PACK.ZIP"), pack);
  // One copy for the archive, made at its first finding.
  EXPECT_EQ(test::ReadHostFile(dir.path() / "CELL/PACK.VIP"), pack);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "CELL"), {}), 1);
  EXPECT_EQ(QuarantinedCount(scanner), 1);
  const std::string refused =
      "   NOT deleted: the file is inside an archive and cannot be deleted there.\r\n";
  EXPECT_NE(screen.find(Line("C:\\T\\PACK.ZIP\\A.COM", "INFECTED\r\n   EICAR-Test    found.\r\n") +
                        "   Copied to C:\\CELL\\PACK.VIP\r\n" + refused),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find(Line("C:\\T\\PACK.ZIP\\B.COM", "INFECTED\r\n   EICAR-Test    found.\r\n") +
                        refused),
            std::string::npos)
      << screen;
  CloseReport(scanner);
  const std::string log = test::ReadHostFile(dir.path() / "SCAN.LOG");
  // The log's lines end in CR LF; the CRs of the texts are blanks there.
  EXPECT_NE(log.find(Line("C:\\T\\PACK.ZIP\\B.COM", "INFECTED \r\n   EICAR-Test    found. \r\n")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("   Copied to C:\\CELL\\PACK.VIP\r\n" + refused), std::string::npos) << log;
  EXPECT_NE(log.find("  Files        = 3 \r\n"), std::string::npos) << log;

  // Asked on a terminal, nobody is asked to delete what cannot be deleted.
  pc.keyboard->interactive = true;
  scanner.settings.pause = true;
  pc.keyboard->Type("          ");
  EXPECT_EQ(Scan("C:\\T").find("Would you like to delete"), std::string::npos);
}

TEST_F(ArchiveWalkTest, SixLevelsDeepIsWithinTheDefaultLimit) {
  // A collection's CD image of ZIPs of diskette images of ZIPs is deep
  // already: the test file six archives down is found.
  std::string nested = MakeZip({{"EICAR.COM", kEicar}});
  for (int level = 5; level >= 1; --level)
    nested = MakeZip({{"L" + std::to_string(level) + ".ZIP", nested}});
  dir.Write("T/DEEP.ZIP", nested);
  const std::string screen = Scan("C:\\T");
  EXPECT_NE(screen.find(Line("C:\\T\\DEEP.ZIP\\L1.ZIP\\L2.ZIP\\L3.ZIP\\L4.ZIP\\L5.ZIP\\EICAR.COM",
                             "INFECTED")),
            std::string::npos)
      << screen;
  EXPECT_EQ(scanner.run.uncheckedCount, 0);
}

TEST_F(ArchiveWalkTest, WhatCannotBeLookedAtIsSaidAsAnErrorNeverAsClean) {
  // Archives nested five deep under a limit of four: the fifth is not opened.
  scanner.archiveLimits.depth = 4;
  std::string nested = MakeZip({{"EICAR.COM", kEicar}});
  for (int level = 4; level >= 1; --level)
    nested = MakeZip({{"L" + std::to_string(level) + ".ZIP", nested}});
  dir.Write("T/DEEP.ZIP", nested);
  dir.Write("T/LOCKED.ZIP", MakeZip({{"GAME.COM", kProgram}}, {.password = "pw"}));
  dir.Write("T/FAKE.ZIP", "This is not an archive, only text with an archive's name.");
  dir.Write("T/EMPTY.ZIP", "");
  // A stored member whose checksum is wrong: its bytes are still looked at.
  std::string badCrc = MakeZip({{"EICAR.COM", kEicar}, {"GAME.COM", kProgram}}, {.deflate = false});
  for (size_t at = 0; (at = badCrc.find("PK", at)) != std::string::npos; at += 2) {
    if (badCrc.compare(at, 4, "PK\x03\x04") == 0) badCrc[at + 14] ^= 0x55;  // local header CRC
    if (badCrc.compare(at, 4, "PK\x01\x02") == 0) badCrc[at + 16] ^= 0x55;  // central directory CRC
  }
  dir.Write("T/BADCRC.ZIP", badCrc);
  scanner.settings.report = true;
  scanner.settings.reportPath = "C:\\SCAN.LOG";
  const std::string screen = Scan("C:\\T");
  struct Expected {
    std::string path, reason;
  } problems[] = {
      {"C:\\T\\DEEP.ZIP\\L1.ZIP\\L2.ZIP\\L3.ZIP\\L4.ZIP",
       "Archives nested more than 4 deep: not opened."},
      {"C:\\T\\LOCKED.ZIP\\GAME.COM", "Encrypted: cannot be scanned."},
      {"C:\\T\\FAKE.ZIP", "Not a readable archive: Unrecognized archive format."},
      // libarchive's own words in the middle.
      {"C:\\T\\BADCRC.ZIP\\GAME.COM", "Cannot be unpacked (ZIP bad CRC: 0x9fc60b6b should be 0x"},
  };
  CloseReport(scanner);
  const std::string log = test::ReadHostFile(dir.path() / "SCAN.LOG");
  for (const Expected& p : problems) {
    const size_t line = screen.find(Line(p.path, "\r\n " + p.reason));
    ASSERT_NE(line, std::string::npos) << p.path << "\n" << screen;
    // The reason is one line, and ERROR ends the entry.
    const size_t end = screen.find("\r\n", line + Line(p.path, "\r\n ").size());
    EXPECT_EQ(screen.compare(end - 1, 10, ".\r\nERROR\r\n"), 0) << p.path;
    EXPECT_NE(log.find(" Error accessing " + p.path), std::string::npos) << p.path << "\n" << log;
    EXPECT_NE(log.find("   " + p.reason), std::string::npos) << p.reason << "\n" << log;
  }
  EXPECT_NE(screen.find("): not scanned whole.\r\nERROR\r\n"), std::string::npos) << screen;
  // The damaged member that holds a virus is a finding.
  EXPECT_NE(screen.find(Line("C:\\T\\BADCRC.ZIP\\EICAR.COM", "INFECTED")), std::string::npos)
      << screen;
  EXPECT_EQ(scanner.run.virusCount, 1);
  // Every ERROR line is one thing not checked, counted in the totals on the
  // screen and in the log.
  int errors = 0;
  for (size_t at = screen.find("\r\nERROR\r\n"); at != std::string::npos;
       at = screen.find("\r\nERROR\r\n", at + 1))
    ++errors;
  EXPECT_EQ(errors, static_cast<int>(std::size(problems)));
  const std::string notChecked = "  Not checked  = " + std::to_string(errors);
  EXPECT_NE(screen.find("  Files        = 5\r\n" + notChecked + "\r\n"), std::string::npos)
      << screen;
  EXPECT_NE(log.find("  Files        = 5 \r\n" + notChecked + " \r\n"), std::string::npos) << log;
  EXPECT_EQ(scanner.run.uncheckedTotal, errors);
  EXPECT_EQ(screen.find(" OK"), std::string::npos) << screen;
}

TEST_F(ArchiveWalkTest, ABombIsStoppedAtItsLimitWithOneLine) {
  // 40 MB of zeros in 16 members: some 40 KB packed, far beyond 200 to 1.
  std::vector<ZipEntry> members;
  for (int i = 0; i < 16; ++i)
    members.push_back({"Z" + std::to_string(i) + ".COM", std::string(2500000, '\0')});
  members.push_back({"LAST.COM", kEicar});
  dir.Write("T/BOMB.ZIP", MakeZip(members));
  const std::string screen = Scan("C:\\T");
  EXPECT_NE(screen.find(Line("C:\\T\\BOMB.ZIP",
                             "\r\n Archive unpacks to more than 200 times its size: the rest is "
                             "not scanned.\r\nERROR")),
            std::string::npos)
      << screen;
  // Stopped after 8 MB: three members whole, nothing after the limit.
  EXPECT_NE(screen.find("  Files        = 4\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("LAST.COM"), std::string::npos);

  // The same limits hold for an archive inside an archive, and are said once.
  dir.Write("T/BOMB.ZIP", MakeZip({{"IN.ZIP", MakeZip(members)}}));
  scanner.archiveLimits.ratio = 100000;  // only the size limit this time
  scanner.archiveLimits.totalBytes = 10 << 20;
  const std::string nested = Scan("C:\\T");
  EXPECT_NE(nested.find(
                Line("C:\\T\\BOMB.ZIP\\IN.ZIP",
                     "\r\n Archive unpacks to more than 10 MB: the rest is not scanned.\r\nERROR")),
            std::string::npos)
      << nested;
  EXPECT_EQ(nested.find(Line("C:\\T\\BOMB.ZIP", "\r\n")), std::string::npos) << nested;
}

TEST_F(ArchiveWalkTest, AnArchiveNamedAloneIsScannedThroughItsMembers) {
  dir.Write("T/PACK.ZIP", MakeZip({{"GAME.COM", kProgram}, {"EICAR.COM", kEicar}}));
  pc.console->text.clear();
  EXPECT_EQ(ScannerMain(scanner, {"torvain", "-N", "-P", "C:\\T\\PACK.ZIP"}), 1);
  const std::string& screen = pc.console->text;
  EXPECT_NE(screen.find(Line("C:\\T\\PACK.ZIP\\EICAR.COM", "INFECTED")), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  Virus Count  = 1\r\n  Suspicious   = 0\r\n  Files        = 2\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace qmx::scan
