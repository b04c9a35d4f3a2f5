// The scanner on the files inside diskette and disk images made by mkfs.fat,
// sfdisk and mtools: every infected file found under its DOS path, -E
// removing exactly those (the volume staying sound for fsck.fat, the journal
// putting the image back byte for byte), a read-only image never written,
// and the quarantine and report log kept inside the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunTool;

const std::string kTorvain = QMX_TORVAIN;
const std::string kUndo = QMX_UNDO;
const std::string& kEicar = test::kEicarFile;

class FatImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdir", "mtype", "fsck.fat", "sfdisk"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    eicar = dir.Write("eicar.com", kEicar);
    clean = dir.Write("clean.com", std::string("\xB4\x4C\xCD\x21", 4));
  }
  void Tool(const std::string& tool, const std::vector<std::string>& args) {
    const auto r = RunTool(tool, args);
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
  }
  std::string Listing(const std::string& at) {
    return RunTool("mdir", {"-/", "-a", "-i", at, "::"}).out;
  }
  // A diskette with an infected program in the root and one in a directory,
  // and a clean one beside each; the name has the commas of a TOSEC name.
  fs::path Diskette() {
    const fs::path image = dir.path() / "Pack, The (1991)(Games).img";
    const std::string i = image.string();
    Tool("mkfs.fat", {"-C", "-F", "12", i, "1440"});
    Tool("mmd", {"-i", i, "::GAMES"});
    Tool("mcopy", {"-i", i, eicar.string(), "::GAME.COM"});
    Tool("mcopy", {"-i", i, clean.string(), "::CLEAN.COM"});
    Tool("mcopy", {"-i", i, eicar.string(), "::GAMES/Infected Tool.exe"});
    Tool("mcopy", {"-i", i, clean.string(), "::GAMES/PLAY.EXE"});
    return image;
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    return test::RunProcess(args, dir.path().string());
  }
  test::TempDir dir;
  fs::path eicar, clean;
};

TEST_F(FatImageTest, EveryInfectedFileOfADisketteIsFoundUnderItsDosPath) {
  const fs::path image = Diskette();
  const std::string before = test::ReadHostFile(image);
  const auto r = Torvain({"--floppy", "A=" + image.string(), "-P", "A:"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(
      r.out.find(" A:\\GAME.COM                              INFECTED\n   EICAR-Test    found."),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" A:\\GAMES\\INFECT~1.EXE                    INFECTED"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Virus Count  = 2\n  Suspicious   = 0\n  Files        = 4\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(test::ReadHostFile(image), before);
}

TEST_F(FatImageTest, EraseRemovesExactlyTheInfectedFilesAndTheJournalUndoesIt) {
  const fs::path image = Diskette();
  const std::string i = image.string();
  const std::string before = test::ReadHostFile(image);
  const auto r = Torvain({"--floppy", "A=" + i, "-E", "-P", "A:"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("NOT deleted"), std::string::npos) << r.out;
  const std::string listing = Listing(i);
  EXPECT_EQ(listing.find("GAME     COM"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Infected Tool"), std::string::npos) << listing;
  EXPECT_NE(listing.find("CLEAN    COM"), std::string::npos) << listing;
  EXPECT_NE(listing.find("PLAY     EXE"), std::string::npos) << listing;
  const auto fsck = RunTool("fsck.fat", {"-n", i});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
  // A second run finds nothing left.
  const auto again = Torvain({"--floppy", "A=" + i, "-P", "A:"});
  EXPECT_EQ(again.exitCode, 0) << again.out;

  const auto undo =
      test::RunProcess({kUndo, "restore", i + ".qmxundo", "all"}, dir.path().string());
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(test::ReadHostFile(image), before);
}

TEST_F(FatImageTest, AReadOnlyImageIsNeverWritten) {
  const fs::path image = Diskette();
  const std::string before = test::ReadHostFile(image);
  const auto r = Torvain({"--floppy", "A=" + image.string() + ",ro", "-E", "-P", "A:"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("   NOT deleted: Write-protected disk."), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadHostFile(image), before);
  EXPECT_FALSE(fs::exists(image.string() + ".qmxundo"));
}

TEST_F(FatImageTest, QuarantineAndReportLogInsideTheImage) {
  const fs::path image = Diskette();
  const std::string i = image.string();
  dir.Write("settings.ini", "QUARANTINE=A:\\QUAR\r\nREPORT=A:\\SCAN.LOG\r\n");
  const auto r = Torvain({"--floppy", "A=" + i, "--settings",
                          (dir.path() / "settings.ini").string(), "-E", "-P", "A:"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const auto fsck = RunTool("fsck.fat", {"-n", i});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
  const std::string quarantine = RunTool("mdir", {"-/", "-b", "-i", i, "::QUAR"}).out;
  EXPECT_NE(quarantine.find("::/QUAR/"), std::string::npos) << quarantine << r.out;
  const std::string log = RunTool("mtype", {"-i", i, "::SCAN.LOG"}).out;
  EXPECT_NE(log.find("A:\\GAME.COM"), std::string::npos) << log;
  EXPECT_NE(log.find("Virus Count  = 2"), std::string::npos) << log;
  // Only one header: the log stayed the same file all through the run.
  EXPECT_EQ(log.find("report updated"), std::string::npos) << log;
}

TEST_F(FatImageTest, LogicalDrivesOfADiskAreScannedUnderTheirLetters) {
  const fs::path image = dir.path() / "hd.img";
  test::MakeZeroImage(image, 40ull << 20);
  const auto table = RunTool("sfdisk", {"-q", image.string()},
                             "label: dos\nstart=2048, size=16384, type=6\nstart=18432, type=5\n"
                             "start=20480, size=16384, type=6\nstart=38912, type=6\n");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const uint64_t starts[] = {2048, 20480, 38912};
  const uint64_t sizes[] = {16384, 16384, (40ull << 20) / 512 - 38912};
  for (int k = 0; k < 3; ++k) {
    Tool("mkfs.fat", {"-s", "1", "-F", "16", "--offset", std::to_string(starts[k]), image.string(),
                      std::to_string(sizes[k] / 2)});
    const std::string at = image.string() + "@@" + std::to_string(starts[k] * 512);
    Tool("mmd", {"-i", at, "::SUB"});
    Tool("mcopy", {"-i", at, eicar.string(), "::SUB/VIRUS.COM"});
  }
  for (char letter : {'C', 'D', 'E'}) {
    const auto r = Torvain({"--disk", "80=" + image.string(), "-P", std::string(1, letter) + ":"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(" ") + letter + ":\\SUB\\VIRUS.COM"), std::string::npos)
        << r.out;
  }
  const auto f = Torvain({"--disk", "80=" + image.string(), "-P", "F:"});
  EXPECT_NE(f.out.find("F: does not exist."), std::string::npos) << f.out;
}

// Over many images a finding must say which image holds it: with
// --host-paths and in JSON a file on a diskette or disk image is named by the
// image and its path inside (PARTn for the n-th DOS partition of a disk), and
// JSON lists the enclosing files, the image first, then each archive.
TEST_F(FatImageTest, AFindingOnAnImageIsNamedByTheImageAndThePathInside) {
  if (FindTool("zip").empty()) GTEST_SKIP() << "zip is not installed";
  const std::string floppy = (dir.path() / "d3.img").string();
  Tool("mkfs.fat", {"-C", "-F", "12", floppy, "1440"});
  Tool("mmd", {"-i", floppy, "::GAME"});
  Tool("mcopy", {"-i", floppy, eicar.string(), "::GAME/TRAINER.COM"});
  const auto zipped =
      test::RunProcess({FindTool("zip"), "-q", "IN.ZIP", "eicar.com"}, dir.path().string());
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  Tool("mcopy", {"-i", floppy, (dir.path() / "IN.ZIP").string(), "::GAME/IN.ZIP"});

  const fs::path hd = dir.path() / "hd.img";
  test::MakeZeroImage(hd, 20ull << 20);
  const auto table = RunTool("sfdisk", {"-q", hd.string()},
                             "label: dos\nstart=2048, size=16384, type=6\nstart=18432, type=6\n");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const uint64_t starts[] = {2048, 18432};
  const uint64_t sizes[] = {16384, (20ull << 20) / 512 - 18432};
  for (int k = 0; k < 2; ++k) {
    Tool("mkfs.fat", {"-s", "1", "-F", "16", "--offset", std::to_string(starts[k]), hd.string(),
                      std::to_string(sizes[k] / 2)});
  }
  const std::string second = hd.string() + "@@" + std::to_string(starts[1] * 512);
  Tool("mmd", {"-i", second, "::GAME"});
  Tool("mcopy", {"-i", second, eicar.string(), "::GAME/X.COM"});

  struct Finding {
    std::string dos, host;
    std::vector<std::string> containers;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the machine and the target
    std::vector<Finding> findings;
  };
  const std::string zip = floppy + "/GAME/IN.ZIP";
  const Case cases[] = {
      {"a file on a diskette image",
       {"--floppy", "A=" + floppy, "A:\\GAME\\TRAINER.COM"},
       {{"A:\\\\GAME\\\\TRAINER.COM", floppy + "/GAME/TRAINER.COM", {floppy}}}},
      {"the walk of a diskette image, into a ZIP",
       {"--floppy", "A=" + floppy, "A:"},
       {{"A:\\\\GAME\\\\TRAINER.COM", floppy + "/GAME/TRAINER.COM", {floppy}},
        {"A:\\\\GAME\\\\IN.ZIP\\\\eicar.com", zip + "/eicar.com", {floppy, zip}}}},
      {"the second partition of a disk image",
       {"--disk", "80=" + hd.string(), "D:"},
       {{"D:\\\\GAME\\\\X.COM", hd.string() + "/PART2/GAME/X.COM", {hd.string()}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--format=lines", "--host-paths"});
    const auto lines = Torvain(args);
    args = c.args;
    args.insert(args.begin(), {"--infected", "--host-paths"});
    const auto infected = Torvain(args);
    args = c.args;
    args.insert(args.begin(), "--format=json");
    const auto json = Torvain(args);
    args = c.args;
    args.insert(args.begin(), {"--host-paths", "-P"});
    const auto screen = Torvain(args);
    for (const auto* r : {&lines, &infected, &json, &screen})
      EXPECT_EQ(r->exitCode, 1) << r->out << r->err;
    for (const Finding& f : c.findings) {
      const std::string line = f.host + ": EICAR-Test @0x0 FOUND\n";
      EXPECT_NE(lines.out.find(line), std::string::npos) << lines.out;
      EXPECT_NE(infected.out.find(line), std::string::npos) << infected.out;
      EXPECT_NE(screen.out.find(" " + f.host + " "), std::string::npos) << screen.out;
      std::string container;
      for (const std::string& at : f.containers)
        container += (container.empty() ? "\"" : ",\"") + at + "\"";
      const std::string record = "{\"path\":\"" + f.dos + "\",\"host_path\":\"" + f.host +
                                 "\",\"container\":[" + container + "],\"verdict\":\"infected\"";
      EXPECT_NE(json.out.find(record), std::string::npos) << json.out;
    }
  }

  // A file of a host directory is enclosed by nothing: no "container" key.
  const auto host =
      Torvain({"--drive", "C=" + dir.path().string(), "--format=json", "C:\\EICAR.COM"});
  EXPECT_EQ(host.exitCode, 1) << host.out << host.err;
  EXPECT_NE(host.out.find("\"host_path\":\"" + eicar.string() + "\",\"verdict\":\"infected\""),
            std::string::npos)
      << host.out;
  EXPECT_EQ(host.out.find("container"), std::string::npos) << host.out;
}

// The FAT entry `value` for `cluster` in both FATs of a diskette made by
// mkfs.fat (one reserved sector, two FATs of nine sectors).
void SetFat12(std::string& image, uint32_t cluster, uint32_t value) {
  for (int copy = 0; copy < 2; ++copy) {
    const size_t at = (1 + copy * 9) * 512 + cluster + cluster / 2;
    auto* b = reinterpret_cast<uint8_t*>(image.data()) + at;
    if (cluster & 1) {
      b[0] = static_cast<uint8_t>((b[0] & 0x0F) | ((value << 4) & 0xF0));
      b[1] = static_cast<uint8_t>(value >> 4);
    } else {
      b[0] = static_cast<uint8_t>(value);
      b[1] = static_cast<uint8_t>((b[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

// The first cluster of a file as mtools sees it ("::/A.COM <5-8>").
uint32_t FirstCluster(const std::string& image, const std::string& file) {
  const std::string shown = RunTool("mshowfat", {"-i", image, "::" + file}).out;
  const size_t open = shown.find('<');
  return open == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(shown.substr(open + 1)));
}

// A damaged diskette is read as far as it is sound: the damage is said on the
// line of the file or directory it cuts short, a file is never called clean
// from the part of it that could be read, and nothing is repaired.
TEST_F(FatImageTest, ADamagedVolumeIsReadAsFarAsItIsSoundAndSaysWhere) {
  if (FindTool("mshowfat").empty()) GTEST_SKIP() << "mshowfat is not installed";
  // EICAR after 1,500 bytes of padding: its second cluster holds the record.
  const fs::path late = dir.Write("late.com", std::string(1500, '\x90') + kEicar);
  const fs::path padding = dir.Write("pad.com", std::string(3000, '\x90'));
  struct Case {
    const char* name;
    std::function<void(const std::string& image, std::string& bytes)> damage;
    std::vector<std::string> expected;  // in the output, in this order
  };
  const Case cases[] = {
      {"a file's chain breaks before the record",
       [](const std::string& i, std::string& b) {
         SetFat12(b, FirstCluster(i, "SUB/LATE.COM") + 1, 0);
       },
       {" A:\\SUB\\LATE.COM", "30: Read fault: a file's chain of clusters is broken", "ERROR"}},
      {"two files cross",
       [](const std::string& i, std::string& b) {
         SetFat12(b, FirstCluster(i, "B.COM") + 1, FirstCluster(i, "A.COM") + 2);
       },
       {" A:\\A.COM                                 OK", " A:\\B.COM",
        "30: Read fault: two chains of clusters cross at cluster", "ERROR", " A:\\SUB\\LATE.COM",
        "INFECTED"}},
      {"a directory's chain breaks after its first cluster",
       [](const std::string& i, std::string& b) { SetFat12(b, FirstCluster(i, "SUB"), 0); },
       {" A:\\SUB\\LATE.COM", "INFECTED", " A:\\SUB\\",
        "30: Read fault: a directory's chain of clusters is broken", "ERROR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir.path() / "Damaged Disk (1992).img";
    const std::string i = image.string();
    fs::remove(image);
    Tool("mkfs.fat", {"-C", "-F", "12", i, "1440"});
    Tool("mcopy", {"-i", i, padding.string(), "::A.COM"});
    Tool("mcopy", {"-i", i, padding.string(), "::B.COM"});
    Tool("mmd", {"-i", i, "::SUB"});
    Tool("mcopy", {"-i", i, late.string(), "::SUB/LATE.COM"});
    // Enough entries after it that the directory needs a second cluster.
    for (int n = 0; n < 20; ++n)
      Tool("mcopy", {"-i", i, padding.string(), "::SUB/F" + std::to_string(n) + ".COM"});
    std::string bytes = test::ReadHostFile(image);
    c.damage(i, bytes);
    dir.Write(image.filename().string(), bytes);
    const auto fsck = RunTool("fsck.fat", {"-n", i});
    EXPECT_NE(fsck.out.find("Leaving filesystem unchanged"), std::string::npos) << fsck.out;

    const auto r = Torvain({"--floppy", "A=" + i, "-P", "A:"});
    EXPECT_EQ(test::ReadHostFile(image), bytes) << "the scan changed the image";
    size_t at = 0;
    for (const std::string& text : c.expected) {
      const size_t found = r.out.find(text, at);
      ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after " << at << " in:\n"
                                          << r.out << r.err;
      at = found + text.size();
    }
    EXPECT_EQ(r.out.find("LATE.COM                          OK"), std::string::npos) << r.out;
  }
}

// The screen line of a scanned file up to its outcome.
std::string FileRow(const std::string& path) {
  std::string row = " " + path;
  row.resize(41, ' ');
  return row + " ";
}

class DisketteStackTest : public FatImageTest {
 protected:
  // The options of a stack of three diskettes, each with a clean D<n>.COM,
  // and EICAR as E.COM on the diskette `infected` (0 to 2; none when -1).
  std::vector<std::string> Stack(int infected) {
    std::vector<std::string> options;
    for (int d = 0; d < 3; ++d) {
      const std::string n = std::to_string(d + 1);
      const std::string image =
          (dir.path() / ("stack" + std::to_string(infected + 1) + "-" + n + ".img")).string();
      Tool("mkfs.fat", {"-C", "-F", "12", image, "1440"});
      Tool("mcopy", {"-i", image, clean.string(), "::D" + n + ".COM"});
      if (d == infected) Tool("mcopy", {"-i", image, eicar.string(), "::E.COM"});
      options.insert(options.end(), {"--floppy", "A=" + image});
    }
    return options;
  }
};

// -M works through a stack of diskettes whatever other target stands beside
// A:, in the order of the command line, and on a terminal it asks for no
// diskette: they were all given on the command line.
TEST_F(DisketteStackTest, MScansEveryDisketteBesideAnotherTargetWithoutAsking) {
  dir.Write("other/OTHER.COM", std::string("\xB4\x4C\xCD\x21", 4));
  const std::vector<std::vector<std::string>> placements = {
      {"other", "A:"}, {"A:", "other"}, {"A:"}};
  for (const int infected : {0, 1, 2, -1}) {  // the diskette holding EICAR, or none
    const std::vector<std::string> floppies = Stack(infected);
    const int exitCode = infected < 0 ? 0 : 1;
    for (size_t p = 0; p < placements.size(); ++p) {
      const std::vector<std::string>& targets = placements[p];
      SCOPED_TRACE("EICAR on diskette " + std::to_string(infected + 1) + ", targets " + targets[0] +
                   (targets.size() > 1 ? " " + targets[1] : ""));
      std::vector<std::string> args = floppies;
      args.insert(args.end(), {"-M", "-P"});
      args.insert(args.end(), targets.begin(), targets.end());
      const auto r = Torvain(args);
      EXPECT_EQ(r.exitCode, exitCode) << r.out << r.err;
      std::vector<size_t> rows;
      for (int d = 1; d <= 3; ++d)
        rows.push_back(r.out.find(FileRow("A:\\D" + std::to_string(d) + ".COM") + "OK"));
      ASSERT_NE(rows[2], std::string::npos) << r.out;
      EXPECT_TRUE(rows[0] < rows[1] && rows[1] < rows[2]) << r.out;
      const size_t other = r.out.find("\\other\\OTHER.COM");
      if (targets.size() == 1) {
        EXPECT_EQ(other, std::string::npos) << r.out;
      } else {
        ASSERT_NE(other, std::string::npos) << r.out;
        EXPECT_EQ(other < rows[0], targets[0] == "other") << r.out;
        EXPECT_EQ(other > rows[2], targets[1] == "other") << r.out;
      }
      const size_t finding = r.out.find(FileRow("A:\\E.COM") + "INFECTED\n   EICAR-Test    found.");
      if (infected < 0) {
        EXPECT_EQ(finding, std::string::npos) << r.out;
      } else {
        // Found on its own diskette, after that diskette's other file.
        EXPECT_GT(finding, rows[infected]) << r.out;
        if (infected < 2) {
          EXPECT_LT(finding, rows[infected + 1]) << r.out;
        }
      }
      // On a terminal only the closing message of a finding waits for a key.
      // Each clean diskette takes a second there, so each stack is run on a
      // terminal once, every placement in turn.
      if (p != static_cast<size_t>(infected + 1) % placements.size()) continue;
      args.insert(args.begin(), kTorvain);
      std::vector<test::PtyStep> keys;
      if (infected >= 0) keys.push_back({"Press a key to continue", " "});
      const auto t = test::RunInPty(args, keys, {}, 20, dir.path().string());
      EXPECT_FALSE(t.timedOut) << t.output;
      EXPECT_EQ(t.exitCode, exitCode) << t.output;
    }
  }
}

}  // namespace
}  // namespace qmx
