// The file scanner on files whose size changed between the directory listing
// and the read: the windows follow the file as it is when read.
#include "scanner/engine/filescan.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "pc/doserror.h"
#include "support/fakes.h"
#include "support/programs.h"

namespace qmx::scan {
namespace {

TEST(FileScanTest, WindowsFollowAFileThatGrewOrShrankSinceItWasListed) {
  test::TempDir dir;
  test::FakeMachine pc(dir.path());
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  db.Init();
  struct Case {
    uint32_t listed;   // the size the directory listing gave
    size_t actual;     // the size when it is read
    size_t signatureAt;
    int verdict;
  } cases[] = {
      {100, 6000, 5000, kVerdictInfected},     // grew: the rest behind the head is read, not 2^64 bytes
      {4000, 6000, 5000, kVerdictInfected},
      {20000, 6000, 5000, kVerdictInfected},   // shrank: the last 4096 bytes there are
      {20000, 5000, 200, kVerdictInfected},
      {5000, 3000, 100, kVerdictInfected},     // shrank below the head window
  };
  std::vector<uint8_t> buffer(kScanBufferSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listed << " " << c.actual);
    std::string file(c.actual, '\0');
    file.replace(c.signatureAt, test::kEicarRecord.size(), test::kEicarRecord);
    dir.Write("FILE.DAT", file);
    FileScanContext context{pc->dos(), db, false, false, buffer};
    EXPECT_EQ(ScanFile(context, "C:\\FILE.DAT", c.listed).verdict, c.verdict);
  }
}

// What one scan gives back: the verdict, the name, and the DOS error of a
// file that could not be opened; nothing is counted or said.
TEST(FileScanTest, TheResultCarriesVerdictNameAndOpenError) {
  test::TempDir dir;
  test::FakeMachine pc(dir.path());
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  db.Init();
  std::vector<uint8_t> buffer(kScanBufferSize);
  std::string late(9000, '\0');
  late.replace(4500, test::kEicarRecord.size(), test::kEicarRecord);  // between the head and the tail windows
  dir.Write("LATE.DAT", late);
  dir.Write("EICAR.COM", test::kEicarFile);
  dir.Write("HELLO.COM", test::kHelloProgram);
  struct Case {
    const char* path;
    bool fullScan;
    int verdict;
    std::string name;
    int error;
  } cases[] = {
      {"C:\\EICAR.COM", false, kVerdictInfected, "EICAR-Test  ", 0},
      {"C:\\HELLO.COM", false, kVerdictClean, "", 0},
      {"C:\\LATE.DAT", false, kVerdictClean, "", 0},
      {"C:\\LATE.DAT", true, kVerdictInfected, "EICAR-Test  ", 0},
      {"C:\\GONE.COM", false, kVerdictUnreadable, "", pc::doserr::FileNotFound},
      {"C:\\GONE.COM", true, kVerdictUnreadable, "", pc::doserr::FileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileScanContext context{pc->dos(), db, c.fullScan, false, buffer};
    const FileScanResult result = ScanFile(context, c.path, 9000);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.name, c.name);
    EXPECT_EQ(result.error, c.error);
  }
  EXPECT_TRUE(pc.console->text.empty());
}

// A file that opens but cannot be read is unreadable with the read's error,
// never clean: here the opener hands over a descriptor open for writing only,
// so every read fails, in the head scan and in the full one.
TEST(FileScanTest, AReadThatFailsMakesTheFileUnreadableNotClean) {
  test::TempDir dir;
  test::FakeMachine pc(dir.path());
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  db.Init();
  std::vector<uint8_t> buffer(kScanBufferSize);
  dir.Write("EICAR.COM", test::kEicarFile);
  const std::string host = (dir.path() / "EICAR.COM").string();
  for (bool fullScan : {false, true}) {
    SCOPED_TRACE(fullScan ? "full scan" : "head scan");
    FileScanContext context{pc->dos(), db, fullScan, false, buffer};
    context.open = [&](pc::DosFile& file) {
      const int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return pc::doserr::AccessDenied;
      file = pc::DosFile::Adopt(fd);
      return 0;
    };
    const FileScanResult result = ScanFile(context, "C:\\EICAR.COM", static_cast<uint32_t>(test::kEicarFile.size()));
    EXPECT_EQ(result.verdict, kVerdictUnreadable);
    EXPECT_EQ(result.error, pc::doserr::InvalidHandle);
    EXPECT_EQ(result.name, "");
  }
}

// A file held in memory (an archive's member) gets the verdict its bytes get
// on a disk: the head, the tail of a file of unknown kind, the full pass, and
// its own date (the condition of a date-bound signature).
TEST(FileScanTest, AFileInMemoryIsScannedAsTheSameBytesOnDisk) {
  test::TempDir dir;
  test::FakeMachine pc(dir.path());
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  db.Init();
  std::vector<uint8_t> buffer(kScanBufferSize);
  struct Case {
    size_t length, signatureAt;
    bool fullScan;
  } cases[] = {{68, 0, false}, {9000, 4500, false}, {9000, 4500, true}, {9000, 8990 - 16, false},
               {6000, 5000, false}, {20, 2, true}, {16, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.signatureAt << " " << c.fullScan);
    std::string file(c.length, '\0');
    file.replace(c.signatureAt, test::kEicarRecord.size(), test::kEicarRecord);
    file.resize(c.length);
    dir.Write("FILE.DAT", file);
    FileScanContext onDisk{pc->dos(), db, c.fullScan, false, buffer};
    const FileScanResult disk = ScanFile(onDisk, "C:\\FILE.DAT", static_cast<uint32_t>(c.length));
    const MemoryFile memory{{reinterpret_cast<const uint8_t*>(file.data()), file.size()}, 0};
    // The path is only a name here: nothing is opened.
    FileScanContext inMemory{pc->dos(), db, c.fullScan, false, buffer, {}, &memory};
    const FileScanResult held = ScanFile(inMemory, "C:\\NOT\\THERE.DAT", static_cast<uint32_t>(c.length));
    EXPECT_EQ(held.verdict, disk.verdict);
    EXPECT_EQ(held.name, disk.name);
    EXPECT_EQ(held.error, 0);
  }
}

}  // namespace
}  // namespace qmx::scan
