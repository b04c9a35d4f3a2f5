// Disk images as drive letters: the letters the images get, and the drives
// that stand only for a BIOS disk (no host directory behind them), whose root
// is empty and takes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "pc/doserror.h"
#include "pc/machine.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

// Builds the settings of one disk image on the given BIOS drive number; the cases below use 0x00
// and 0x01 for the diskettes and 0x80 for the hard disk, and ApplyConfig must still succeed
// although the image path cannot be opened.
DiskImageConfig Disk(uint8_t drive) {
  DiskImageConfig d;
  d.drive = drive;
  d.images = {"/nonexistent/image.img"};  // letters are given from the settings alone
  return d;
}

// One mount as the test checks it: withFiles is compared with a non-empty hostRoot, and biosDisk
// is the BIOS drive number behind the letter, -1 where the settings name none.
struct Expected {
  char letter;
  bool withFiles;  // mounted on a host directory
  DriveKind kind;
  int biosDisk;
};

TEST(DiskLettersTest, ImagesGetTheLettersDosWouldGiveThem) {
  test::TempDir dir;
  const std::string files = dir.MakeDir("files").string();
  struct Case {
    const char* name;
    std::vector<DriveMount> drives;
    std::vector<uint8_t> disks;
    // Z: is left out because the machine has it in every case and the loop that collects the
    // mounts skips it.
    std::vector<Expected> mounts;  // every mount but Z:
  };
  // Example, the fourth case: a directory C: with biosDisk -1 plus a hard disk 0x80 must give one
  // mount, C: on the files directory with biosDisk 0x80, and no further letter for the disk.
  const Case cases[] = {
      {"diskettes A: and B:, hard disk C:",
       {},
       {0x00, 0x01, 0x80},
       {{'A', false, DriveKind::Removable, 0x00},
        {'B', false, DriveKind::Removable, 0x01},
        {'C', false, DriveKind::Fixed, 0x80}}},
      {"a second diskette alone is B:", {}, {0x01}, {{'B', false, DriveKind::Removable, 0x01}}},
      {"a drive that names the disk already: no further letter",
       {{'D', files, DriveKind::Fixed, 0x80}},
       {0x80},
       {{'D', true, DriveKind::Fixed, 0x80}}},
      {"a directory C: without a disk takes the hard disk",
       {{'C', files, DriveKind::Fixed, -1}},
       {0x80},
       {{'C', true, DriveKind::Fixed, 0x80}}},
      {"a directory A: takes the diskette and becomes removable",
       {{'A', files, DriveKind::Fixed, -1}},
       {0x00},
       {{'A', true, DriveKind::Removable, 0x00}}},
      {"a letter that names another disk is left alone",
       {{'C', files, DriveKind::Fixed, 0x00}},
       {0x00, 0x80},
       {{'C', true, DriveKind::Fixed, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, so mounts made by one case never show in the next.
    test::FakeMachine fm(dir.path());
    MachineConfig config;
    config.drives = c.drives;
    for (uint8_t d : c.disks)
      config.disks.push_back(Disk(d));
    std::string error;
    ASSERT_TRUE(fm->ApplyConfig(config, error)) << error;
    // Collecting every mount but Z: lets the size check below catch a letter the case did not
    // expect, which the per-letter lookups alone would miss.
    std::vector<Expected> got;
    for (const DriveMount& m : fm->dos().Mounts()) {
      if (m.letter != 'Z') got.push_back({m.letter, !m.hostRoot.empty(), m.kind, m.biosDisk});
    }
    ASSERT_EQ(got.size(), c.mounts.size());
    for (const Expected& e : c.mounts) {
      SCOPED_TRACE(e.letter);
      // Drive numbers count from 0 for A:, so 'C' gives 2.
      const DriveMount* m = fm->dos().MountOf(e.letter - 'A');
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(!m->hostRoot.empty(), e.withFiles);
      if (e.withFiles) {
        EXPECT_EQ(m->hostRoot, files);
      }
      EXPECT_EQ(m->kind, e.kind);
      EXPECT_EQ(m->biosDisk, e.biosDisk);
      // The removable answer follows the mount's final kind: a directory A: configured as Fixed
      // that took diskette 0x00 must answer Removable.
      EXPECT_EQ(fm->dos().IoctlIsRemovable(e.letter - 'A'), e.kind == DriveKind::Removable
                                                                ? RemovableAnswer::Removable
                                                                : RemovableAnswer::Fixed);
    }
  }
}

// Names in the host's root directory, taken before and after each operation to see whether
// anything was created there through the fileless drive.
std::set<std::string> HostRootNames() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/"))
    names.insert(e.path().filename().string());
  return names;
}

// A machine with A: as a diskette without files and C: on a temporary directory.
struct FilelessRig {
  // A: gets an empty host root and BIOS disk 0, which makes it fileless; KEEP.TXT sits in the
  // temporary directory as the source for the rename cases.
  FilelessRig() : fm(dir.path()) {
    EXPECT_EQ(fm->dos().Mount({'A', "", DriveKind::Removable, 0}), 0);
    dir.Write("KEEP.TXT", "kept");
  }
  // dir is declared before fm so it is built first; fm's initializer reads dir.path() and relies
  // on this order.
  test::TempDir dir;
  test::FakeMachine fm;
};

TEST(FilelessDriveTest, NothingIsCreatedThroughIt) {
  // The process id makes the name unlikely to exist in the host root already, where the
  // before-and-after comparison would then miss a stray creation.
  const std::string name = "QMXFL" + std::to_string(::getpid());
  const std::string p = "A:\\" + name;
  struct Case {
    const char* what;
    std::function<int(DosFs&)> op;
  };
  // clang-format off
  const Case cases[] = {
      {"create", [&](DosFs& d) { DosFile f; return d.Create(p, f); }},
      {"create new", [&](DosFs& d) { DosFile f; return d.CreateNew(p, f); }},
      {"create relative to the current directory", [&](DosFs& d) { DosFile f; return d.Create("A:" + name, f); }},
      {"create the root itself", [&](DosFs& d) { DosFile f; return d.Create("A:\\", f); }},
      {"create in a subdirectory", [&](DosFs& d) { DosFile f; return d.Create("A:\\tmp\\" + name, f); }},
      {"create above the root", [&](DosFs& d) { DosFile f; return d.Create("A:\\..\\" + name, f); }},
      {"make directory", [&](DosFs& d) { return d.MakeDirectory(p); }},
      {"make directory in a subdirectory", [&](DosFs& d) { return d.MakeDirectory("A:\\tmp\\" + name); }},
      {"temporary file", [&](DosFs& d) { DosFile f; std::string path; return d.CreateTemporary("A:\\", f, path); }},
      {"temporary file, relative", [&](DosFs& d) { DosFile f; std::string path; return d.CreateTemporary("A:", f, path); }},
      {"rename into it", [&](DosFs& d) { return d.Rename("C:\\KEEP.TXT", p); }},
      {"rename replacing into it", [&](DosFs& d) { return d.RenameReplacing("C:\\KEEP.TXT", p); }},
  };
  // clang-format on
  const std::set<std::string> before = HostRootNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig per case, so a rename that did move KEEP.TXT cannot hide behind an earlier case.
    FilelessRig rig;
    // Any DOS error passes; only success fails the case.
    EXPECT_NE(c.op(rig.fm->dos()), doserr::Ok);
    // The source must still hold "kept", so the rename cases neither moved nor emptied it.
    EXPECT_EQ(test::ReadHostFile(rig.dir.path() / "KEEP.TXT"), "kept");
    const std::set<std::string> after = HostRootNames();
    EXPECT_EQ(after, before);
    // Never leave anything behind in the host root.
    for (const std::string& n : after) {
      if (!before.count(n)) std::filesystem::remove_all(std::filesystem::path("/") / n);
    }
  }
}

TEST(FilelessDriveTest, ItsRootIsThereAndEmpty) {
  FilelessRig rig;
  DosFs& dos = rig.fm->dos();
  FindState state;
  // Even asking for directories, hidden and system entries, the root lists nothing, yet it exists
  // and can be made current.
  EXPECT_EQ(dos.FindFirst("A:\\*.*", dosattr::Directory | dosattr::Hidden | dosattr::System, state),
            doserr::NoMoreFiles);
  EXPECT_TRUE(dos.Exists("A:\\"));
  EXPECT_EQ(dos.ChangeDirectory("A:\\"), doserr::Ok);
  // The host root's names are not the drive's.
  for (const char* path : {"A:\\etc", "A:\\etc\\passwd", "A:\\tmp", "A:ETC"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(dos.Exists(path));
    DosFile file;
    EXPECT_NE(dos.Open(path, OpenMode::Read, file), doserr::Ok);
    uint8_t attributes = 0;
    EXPECT_NE(dos.GetAttributes(path, attributes), doserr::Ok);
    EXPECT_NE(dos.Delete(path), doserr::Ok);
  }
  EXPECT_NE(dos.ChangeDirectory("A:\\tmp"), doserr::Ok);
  // Drive 0 is A:; the refused change to A:\tmp leaves its current directory at the root.
  EXPECT_EQ(dos.CurrentDirectory(0), "\\");
  EXPECT_NE(dos.FindFirst("A:\\etc\\*.*", dosattr::Directory, state), doserr::Ok);
  DosFile file;
  // The root itself cannot be opened as a file.
  EXPECT_NE(dos.Open("A:\\", OpenMode::Read, file), doserr::Ok);
  // Host paths are never taken to lie on it.
  std::string path;
  ASSERT_TRUE(dos.HostToDos("/etc", path));
  // A host path is given on Z:, keeping its name, rather than on A: with its empty host root.
  EXPECT_EQ(path, "Z:\\etc");
}

}  // namespace
}  // namespace qmx::pc
