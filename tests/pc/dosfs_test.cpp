#include "pc/dosfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>

#include "pc/doserror.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

using test::TempDir;

class DosFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dos.Mount({'C', dir.path().string(), DriveKind::Fixed, -1}), 0);
    ASSERT_EQ(dos.Mount({'Z', "/", DriveKind::Fixed, -1}), 0);
    ASSERT_EQ(dos.SetCurrentDrive(2), 0);
  }
  TempDir dir;
  DosFs dos;
};

TEST_F(DosFsTest, FullPathExpandsRelativeToTheDrivesCurrentDirectory) {
  dir.MakeDir("Games/Doom");
  ASSERT_EQ(dos.ChangeDirectory("C:\\GAMES"), 0);
  EXPECT_EQ(dos.CurrentDirectory(2), "\\Games");  // the host's spelling is kept
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"DOOM", "C:\\Games\\Doom"},
      {"doom\\x.exe", "C:\\Games\\Doom\\x.exe"},
      {"..\\Games\\.\\DOOM", "C:\\Games\\Doom"},
      {"C:\\", "C:\\"},
      {"c:new.com", "C:\\Games\\new.com"},
      {"\\a\\b/c", "C:\\a\\b\\c"},
      {"C:/GAMES/", "C:\\Games"},
  };
  for (const Case& c : cases) {
    std::string full;
    EXPECT_EQ(dos.FullPath(c.in, full), 0) << c.in;
    EXPECT_EQ(full, c.out) << c.in;
  }
  std::string full;
  EXPECT_EQ(dos.FullPath("Q:\\X", full), doserr::InvalidDrive);
  EXPECT_EQ(dos.FullPath("C:\\..", full), doserr::PathNotFound);
}

TEST_F(DosFsTest, NamesResolveWithoutRegardToCaseButNeverAmbiguously) {
  dir.Write("Prog.EXE", "a");
  dir.Write("twice.com", "lower");
  dir.Write("TWICE.COM", "upper");
  DosFile f;
  EXPECT_EQ(dos.Open("C:\\PROG.EXE", OpenMode::Read, f), 0);
  // An exact spelling is that file.
  EXPECT_EQ(dos.Open("C:\\twice.com", OpenMode::Read, f), 0);
  uint8_t b[8];
  size_t n = 0;
  EXPECT_EQ(f.Read(b, n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "lower");
  // A spelling that matches both only without regard to case is refused.
  EXPECT_EQ(dos.Open("C:\\Twice.Com", OpenMode::Read, f), doserr::AmbiguousName);
  EXPECT_STRNE(doserr::Text(doserr::AmbiguousName), doserr::Text(doserr::FileNotFound));
  EXPECT_EQ(dos.Open("C:\\NONE.EXE", OpenMode::Read, f), doserr::FileNotFound);
  EXPECT_EQ(dos.Open("C:\\NODIR\\X.EXE", OpenMode::Read, f), doserr::PathNotFound);
}

TEST_F(DosFsTest, FindListsEntriesInNameOrderWithAttributesFromTheHost) {
  dir.Write("b.com", std::string(300, 'x'));
  dir.Write("A.EXE", "1");
  dir.Write(".hidden.com", "1");
  dir.MakeDir("sub");
  dir.MakeDir(".wine");
  std::filesystem::permissions(dir.path() / "b.com", std::filesystem::perms::owner_read);

  FindState find;
  std::vector<std::string> names;
  for (int rc = dos.FindFirst("C:\\*.*", 0x37, find); rc == 0; rc = dos.FindNext(find)) {
    names.push_back(find.entry().name);
    if (find.entry().name == "b.com") {
      EXPECT_EQ(find.entry().size, 300u);
      if (::geteuid() != 0) {
        EXPECT_TRUE(find.entry().attribute & dosattr::ReadOnly);
      }
    }
    if (find.entry().name == "sub") {
      EXPECT_EQ(find.entry().attribute & dosattr::Directory, dosattr::Directory);
    }
    if (find.entry().name[0] == '.') {
      EXPECT_TRUE(find.entry().attribute & dosattr::Hidden);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.com", ".wine", "A.EXE", "b.com", "sub"}));

  // Without the directory and hidden bits in the mask only plain files come back.
  names.clear();
  for (int rc = dos.FindFirst("C:\\*.*", 0x21, find); rc == 0; rc = dos.FindNext(find))
    names.push_back(find.entry().name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.EXE", "b.com"}));

  EXPECT_EQ(dos.FindFirst("C:\\*.BAT", 0x37, find), doserr::NoMoreFiles);
  EXPECT_EQ(dos.FindFirst("C:\\MISSING\\*.*", 0x37, find), doserr::PathNotFound);
}

TEST_F(DosFsTest, SubdirectoriesListDotEntriesFirstAndTheRootDoesNot) {
  dir.Write("sub/x.com", "12345678901234567");
  FindState find;
  std::vector<std::string> names;
  for (int rc = dos.FindFirst("C:\\SUB\\*.*", 0x37, find); rc == 0; rc = dos.FindNext(find))
    names.push_back(find.entry().name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "x.com"}));
}

TEST_F(DosFsTest, LinksToDirectoriesAndSpecialFilesAreNotListed) {
  dir.Write("real/file.com", "1");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "loop");
  std::filesystem::create_symlink(dir.path() / "real/file.com", dir.path() / "link.com");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.com");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.com").c_str(), 0644), 0);

  FindState find;
  std::vector<std::string> names;
  for (int rc = dos.FindFirst("C:\\*.*", 0x37, find); rc == 0; rc = dos.FindNext(find))
    names.push_back(find.entry().name);
  EXPECT_EQ(names, (std::vector<std::string>{"link.com", "real"}));

  // Named directly, a FIFO or a device is refused without being opened (no hang).
  DosFile f;
  EXPECT_EQ(dos.Open("C:\\PIPE.COM", OpenMode::Read, f), doserr::AccessDenied);
  EXPECT_EQ(dos.Open("Z:\\dev\\zero", OpenMode::Read, f), doserr::AccessDenied);
  EXPECT_EQ(dos.Open("C:\\REAL", OpenMode::Read, f), doserr::AccessDenied);
}

TEST_F(DosFsTest, PseudoFileSystemsAreNotListedFromTheHostRoot) {
  FindState find;
  std::vector<std::string> names;
  for (int rc = dos.FindFirst("Z:\\*.*", 0x37, find); rc == 0; rc = dos.FindNext(find))
    names.push_back(find.entry().name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "proc"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "sys"), 0);
  EXPECT_EQ(
      std::count(names.begin(), names.end(), "tmp") + std::count(names.begin(), names.end(), "usr"),
      2);
}

TEST_F(DosFsTest, FileOperationsReportDosErrors) {
  DosFile f;
  ASSERT_EQ(dos.Create("C:\\NEW.TXT", f), 0);
  size_t n = 0;
  const uint8_t data[] = {'h', 'i'};
  ASSERT_EQ(f.Write(data, n), 0);
  EXPECT_EQ(n, 2u);
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "NEW.TXT"));
  EXPECT_EQ(dos.CreateNew("c:\\new.txt", f), doserr::FileExists);
  EXPECT_EQ(dos.Rename("C:\\NEW.TXT", "C:\\OLD.TXT"), 0);
  dir.Write("OTHER.TXT", "x");
  EXPECT_EQ(dos.Rename("C:\\OLD.TXT", "C:\\OTHER.TXT"), doserr::AccessDenied);  // never over a file
  EXPECT_EQ(dos.RenameReplacing("C:\\OLD.TXT", "C:\\OTHER.TXT"), 0);
  EXPECT_EQ(test::ReadHostFile(dir.path() / "OTHER.TXT"), "hi");

  EXPECT_EQ(dos.SetAttributes("C:\\OTHER.TXT", dosattr::ReadOnly), 0);
  EXPECT_FALSE((std::filesystem::status(dir.path() / "OTHER.TXT").permissions() &
                std::filesystem::perms::owner_write) != std::filesystem::perms::none);
  EXPECT_EQ(dos.SetAttributes("C:\\OTHER.TXT", 0), 0);
  EXPECT_EQ(dos.MakeDirectory("C:\\NEWDIR"), 0);
  EXPECT_EQ(dos.MakeDirectory("C:\\newdir"), doserr::AccessDenied);
  EXPECT_EQ(dos.MakeDirectory("C:\\A\\B"), doserr::PathNotFound);
  EXPECT_EQ(dos.Delete("C:\\NEWDIR"), doserr::AccessDenied);
  EXPECT_EQ(dos.Delete("C:\\OTHER.TXT"), 0);
  EXPECT_EQ(dos.Delete("C:\\OTHER.TXT"), doserr::FileNotFound);
}

// Directory handles: a listing, then opens, deletes and subdirectories of
// what was listed, whatever happened to the names in between.
TEST_F(DosFsTest, HandlesActOnlyOnWhatWasListed) {
  dir.Write("T/A.COM", "a");
  dir.Write("T/B.COM", "b");
  dir.Write("T/back\\slash.com", "c");
  dir.Write("T/SUB/X.COM", "x");
  dir.Write("OUT/X.COM", "outside");
  DosDir t;
  ASSERT_EQ(dos.OpenDirectory("C:\\T", t), 0);
  FindState find;
  std::vector<FindEntry> entries;
  for (int rc = dos.ListDirectory(t, 0x37, find); rc == 0; rc = dos.FindNext(find))
    entries.push_back(find.entry());
  std::vector<std::string> names;
  for (const FindEntry& e : entries)
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.COM", "B.COM", "SUB",
                                             "back\\slash.com"}));  // no "." or ".."

  DosFile f;
  ASSERT_EQ(dos.OpenAt(t, entries[3], f), 0);  // a name with a backslash needs no path
  // A name that stands for another file now is refused for reading and deleting.
  std::filesystem::rename(dir.path() / "T/A.COM", dir.path() / "T/A.OLD");
  dir.Write("T/A.COM", "another");
  EXPECT_EQ(dos.OpenAt(t, entries[0], f), doserr::AccessDenied);
  EXPECT_EQ(dos.DeleteAt(t, entries[0]), doserr::AccessDenied);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "T/A.COM"));
  EXPECT_EQ(dos.DeleteAt(t, entries[1]), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "T/B.COM"));

  // A subdirectory swapped for a link, or for another directory, is not entered.
  std::filesystem::rename(dir.path() / "T/SUB", dir.path() / "T/SUB.REAL");
  std::filesystem::create_directory_symlink(dir.path() / "OUT", dir.path() / "T/SUB");
  DosDir sub;
  EXPECT_EQ(dos.OpenSubdirectory(t, entries[2], sub), doserr::PathNotFound);
  std::filesystem::remove(dir.path() / "T/SUB");
  dir.MakeDir("T/SUB");
  EXPECT_EQ(dos.OpenSubdirectory(t, entries[2], sub), doserr::PathNotFound);
  // The directory handle itself moves with its directory.
  DosDir real;
  std::filesystem::rename(dir.path() / "T/SUB.REAL", dir.path() / "T/SUB.MOVED");
  ASSERT_EQ(dos.OpenDirectory("C:\\T\\SUB.MOVED", real), 0);
  std::filesystem::rename(dir.path() / "T/SUB.MOVED", dir.path() / "MOVED");
  FindEntry x;
  ASSERT_EQ(dos.StatAt(real, "X.COM", x), 0);
  EXPECT_EQ(dos.DeleteAt(real, x), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "MOVED/X.COM"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "OUT/X.COM"));
}

// A host directory's entries are looked at as the search reaches them: the
// listing outlives the handle it was made from, a name gone by then is passed
// over, and a file that changed is given as it is then.
TEST_F(DosFsTest, AListingLooksAtEachEntryWhenItIsReached) {
  dir.Write("T/A.COM", "a");
  dir.Write("T/B.COM", "b");
  dir.Write("T/C.COM", "c");
  dir.Write("T/D.COM", "d");
  FindState find;
  {
    DosDir t;
    ASSERT_EQ(dos.OpenDirectory("C:\\T", t), 0);
    ASSERT_EQ(dos.ListDirectory(t, 0x37, find), 0);
  }
  EXPECT_EQ(find.entry().name, "A.COM");
  std::filesystem::remove(dir.path() / "T/B.COM");
  dir.Write("T/C.COM", "longer now");
  std::vector<std::pair<std::string, uint32_t>> rest;
  int rc = 0;
  while ((rc = dos.FindNext(find)) == 0)
    rest.emplace_back(find.entry().name, find.entry().size);
  EXPECT_EQ(rc, doserr::NoMoreFiles);
  EXPECT_EQ(rest, (std::vector<std::pair<std::string, uint32_t>>{{"C.COM", 10}, {"D.COM", 1}}));
}

// What may stand in a listed file's place by the time it is opened: a named
// pipe (which must not hold the open up), a link (to the file itself or
// elsewhere), another file. Only the listed file is opened, and a listed
// link only while it still leads there.
TEST_F(DosFsTest, OpeningAListedFileRefusesWhatWasPutInItsPlace) {
  dir.Write("T/PIPE.COM", "p");
  dir.Write("T/LINKED.COM", "l");
  dir.Write("T/TARGET.COM", "target");
  dir.Write("T/OTHER.COM", "other");
  std::filesystem::create_symlink(dir.path() / "T/TARGET.COM", dir.path() / "T/VIA.COM");
  DosDir t;
  ASSERT_EQ(dos.OpenDirectory("C:\\T", t), 0);
  FindEntry pipe, linked, via;
  ASSERT_EQ(dos.StatAt(t, "PIPE.COM", pipe), 0);
  ASSERT_EQ(dos.StatAt(t, "LINKED.COM", linked), 0);
  ASSERT_EQ(dos.StatAt(t, "VIA.COM", via), 0);
  ASSERT_TRUE(via.link);

  std::filesystem::remove(dir.path() / "T/PIPE.COM");
  ASSERT_EQ(::mkfifo((dir.path() / "T/PIPE.COM").c_str(), 0644), 0);
  std::filesystem::rename(dir.path() / "T/LINKED.COM", dir.path() / "T/LINKED.OLD");
  std::filesystem::create_symlink(dir.path() / "T/LINKED.OLD", dir.path() / "T/LINKED.COM");
  DosFile f;
  EXPECT_EQ(dos.OpenAt(t, pipe, f),
            doserr::AccessDenied);  // returns at once: no writer is waited for
  EXPECT_EQ(dos.OpenAt(t, linked, f),
            doserr::AccessDenied);  // not through a link, even to the same file
  EXPECT_FALSE(f.IsOpen());

  // The listed link reads its file; pointed elsewhere, it is refused.
  ASSERT_EQ(dos.OpenAt(t, via, f), 0);
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  ASSERT_EQ(f.ReadAt(0, bytes, got), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + got), "target");
  f.Close();
  std::filesystem::remove(dir.path() / "T/VIA.COM");
  std::filesystem::create_symlink(dir.path() / "T/OTHER.COM", dir.path() / "T/VIA.COM");
  EXPECT_EQ(dos.OpenAt(t, via, f), doserr::AccessDenied);
}

// Reads by offset leave the file position alone and stop at the end; the
// length and date the open saw are kept with the handle, and asked of the
// host again once the file was written.
TEST_F(DosFsTest, ReadsByOffsetAndTheStateTheOpenSaw) {
  dir.Write("DATA.BIN", "0123456789");
  const std::filesystem::path host = dir.path() / "DATA.BIN";
  const struct timespec times[2] = {{0, UTIME_OMIT}, {700000000, 0}};  // March 1992
  ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  DosDir c;
  FindEntry entry;
  ASSERT_EQ(dos.OpenDirectory("C:\\", c), 0);
  ASSERT_EQ(dos.StatAt(c, "DATA.BIN", entry), 0);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "through the directory" : "by path");
    DosFile f;
    ASSERT_EQ(way == 0 ? dos.OpenAt(c, entry, f) : dos.Open("C:\\DATA.BIN", OpenMode::Read, f), 0);
    std::array<uint8_t, 4> four{};
    size_t got = 0;
    ASSERT_EQ(f.ReadAt(6, four, got), 0);
    EXPECT_EQ(std::string(four.begin(), four.begin() + got), "6789");
    ASSERT_EQ(f.ReadAt(8, four, got), 0);
    EXPECT_EQ(std::string(four.begin(), four.begin() + got), "89");
    ASSERT_EQ(f.ReadAt(10, four, got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(f.ReadAt(1000, four, got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(f.Read(four, got), 0);  // the position never moved
    EXPECT_EQ(std::string(four.begin(), four.begin() + got), "0123");
    uint32_t length = 0;
    uint16_t date = 0;
    ASSERT_EQ(f.OpenedState(length, date), 0);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(date, entry.date);
    EXPECT_EQ(date >> 9, 1992 - 1980);
  }
  DosFile w;
  ASSERT_EQ(dos.Open("C:\\DATA.BIN", OpenMode::ReadWrite, w), 0);
  ASSERT_EQ(w.Seek(0, SeekFrom::End), 0);
  size_t put = 0;
  ASSERT_EQ(w.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("ab"), 2), put), 0);
  uint32_t length = 0;
  uint16_t date = 0;
  ASSERT_EQ(w.OpenedState(length, date), 0);
  EXPECT_EQ(length, 12u);
}

TEST_F(DosFsTest, FilesWrittenInADirectoryAreNeverLinksFifosOrDevices) {
  const auto victim = dir.Write("victim.txt", "precious");
  std::filesystem::create_symlink(victim, dir.path() / "LINK.LOG");
  ASSERT_EQ(::mkfifo((dir.path() / "FIFO.LOG").c_str(), 0644), 0);
  DosDir c;
  ASSERT_EQ(dos.OpenDirectory("C:\\", c), 0);
  DosFile f;
  bool created = false;
  EXPECT_EQ(dos.OpenOrCreateAt(c, "LINK.LOG", f, created), doserr::AccessDenied);
  EXPECT_EQ(dos.OpenOrCreateAt(c, "FIFO.LOG", f, created), doserr::AccessDenied);
  EXPECT_EQ(test::ReadHostFile(victim), "precious");
  ASSERT_EQ(dos.OpenOrCreateAt(c, "NEW.LOG", f, created), 0);
  EXPECT_TRUE(created);
  ASSERT_EQ(dos.OpenOrCreateAt(c, "NEW.LOG", f, created), 0);
  EXPECT_FALSE(created);
  std::string spelled;
  EXPECT_EQ(dos.SpellingAt(c, "new.log", spelled), 0);
  EXPECT_EQ(spelled, "NEW.LOG");

  std::string temporary;
  ASSERT_EQ(dos.CreateTemporaryAt(c, f, temporary), 0);
  EXPECT_EQ(dos.RenameAt(c, temporary, "LINK.LOG"), 0);  // the link is replaced, not followed
  EXPECT_EQ(test::ReadHostFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "LINK.LOG"));
  EXPECT_EQ(dos.RemoveAt(c, "LINK.LOG"), 0);
}

// A drive that is not ready fails every request by path, one that is
// write-protected every request that writes; the program's handler is asked
// each time and may retry. Other drives are not concerned.
TEST_F(DosFsTest, DriveFaultsMeetRequestsByPath) {
  dir.Write("F.BIN", "x");
  CriticalErrors critical;
  std::vector<CriticalError> asked;
  int retries = 0;
  critical.handler = [&](const CriticalError& e) {
    asked.push_back(e);
    return retries-- > 0 ? CriticalAnswer::Retry : CriticalAnswer::Fail;
  };
  dos.SetCriticalErrors(&critical);
  DosFile f;
  FindState find;
  uint8_t attributes = 0;
  std::string temporary;
  struct Request {
    const char* name;
    bool write;
    std::function<int()> run;
  };
  const std::vector<Request> requests = {
      {"find", false, [&] { return dos.FindFirst("*.*", 0x37, find); }},
      {"chdir", false, [&] { return dos.ChangeDirectory("C:\\"); }},
      {"attributes", false, [&] { return dos.GetAttributes("F.BIN", attributes); }},
      {"open to read", false, [&] { return dos.Open("C:\\F.BIN", OpenMode::Read, f); }},
      {"open to write", true, [&] { return dos.Open("C:\\F.BIN", OpenMode::ReadWrite, f); }},
      {"create", true, [&] { return dos.Create("C:\\N.BIN", f); }},
      {"temporary", true, [&] { return dos.CreateTemporary("C:\\", f, temporary); }},
      {"delete", true, [&] { return dos.Delete("C:\\N.BIN"); }},
  };
  for (const DriveFaultKind kind : {DriveFaultKind::NotReady, DriveFaultKind::WriteProtected}) {
    for (const Request& r : requests) {
      SCOPED_TRACE(r.name);
      const bool meets = kind == DriveFaultKind::NotReady || r.write;
      const int dosError =
          kind == DriveFaultKind::NotReady ? kDosErrorNotReady : kDosErrorWriteProtected;
      critical.faults = {{'C', kind, -1}};
      asked.clear();
      retries = 1;  // one retry, and the drive is still faulty
      const int result = r.run();
      if (!meets) {
        EXPECT_NE(result, dosError);
        EXPECT_TRUE(asked.empty());
        continue;
      }
      EXPECT_EQ(result, dosError);
      ASSERT_EQ(asked.size(), 2u);
      EXPECT_EQ(asked[0].code, kind == DriveFaultKind::NotReady ? 2 : 0);
      EXPECT_EQ(asked[0].ax & 0xFF, 2);  // drive C:
      EXPECT_EQ((asked[0].ax & 0x0100) != 0, r.write);
      // A fault on another drive, or one that went away, changes nothing.
      critical.faults = {{'A', kind, -1}};
      asked.clear();
      EXPECT_NE(r.run(), dosError);
      EXPECT_TRUE(asked.empty());
    }
  }
  // Without the setting no drive fails.
  dos.SetCriticalErrors(nullptr);
  critical.faults = {{'C', DriveFaultKind::NotReady, -1}};
  EXPECT_EQ(dos.Open("C:\\F.BIN", OpenMode::Read, f), 0);
  EXPECT_TRUE(asked.empty());
}

TEST(DosErrorTest, HostErrorsMapToDosNumbers) {
  struct Case {
    int err;
    int dos;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},  {EACCES, 5},  {EPERM, 5}, {EBADF, 6},
               {ENOMEM, 8}, {EROFS, 19},  {ENOSPC, 39}, {EEXIST, 80}, {EIO, 30}};
  for (const Case& c : cases)
    EXPECT_EQ(doserr::FromErrno(c.err), c.dos) << c.err;
  EXPECT_STREQ(doserr::Text(5), "Permission denied");
  EXPECT_STREQ(doserr::Text(2), "No such file or directory");
}

TEST_F(DosFsTest, HostPathsMapToTheMountWithTheLongestPrefix) {
  dir.MakeDir("games");
  std::string dos_path;
  ASSERT_TRUE(dos.HostToDos((dir.path() / "games").string(), dos_path));
  EXPECT_EQ(dos_path, "C:\\games");
  ASSERT_TRUE(dos.HostToDos(dir.path().string(), dos_path));
  EXPECT_EQ(dos_path, "C:\\");
  ASSERT_TRUE(dos.HostToDos("/usr/bin", dos_path));
  EXPECT_EQ(dos_path, "Z:\\usr\\bin");
  // A sibling whose name only starts like the mount is not inside it.
  ASSERT_TRUE(dos.HostToDos(dir.path().string() + "x/y", dos_path));
  EXPECT_EQ(dos_path[0], 'Z');
}

TEST(PackDosDateTest, HostTimesPackIntoDosFieldsAndClampToItsYears) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(PackDosDate(0), (0 << 9) | (1 << 5) | 1);            // 1970: before DOS time
  EXPECT_EQ(PackDosDate(684720000), (11 << 9) | (9 << 5) | 13);  // 1991-09-13
  EXPECT_EQ(PackDosTime(684720000 + 3600 * 21 + 60 * 5 + 7), (21 << 11) | (5 << 5) | 3);
  EXPECT_EQ(PackDosDate(4102444800 * 2), (127 << 9) | (12 << 5) | 31);  // past 2107
}

TEST(WildcardTest, DosPatterns) {
  EXPECT_TRUE(WildcardMatch("*.*", "NOEXT"));
  EXPECT_TRUE(WildcardMatch("*.COM", "prog.com"));
  EXPECT_FALSE(WildcardMatch("*.COM", "prog.exe"));
  EXPECT_TRUE(WildcardMatch("A?C.*", "abc.txt"));
  EXPECT_FALSE(WildcardMatch("A?C", "ac"));
}

}  // namespace
}  // namespace qmx::pc
