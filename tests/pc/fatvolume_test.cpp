// Drives backed by FAT volumes inside diskette and disk images: what DOS
// sees in images made by mkfs.fat, mtools and sfdisk, the changes written
// back (checked by fsck.fat and mtools, undone by the journal), and broken
// volumes made byte by byte, which must end in an error and never in a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "layout/bootsector.h"
#include "layout/bytes.h"
#include "pc/doserror.h"
#include "pc/fatvolume.h"
#include "pc/machine.h"
#include "pc/undo.h"
#include "support/bios_fixtures.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/fat_fixtures.h"
#include "support/programs.h"

namespace qmx::pc {
namespace {

namespace fs = std::filesystem;
using test::FindTool;
using test::RunTool;

const std::string& kEicar = test::kEicarFile;

bool HaveTools(std::initializer_list<const char*> tools, std::string& missing) {
  for (const char* tool : tools)
    if (FindTool(tool).empty()) {
      missing = tool;
      return false;
    }
  return true;
}

#define REQUIRE_TOOLS(...)                                                                  \
  do {                                                                                      \
    std::string missing;                                                                    \
    if (!HaveTools({__VA_ARGS__}, missing)) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// A machine whose disks are the given images (journal as asked), lettered as
// the programs letter them.
struct ImageRig {
  test::TempDir dir;
  std::unique_ptr<test::FakeMachine> fm;

  void Load(std::vector<DiskImageConfig> disks, bool journal = true) {
    MachineConfig config;
    config.disks = std::move(disks);
    config.journal = journal;
    std::string error;
    auto images = MakeImageDisks(config, error);
    ASSERT_TRUE(images) << error;
    fm = std::make_unique<test::FakeMachine>(dir.path(), std::move(images));
    ASSERT_TRUE((*fm)->ApplyConfig(config, error)) << error;
  }
  DosFs& dos() { return (*fm)->dos(); }
  std::string Run(const std::string& tool, std::vector<std::string> args) {
    const auto r = RunTool(tool, args);
    EXPECT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
    return r.out;
  }
};

DiskImageConfig Image(uint8_t drive, const fs::path& path, bool readOnly = false) {
  DiskImageConfig d;
  d.drive = drive;
  d.images = {path.string()};
  d.readOnly = readOnly;
  return d;
}

// Every name a search gives, in order.
std::vector<std::string> Names(DosFs& dos, const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  FindState find;
  for (int rc = dos.FindFirst(pattern, mask, find); rc == 0; rc = dos.FindNext(find))
    names.push_back(find.entry().name);
  return names;
}

std::string ReadAll(DosFs& dos, const std::string& path, int& rc) {
  std::string bytes;
  rc = dos.ReadWholeFile(path, bytes);
  return bytes;
}

// A 1.44 MB diskette: a label, a file in the root, one with a long name in a
// directory, a hidden one, and one that was deleted again.
fs::path MakeDiskette(ImageRig& rig) {
  const fs::path image = rig.dir.path() / "Monkey Island, The (1990).img";
  const fs::path eicar = rig.dir.Write("eicar.com", kEicar);
  const fs::path text = rig.dir.Write("readme.txt", "hello\r\n");
  const std::string i = image.string();
  rig.Run("mkfs.fat", {"-C", "-F", "12", "-n", "GAMEDISK", i, "1440"});
  rig.Run("mmd", {"-i", i, "::GAMES"});
  rig.Run("mcopy", {"-i", i, eicar.string(), "::GAME.COM"});
  rig.Run("mcopy", {"-i", i, eicar.string(), "::GAMES/Long File Name.com"});
  rig.Run("mcopy", {"-i", i, text.string(), "::README.TXT"});
  rig.Run("mcopy", {"-i", i, text.string(), "::HIDDEN.COM"});
  rig.Run("mattrib", {"-i", i, "+h", "::HIDDEN.COM"});
  rig.Run("mcopy", {"-i", i, eicar.string(), "::GONE.COM"});
  rig.Run("mdel", {"-i", i, "::GONE.COM"});
  return image;
}

TEST(FatDriveTest, ADisketteMadeByMtoolsIsDriveA) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mattrib", "mdel");
  ImageRig rig;
  const fs::path image = MakeDiskette(rig);
  rig.Load({Image(0x00, image)});
  DosFs& dos = rig.dos();

  // Label, deleted entry, long-name parts and hidden or directory entries
  // (unless the mask asks for them) are not listed.
  EXPECT_EQ(Names(dos, "A:\\*.*", 0), (std::vector<std::string>{"GAME.COM", "README.TXT"}));
  EXPECT_EQ(Names(dos, "A:\\*.*", dosattr::Hidden | dosattr::Directory),
            (std::vector<std::string>{"GAMES", "GAME.COM", "README.TXT", "HIDDEN.COM"}));
  EXPECT_EQ(Names(dos, "a:\\games\\*.COM", 0), (std::vector<std::string>{"LONGFI~1.COM"}));
  EXPECT_EQ(Names(dos, "A:\\GAMES\\*.*", dosattr::Directory),
            (std::vector<std::string>{".", "..", "LONGFI~1.COM"}));
  EXPECT_EQ(dos.FindFirst("A:\\NOWHERE\\*.*", 0, *std::make_unique<FindState>()),
            doserr::PathNotFound);

  FindState find;
  ASSERT_EQ(dos.FindFirst("A:\\GAME.COM", 0, find), 0);
  EXPECT_EQ(find.entry().size, kEicar.size());
  EXPECT_EQ(find.entry().attribute & dosattr::Archive, dosattr::Archive);
  EXPECT_GE(1980 + (find.entry().date >> 9), 2020);

  int rc = -1;
  EXPECT_EQ(ReadAll(dos, "A:\\GAMES\\LONGFI~1.COM", rc), kEicar);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAll(dos, "A:\\README.TXT", rc), "hello\r\n");
  ReadAll(dos, "A:\\GONE.COM", rc);
  EXPECT_EQ(rc, doserr::FileNotFound);

  DosFile file;
  ASSERT_EQ(dos.Open("a:\\game.com", OpenMode::Read, file), 0);
  uint32_t at = 0;
  ASSERT_EQ(file.Seek(-10, SeekFrom::End, &at), 0);
  EXPECT_EQ(at, kEicar.size() - 10);
  std::array<uint8_t, 4> four{};
  size_t got = 0;
  ASSERT_EQ(file.Read(four, got), 0);
  EXPECT_EQ(std::string(four.begin(), four.end()), kEicar.substr(kEicar.size() - 10, 4));

  // The current directory of the drive, names spelled as the volume has them.
  ASSERT_EQ(dos.ChangeDirectory("a:\\games"), 0);
  EXPECT_EQ(dos.CurrentDirectory(0), "\\GAMES");
  std::string full;
  ASSERT_EQ(dos.FullPath("A:longfi~1.com", full), 0);
  EXPECT_EQ(full, "A:\\GAMES\\LONGFI~1.COM");
  EXPECT_EQ(dos.ChangeDirectory("A:\\GAME.COM"), doserr::PathNotFound);

  // The drive's questions: removable, and the block of the diskette's boot sector.
  EXPECT_EQ(dos.IoctlIsRemovable(0), pc::RemovableAnswer::Removable);
  std::array<uint8_t, 25> bpb{};
  ASSERT_EQ((*rig.fm)->DosGetDeviceParameters(0, bpb), 0);
  EXPECT_EQ(layout::ReadLe16(bpb, 0), 512);
  EXPECT_EQ(layout::ReadLe16(bpb, 8), 2880);
}

TEST(FatDriveTest, ADisksPartitionsGetTheLettersDosGivesThem) {
  REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy", "mmd");
  ImageRig rig;
  const fs::path image = rig.dir.path() / "hd.img";
  test::MakeZeroImage(image, 80ull << 20);
  // Primary FAT16, primary FAT32, then an extended partition with three
  // logical drives (FAT16, FAT12, FAT16 LBA).
  const auto table = RunTool("sfdisk", {"-q", image.string()},
                             "label: dos\n"
                             "start=2048, size=16384, type=6\n"
                             "start=18432, size=69632, type=c\n"
                             "start=88064, type=5\n"
                             "start=90112, size=16384, type=6\n"
                             "start=108544, size=8192, type=1\n"
                             "start=118784, type=e\n");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const fs::path eicar = rig.dir.Write("eicar.com", kEicar);
  struct Volume {
    uint64_t start, sectors;
    const char* bits;
    char letter;
  };
  const uint64_t lastSectors = (80ull << 20) / 512 - 118784;
  const Volume volumes[] = {{2048, 16384, "16", 'C'},
                            {18432, 69632, "32", 'G'},
                            {90112, 16384, "16", 'D'},
                            {108544, 8192, "12", 'E'},
                            {118784, lastSectors, "16", 'F'}};
  for (const Volume& v : volumes) {
    std::vector<std::string> mkfs = {"-F",           v.bits,
                                     "--offset",     std::to_string(v.start),
                                     image.string(), std::to_string(v.sectors / 2)};
    // Enough clusters for FAT16 and FAT32 on small partitions.
    if (std::string(v.bits) != "12") mkfs.insert(mkfs.begin(), {"-s", "1"});
    rig.Run("mkfs.fat", mkfs);
    const std::string at = image.string() + "@@" + std::to_string(v.start * 512);
    rig.Run("mmd", {"-i", at, std::string("::DIR") + v.letter});
    rig.Run("mcopy", {"-i", at, eicar.string(), std::string("::DIR") + v.letter + "/VIRUS.COM"});
  }
  rig.Load({Image(0x80, image)});
  DosFs& dos = rig.dos();
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.letter);
    const std::string dir = std::string(1, v.letter) + ":\\DIR" + v.letter;
    EXPECT_EQ(Names(dos, dir + "\\*.*", 0), std::vector<std::string>{"VIRUS.COM"});
    int rc = -1;
    EXPECT_EQ(ReadAll(dos, dir + "\\VIRUS.COM", rc), kEicar);
    // Absolute sector 0 of the drive is its own boot sector.
    std::array<uint8_t, 512> boot{};
    ASSERT_EQ((*rig.fm)->DosAbsoluteRead(v.letter - 'A', 1, 0, boot), 0);
    EXPECT_EQ(boot, test::ReadImageSector(image, v.start));
  }
  EXPECT_EQ(dos.MountOf('H' - 'A'), nullptr);
  EXPECT_EQ(dos.IoctlIsRemovable('D' - 'A'), pc::RemovableAnswer::Fixed);

  // A directory that takes one of the volumes' letters is refused; one that
  // names the disk stands for it instead.
  MachineConfig both;
  both.disks = {Image(0x80, image)};
  both.drives = {{'E', rig.dir.path().string(), DriveKind::Fixed, -1}};
  std::string error;
  EXPECT_FALSE((*rig.fm)->ApplyConfig(both, error));
  EXPECT_NE(error.find("drive E: is given twice"), std::string::npos) << error;
  both.drives[0].biosDisk = 0x80;
  EXPECT_TRUE((*rig.fm)->ApplyConfig(both, error)) << error;
  EXPECT_EQ(dos.MountOf('C' - 'A'), nullptr);
}

TEST(FatDriveTest, ChangesAreSoundForFsckGoThroughTheJournalAndUndoByteForByte) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mattrib", "mdel", "fsck.fat", "mdir", "mtype");
  ImageRig rig;
  const fs::path image = MakeDiskette(rig);
  const std::string original = test::ReadHostFile(image);
  rig.Load({Image(0x00, image)});
  DosFs& dos = rig.dos();

  ASSERT_EQ(dos.Delete("A:\\GAMES\\LONGFI~1.COM"), 0);  // the long name goes with it
  ASSERT_EQ(dos.MakeDirectory("A:\\QUAR"), 0);
  EXPECT_EQ(dos.MakeDirectory("A:\\QUAR"), doserr::AccessDenied);
  std::string big;
  for (int i = 0; big.size() < 3000; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  {
    DosFile out;
    ASSERT_EQ(dos.Create("A:\\QUAR\\COPY.BIN", out), 0);
    size_t put = 0;
    ASSERT_EQ(out.Write(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()), put),
              0);
    EXPECT_EQ(put, big.size());
    ASSERT_EQ(out.Truncate(1000), 0);
  }
  ASSERT_EQ(dos.Rename("A:\\QUAR\\COPY.BIN", "A:\\QUAR\\KEPT.BIN"), 0);
  ASSERT_EQ(dos.SetAttributes("A:\\README.TXT", dosattr::ReadOnly | dosattr::Archive), 0);
  EXPECT_EQ(dos.Delete("A:\\README.TXT"), doserr::AccessDenied);
  // A report log as the scanner keeps one: opened in its directory, appended to.
  DosDir root;
  ASSERT_EQ(dos.OpenDirectory("A:\\", root), 0);
  for (int run = 0; run < 2; ++run) {
    DosFile log;
    bool created = false;
    ASSERT_EQ(dos.OpenOrCreateAt(root, "QMX-STAT.LOG", log, created), 0);
    EXPECT_EQ(created, run == 0);
    ASSERT_EQ(log.Seek(0, SeekFrom::End), 0);
    const std::string line = "run " + std::to_string(run) + "\r\n";
    size_t put = 0;
    ASSERT_EQ(log.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), put),
              0);
  }
  int rc = -1;
  EXPECT_EQ(ReadAll(dos, "A:\\QUAR\\KEPT.BIN", rc), big.substr(0, 1000));

  const std::string i = image.string();
  const auto fsck = RunTool("fsck.fat", {"-n", i});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
  const std::string listing = rig.Run("mdir", {"-/", "-a", "-i", i, "::"});
  EXPECT_EQ(listing.find("LONGFI~1"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Long File Name"), std::string::npos) << listing;
  EXPECT_NE(listing.find("KEPT     BIN      1000"), std::string::npos) << listing;
  EXPECT_EQ(rig.Run("mtype", {"-i", i, "::QMX-STAT.LOG"}), "run 0\r\nrun 1\r\n");
  EXPECT_EQ(rig.Run("mtype", {"-i", i, "::QUAR/KEPT.BIN"}), big.substr(0, 1000));
  EXPECT_NE(rig.Run("mattrib", {"-i", i, "::README.TXT"}).find("R"), std::string::npos);

  // Every sector written is in the journal: undone, the image is as before.
  rig.fm.reset();
  std::FILE* said = std::tmpfile();
  ASSERT_EQ(RunUndoCommand({"restore", i + ".qmxundo", "all"}, said, stderr), 0);
  std::fclose(said);
  EXPECT_EQ(test::ReadHostFile(image), original);
}

TEST(FatDriveTest, AFat32PartitionKeepsItsFreeCountAndStaysSound) {
  REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "mdir");
  ImageRig rig;
  const fs::path image = rig.dir.path() / "hd.img";
  test::MakeZeroImage(image, 40ull << 20);
  const auto table = RunTool("sfdisk", {"-q", image.string()}, "label: dos\nstart=2048, type=c\n");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const uint64_t sectors = (40ull << 20) / 512 - 2048;
  rig.Run("mkfs.fat",
          {"-F", "32", "-s", "1", "--offset", "2048", image.string(), std::to_string(sectors / 2)});
  const std::string at = image.string() + "@@" + std::to_string(2048 * 512);
  const fs::path eicar = rig.dir.Write("eicar.com", kEicar);
  rig.Run("mcopy", {"-i", at, eicar.string(), "::EICAR.COM"});
  const std::string original = test::ReadHostFile(image);
  rig.Load({Image(0x80, image)});
  DosFs& dos = rig.dos();

  ASSERT_EQ(dos.MakeDirectory("C:\\QUAR"), 0);
  std::string data(5000, 'q');
  {
    DosFile out;
    ASSERT_EQ(dos.Create("C:\\QUAR\\BIG.DAT", out), 0);
    size_t put = 0;
    ASSERT_EQ(out.Write(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), put),
              0);
    ASSERT_EQ(out.Truncate(1500), 0);
  }
  ASSERT_EQ(dos.Delete("C:\\EICAR.COM"), 0);
  rig.fm.reset();

  // fsck.fat checks the partition on its own, FAT32's free count included.
  const std::string disk = test::ReadHostFile(image);
  const fs::path partition = rig.dir.Write("part.img", disk.substr(2048 * 512));
  const auto fsck = RunTool("fsck.fat", {"-n", "-v", partition.string()});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
  EXPECT_EQ(fsck.out.find("Free cluster summary wrong"), std::string::npos) << fsck.out;
  const std::string listing = rig.Run("mdir", {"-/", "-i", at, "::"});
  EXPECT_NE(listing.find("BIG      DAT      1500"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("EICAR"), std::string::npos) << listing;

  std::FILE* said = std::tmpfile();
  ASSERT_EQ(RunUndoCommand({"restore", image.string() + ".qmxundo", "all"}, said, stderr), 0);
  std::fclose(said);
  EXPECT_EQ(test::ReadHostFile(image), original);
}

TEST(FatDriveTest, AReadOnlyImageRefusesEveryChange) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mattrib", "mdel");
  ImageRig rig;
  const fs::path image = MakeDiskette(rig);
  const std::string original = test::ReadHostFile(image);
  rig.Load({Image(0x00, image, true)});
  DosFs& dos = rig.dos();
  DosFile file;
  EXPECT_EQ(dos.Delete("A:\\GAME.COM"), doserr::WriteProtected);
  EXPECT_EQ(dos.Create("A:\\NEW.COM", file), doserr::WriteProtected);
  EXPECT_EQ(dos.MakeDirectory("A:\\QUAR"), doserr::WriteProtected);
  EXPECT_EQ(dos.Rename("A:\\GAME.COM", "A:\\OTHER.COM"), doserr::WriteProtected);
  int rc = -1;
  EXPECT_EQ(ReadAll(dos, "A:\\GAME.COM", rc), kEicar);
  rig.fm.reset();
  EXPECT_EQ(test::ReadHostFile(image), original);
  EXPECT_FALSE(fs::exists(image.string() + ".qmxundo"));
}

// ---- broken volumes, made byte by byte --------------------------------------

using test::DisketteMachine;
using test::MiniDiskette;

// Walks the whole drive through directory handles as the scanner does,
// reading every file; counts what it met. The step bound only guards the
// test itself: a volume that needed it has hung the walk.
struct WalkResult {
  int files = 0, readErrors = 0, directoryErrors = 0, steps = 0;
};

WalkResult WalkDrive(DosFs& dos, const std::string& root) {
  WalkResult r;
  std::vector<std::shared_ptr<DosDir>> pending;
  auto first = std::make_shared<DosDir>();
  if (dos.OpenDirectory(root, *first) != 0) {
    ++r.directoryErrors;
    return r;
  }
  pending.push_back(first);
  while (!pending.empty() && ++r.steps < 10000) {
    auto dir = pending.back();
    pending.pop_back();
    FindState find;
    int rc = dos.ListDirectory(*dir, dosattr::Directory | dosattr::Hidden | dosattr::System, find);
    for (; rc == 0; rc = dos.FindNext(find)) {
      const FindEntry& e = find.entry();
      if (e.attribute & dosattr::Directory) {
        auto child = std::make_shared<DosDir>();
        if (dos.OpenSubdirectory(*dir, e, *child) == 0)
          pending.push_back(child);
        else
          ++r.directoryErrors;
        continue;
      }
      ++r.files;
      DosFile file;
      if (dos.OpenAt(*dir, e, file) != 0) {
        ++r.readErrors;
        continue;
      }
      std::array<uint8_t, 4096> buffer{};
      size_t got = 0, total = 0;
      int read = 0;
      while ((read = file.Read(buffer, got)) == 0 && got > 0 && ++r.steps < 100000)
        total += got;
      if (read != 0 || total != e.size) ++r.readErrors;
    }
    // A listing cut short by a broken directory ends in its error.
    if (rc != doserr::NoMoreFiles) ++r.directoryErrors;
  }
  return r;
}

TEST(FatDriveTest, BrokenVolumesEndInErrorsNeverInAHang) {
  struct Case {
    const char* name;
    std::function<void(MiniDiskette&)> damage;
    int rootRc;  // what a search of the root gives
    int files, readErrors, directoryErrors;
  };
  // Every case starts from a sound diskette: A.COM (clusters 2-3), and a
  // directory SUB (cluster 4) holding B.COM (cluster 5).
  const Case cases[] = {
      {"sound", [](MiniDiskette&) {}, 0, 2, 0, 0},
      {"zero sectors a cluster", [](MiniDiskette& d) { d.bytes[13] = 0; }, doserr::GeneralFailure,
       0, 0, 1},
      {"no FAT", [](MiniDiskette& d) { layout::WriteLe16(std::span(d.bytes), 22, 0); },
       doserr::GeneralFailure, 0, 0, 1},
      {"a file's chain loops",
       [](MiniDiskette& d) {
         d.SetFat(3, 2);
         layout::WriteLe32(std::span(d.bytes), 19 * 512 + 28, 2000);  // four clusters long
       },
       0, 2, 1, 0},
      {"a long file's chain loops back into itself",
       [](MiniDiskette& d) {
         d.SetFat(3, 10);
         for (uint32_t c = 10; c < 200; ++c)
           d.SetFat(c, c + 1);
         d.SetFat(200, 120);
         layout::WriteLe32(std::span(d.bytes), 19 * 512 + 28, 300 * 512);
       },
       0, 2, 1, 0},
      {"a file's chain runs past the end", [](MiniDiskette& d) { d.SetFat(2, 0xF00); }, 0, 2, 1, 0},
      {"a file's chain runs into a free cluster", [](MiniDiskette& d) { d.SetFat(2, 0); }, 0, 2, 1,
       0},
      {"a directory's cluster is past the end",
       [](MiniDiskette& d) { layout::WriteLe16(std::span(d.bytes), 19 * 512 + 32 + 26, 4000); }, 0,
       1, 0, 1},
      // A directory whose first cluster is full (deleted entries after B.COM)
      // goes on into the next: the sound cluster is listed, then the break
      // is the listing's error.
      {"a directory's chain loops on itself",
       [](MiniDiskette& d) {
         d.FillDeleted(MiniDiskette::ClusterSector(4), 3);
         d.SetFat(4, 4);
       },
       0, 2, 0, 1},
      {"a directory's chain runs into a free cluster",
       [](MiniDiskette& d) {
         d.FillDeleted(MiniDiskette::ClusterSector(4), 3);
         d.SetFat(4, 0);
       },
       0, 2, 0, 1},
      {"a directory's end before a break in its chain", [](MiniDiskette& d) { d.SetFat(4, 4); }, 0,
       2, 0, 0},
      {"a directory names its parent as a subdirectory",
       [](MiniDiskette& d) {
         d.Entry(MiniDiskette::ClusterSector(4), 3, "LOOP       ", dosattr::Directory, 4, 0);
       },
       0, 2, 0, 1},
      // Files that share clusters: the first one read keeps them, the other
      // ends in an error where it reaches them.
      {"two files start at the same cluster",
       [](MiniDiskette& d) {
         layout::WriteLe16(std::span(d.bytes), MiniDiskette::ClusterSector(4) * 512 + 64 + 26, 2);
       },
       0, 2, 1, 0},
      {"a file's chain runs into another file's",
       [](MiniDiskette& d) {
         d.SetFat(5, 3);
         layout::WriteLe32(std::span(d.bytes), MiniDiskette::ClusterSector(4) * 512 + 64 + 28,
                           1000);
       },
       0, 2, 1, 0},
      {"a file starts inside a directory's chain",
       [](MiniDiskette& d) { layout::WriteLe16(std::span(d.bytes), 19 * 512 + 26, 4); }, 0, 1, 1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiniDiskette d;
    d.Entry(19, 0, "A       COM", dosattr::Archive, 2, 1000);
    d.SetFat(2, 3);
    d.SetFat(3, 0xFFF);
    d.Fill(2, 'a');
    d.Fill(3, 'b');
    d.Entry(19, 1, "SUB        ", dosattr::Directory, 4, 0);
    d.SetFat(4, 0xFFF);
    d.Entry(MiniDiskette::ClusterSector(4), 0, ".          ", dosattr::Directory, 4, 0);
    d.Entry(MiniDiskette::ClusterSector(4), 1, "..         ", dosattr::Directory, 0, 0);
    d.Entry(MiniDiskette::ClusterSector(4), 2, "B       COM", dosattr::Archive, 5, 100);
    d.SetFat(5, 0xFFF);
    c.damage(d);

    DisketteMachine m;
    ASSERT_TRUE(m.Mount(d)) << m.error;
    FindState find;
    EXPECT_EQ(m.dos().FindFirst("A:\\*.*", dosattr::Directory, find), c.rootRc);
    const WalkResult r = WalkDrive(m.dos(), "A:\\");
    EXPECT_LT(r.steps, 1000);
    EXPECT_EQ(r.files, c.files);
    EXPECT_EQ(r.readErrors, c.readErrors);
    EXPECT_EQ(r.directoryErrors, c.directoryErrors);
  }
}

TEST(FatDriveTest, ATruncatedImageGivesReadErrorsPastItsEnd) {
  MiniDiskette d;
  d.Entry(19, 0, "NEAR    COM", dosattr::Archive, 2, 512);
  d.Entry(19, 1, "FAR     COM", dosattr::Archive, 2000, 512);
  d.SetFat(2, 0xFFF);
  d.SetFat(2000, 0xFFF);
  d.Fill(2, 'n');
  d.bytes.resize(600 * 512);  // cluster 2000 lies past the end
  DisketteMachine m;
  ASSERT_TRUE(m.Mount(d, nullptr, ImageGeometry{80, 2, 18})) << m.error;
  int rc = -1;
  EXPECT_EQ(ReadAll(m.dos(), "A:\\NEAR.COM", rc), std::string(512, 'n'));
  EXPECT_EQ(rc, 0);
  ReadAll(m.dos(), "A:\\FAR.COM", rc);
  EXPECT_EQ(rc, doserr::ReadFault);
}

// Cross-linked files: the one read first keeps the shared clusters; the
// other gives its bytes up to them, then the error, and the volume says where.
TEST(FatDriveTest, CrossLinkedFilesTheFirstReadKeepsTheSharedClusters) {
  MiniDiskette d;
  d.Entry(19, 0, "A       COM", dosattr::Archive, 2, 1024);
  d.Entry(19, 1, "B       COM", dosattr::Archive, 5, 1024);
  d.SetFat(2, 3);
  d.SetFat(3, 0xFFF);
  d.SetFat(5, 3);
  d.Fill(2, 'a');
  d.Fill(3, 'b');
  d.Fill(5, 'c');
  DisketteMachine m;
  ASSERT_TRUE(m.Mount(d)) << m.error;
  DosFs& dos = m.dos();
  int rc = -1;
  EXPECT_EQ(ReadAll(dos, "A:\\A.COM", rc), std::string(512, 'a') + std::string(512, 'b'));
  EXPECT_EQ(rc, 0);
  DosFile file;
  ASSERT_EQ(dos.Open("A:\\B.COM", OpenMode::Read, file), 0);
  std::array<uint8_t, 1024> buffer{};
  size_t got = 0;
  EXPECT_EQ(file.Read(buffer, got), doserr::ReadFault);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(buffer[511], 'c');
  EXPECT_NE(dos.VolumeProblem("A:\\").find("cross at cluster 3"), std::string::npos);
  // Read again, A.COM is still whole: the clusters stay with it.
  EXPECT_EQ(ReadAll(dos, "A:\\A.COM", rc).size(), 1024u);
  EXPECT_EQ(rc, 0);
}

// A walk of a volume reads each of its sectors once: a directory is listed
// and then every entry in it is checked again before its file is opened, and
// none of that goes back to the disk. A write by anyone else (a sector
// editor) makes the volume read again what it kept.
TEST(FatDriveTest, AWalkReadsEverySectorOnceAndSeesOtherWritesAfterwards) {
  MiniDiskette d;
  d.Entry(19, 0, "A       COM", dosattr::Archive, 2, 1000);
  d.SetFat(2, 3);
  d.SetFat(3, 0xFFF);
  d.Entry(19, 1, "SUB        ", dosattr::Directory, 4, 0);
  d.SetFat(4, 0xFFF);
  d.Entry(MiniDiskette::ClusterSector(4), 0, ".          ", dosattr::Directory, 4, 0);
  d.Entry(MiniDiskette::ClusterSector(4), 1, "..         ", dosattr::Directory, 0, 0);
  for (int slot = 2; slot < 12; ++slot) {
    const std::string name =
        "B" + std::to_string(slot) + std::string(slot < 10 ? 6 : 5, ' ') + "COM";
    d.Entry(MiniDiskette::ClusterSector(4), slot, name.c_str(), dosattr::Archive, 3 + slot, 100);
    d.SetFat(3 + slot, 0xFFF);
  }
  test::RecordingDisks* recording = nullptr;
  DisketteMachine m;
  ASSERT_TRUE(m.Mount(d, [&](std::unique_ptr<BiosDisks> image) {
    auto wrapped = std::make_unique<test::RecordingDisks>(std::move(image));
    recording = wrapped.get();
    return wrapped;
  })) << m.error;
  test::RecordingDisks& disks = *recording;

  const WalkResult r = WalkDrive(m.dos(), "A:\\");
  EXPECT_EQ(r.files, 11);
  std::map<int, int> reads;  // by LBA
  for (size_t i = 0; i < disks.calls.size(); ++i) {
    const test::DiskCall& c = disks.calls[i];
    if (c.op != 'R') continue;
    for (int n = 0; n < disks.counts[i]; ++n)
      ++reads[(c.cylinder * 2 + c.head) * 18 + c.sector - 1 + n];
  }
  for (const auto& [lba, times] : reads)
    EXPECT_EQ(times, 1) << "sector " << lba;

  // The root directory changed behind the volume's back: the next listing sees it.
  std::array<uint8_t, 512> root{};
  ASSERT_EQ(disks.ReadSectors(0x00, 19, 1, root), 0);
  std::copy_n("Z", 1, root.begin());
  ASSERT_EQ(disks.WriteSectors(0x00, 19, 1, root), 0);
  EXPECT_EQ(Names(m.dos(), "A:\\*.COM", 0)[0], "Z.COM");
}

// A: is what the diskette in it makes it, asked afresh at each request: a
// diskette whose boot sector claims no FAT volume leaves an empty root that
// takes nothing, the next FAT diskette brings its own files, and what was
// opened on one diskette is never read from another.
TEST(FatDriveTest, ADriveIsWhatTheDisketteInItMakesIt) {
  MiniDiskette first;
  first.Entry(19, 0, "A       COM", dosattr::Archive, 2, 5);
  first.SetFat(2, 0xFFF);
  first.Fill(2, 'a');
  MiniDiskette third = first;
  third.Entry(19, 0, "B       COM", dosattr::Archive, 2, 5);
  third.Fill(2, 'b');
  ImageRig rig;
  auto image = [&](const char* name, const std::vector<uint8_t>& bytes) {
    return rig.dir.Write(name, std::string(bytes.begin(), bytes.end())).string();
  };
  DiskImageConfig stack = Image(0x00, image("first.img", first.bytes));
  stack.images.push_back(image("blank.img", std::vector<uint8_t>(first.bytes.size(), 0)));
  stack.images.push_back(image("third.img", third.bytes));
  rig.Load({stack});
  DosFs& dos = rig.dos();
  EXPECT_EQ(Names(dos, "A:\\*.*", 0), std::vector<std::string>{"A.COM"});
  DosDir firstRoot;
  ASSERT_EQ(dos.OpenDirectory("A:\\", firstRoot), 0);
  DosFile opened;
  ASSERT_EQ(dos.Open("A:\\A.COM", OpenMode::Read, opened), 0);
  std::array<uint8_t, 8> bytes{};
  size_t got = 0;

  ASSERT_TRUE((*rig.fm)->disks().InsertNextDiskette(0x00));
  FindState find;
  EXPECT_EQ(dos.FindFirst("A:\\*.*", 0x37, find), doserr::NoMoreFiles);
  EXPECT_TRUE(dos.Exists("A:\\"));
  EXPECT_FALSE(dos.Exists("A:\\A.COM"));
  EXPECT_EQ(dos.VolumeProblem("A:\\"), "");
  DosFile created;
  EXPECT_EQ(dos.Create("A:\\NEW.COM", created), doserr::AccessDenied);
  EXPECT_NE(dos.ListDirectory(firstRoot, 0x37, find), doserr::Ok);
  EXPECT_NE(opened.ReadAt(0, bytes, got), doserr::Ok);
  DosDir blankRoot;
  ASSERT_EQ(dos.OpenDirectory("A:\\", blankRoot), 0);

  ASSERT_TRUE((*rig.fm)->disks().InsertNextDiskette(0x00));
  EXPECT_EQ(Names(dos, "A:\\*.*", 0), std::vector<std::string>{"B.COM"});
  int rc = 0;
  EXPECT_EQ(ReadAll(dos, "A:\\B.COM", rc), "bbbbb");
  EXPECT_EQ(opened.ReadAt(0, bytes, got), doserr::InvalidHandle);
  EXPECT_EQ(dos.ListDirectory(firstRoot, 0x37, find), doserr::InvalidHandle);
  EXPECT_EQ(dos.ListDirectory(blankRoot, 0x37, find),
            doserr::NoMoreFiles);  // opened empty, stays empty
}

TEST(FatDriveTest, BootSectorsThatAreNotFatVolumes) {
  struct Case {
    const char* name;
    std::function<void(std::array<uint8_t, 512>&)> change;
    const char* why;  // part of the reason, "" when the sector is sound
  };
  const Case cases[] = {
      {"sound", [](auto&) {}, ""},
      {"256 bytes a sector", [](auto& s) { layout::WriteLe16(s, 11, 256); }, "bytes a sector"},
      {"3072 bytes a sector", [](auto& s) { layout::WriteLe16(s, 11, 3072); }, "bytes a sector"},
      {"three sectors a cluster", [](auto& s) { s[13] = 3; }, "sectors a cluster"},
      {"no reserved sector", [](auto& s) { layout::WriteLe16(s, 14, 0); }, "reserves no sector"},
      {"no FAT", [](auto& s) { s[16] = 0; }, "FATs"},
      {"no sectors", [](auto& s) { layout::WriteLe16(s, 19, 0); }, "no sectors"},
      {"FATs fill the volume", [](auto& s) { layout::WriteLe16(s, 22, 2000); },
       "fill the whole volume"},
      {"no root directory", [](auto& s) { layout::WriteLe16(s, 17, 0); }, "root directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiniDiskette d;
    std::array<uint8_t, 512> boot{};
    std::copy_n(d.bytes.begin(), 512, boot.begin());
    c.change(boot);
    FatLayout fat;
    std::string why;
    const bool ok = ParseFatBootSector(boot, 2880, fat, why);
    EXPECT_EQ(ok, std::string(c.why).empty()) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (ok) {
      EXPECT_EQ(fat.fatBits, 12);
      EXPECT_EQ(fat.firstRootSector, 19u);
      EXPECT_EQ(fat.firstDataSector, 33u);
      EXPECT_EQ(fat.clusterCount, 2847u);
    }
  }
}

// A volume of larger logical sectors is laid out in the disk's 512-byte
// sectors: the diskette's fields, with its sectors N times as large and N
// times fewer, and a root directory that fills part of its last sector.
TEST(FatDriveTest, LargerLogicalSectorsAreCountedInDiskSectors) {
  struct Case {
    uint16_t bytes;
    uint32_t firstRoot, rootSectors, firstData, perCluster, clusters;
  };
  const Case cases[] = {
      {1024, 38, 14, 52, 2, 1414},
      {2048, 76, 14, 92, 4, 697},
      {4096, 152, 14, 168, 8, 339},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    MiniDiskette d;
    std::array<uint8_t, 512> boot{};
    std::copy_n(d.bytes.begin(), 512, boot.begin());
    layout::WriteLe16(boot, 11, c.bytes);
    layout::WriteLe16(boot, 19, static_cast<uint16_t>(2880 / (c.bytes / 512)));
    FatLayout fat;
    std::string why;
    ASSERT_TRUE(ParseFatBootSector(boot, 2880, fat, why)) << why;
    EXPECT_EQ(fat.fatBits, 12);
    EXPECT_EQ(fat.totalSectors, 2880u);
    EXPECT_EQ(fat.fatSectors, 9u * (c.bytes / 512));
    EXPECT_EQ(fat.firstRootSector, c.firstRoot);
    EXPECT_EQ(fat.rootSectors, c.rootSectors);
    EXPECT_EQ(fat.firstDataSector, c.firstData);
    EXPECT_EQ(fat.sectorsPerCluster, c.perCluster);
    EXPECT_EQ(fat.clusterCount, c.clusters);
  }
}

TEST(FatDriveTest, ALoopingChainOfExtendedRecordsEnds) {
  // A primary FAT16, an extended partition at 100 with two logical drives,
  // a primary FAT32; the last record of the chain links to itself.
  std::map<uint64_t, std::array<uint8_t, 512>> disk;
  auto record = [&](uint64_t lba, std::initializer_list<layout::PartitionEntry> entries) {
    std::array<uint8_t, 512> s{};
    int i = 0;
    for (const layout::PartitionEntry& e : entries)
      layout::WritePartitionEntry(s, i++, e);
    s[510] = 0x55, s[511] = 0xAA;
    disk[lba] = s;
  };
  auto entry = [](uint8_t type, uint32_t start, uint32_t total) {
    layout::PartitionEntry e;
    e.type = type;
    e.rba = start;
    e.total = total;
    return e;
  };
  record(0, {entry(0x06, 10, 50), entry(0x05, 100, 1000), entry(0x0C, 2000, 500)});
  record(100, {entry(0x06, 10, 100), entry(0x05, 200, 300)});
  // The last record's link leads to itself again.
  record(300, {entry(0x0E, 10, 100), entry(0x05, 200, 1)});
  int reads = 0;
  const auto order = DosPartitionOrder([&](uint64_t lba, std::span<uint8_t, 512> sector) {
    ++reads;
    const auto at = disk.find(lba);
    if (at == disk.end()) return false;
    std::copy(at->second.begin(), at->second.end(), sector.begin());
    return true;
  });
  std::vector<uint64_t> starts;
  for (const DosPartition& p : order)
    starts.push_back(p.start);
  EXPECT_EQ(starts, (std::vector<uint64_t>{10, 110, 310, 2000}));
  EXPECT_LT(reads, 10);
}

}  // namespace
}  // namespace qmx::pc
