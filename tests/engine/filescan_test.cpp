// The file scanner on files whose size changed between the directory listing
// and the read: the windows follow the file as it is when read.
#include "scanner/engine/filescan.h"

#include <fcntl.h>

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "engine/sig_fixtures.h"
#include "pc/doserror.h"
#include "pc/hostdrive.h"
#include "support/fakes.h"
#include "support/fat_fixtures.h"
#include "support/programs.h"

namespace qmx::scan {
namespace {

// A machine whose C: is a fresh host directory, the built-in tables indexed,
// and a scan buffer.
class FileScanTest : public ::testing::Test {
 protected:
  FileScanTest() { db.Init(); }
  test::TempDir dir;
  test::FakeMachine pc{dir.path()};
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kScanBufferSize);
};

TEST_F(FileScanTest, WindowsFollowAFileThatGrewOrShrankSinceItWasListed) {
  struct Case {
    uint32_t listed;  // the size the directory listing gave
    size_t actual;    // the size when it is read
    size_t signatureAt;
    ScanVerdict verdict;
  } cases[] = {
      // grew: the rest behind the head is read, not 2^64 bytes
      {100, 6000, 5000, ScanVerdict::Infected},
      {4000, 6000, 5000, ScanVerdict::Infected},
      {20000, 6000, 5000, ScanVerdict::Infected},  // shrank: the last 4096 bytes there are
      {20000, 5000, 200, ScanVerdict::Infected},
      {5000, 3000, 100, ScanVerdict::Infected},  // shrank below the head window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.listed << " " << c.actual);
    std::string file(c.actual, '\0');
    file.replace(c.signatureAt, test::kEicarRecord.size(), test::kEicarRecord);
    dir.Write("FILE.DAT", file);
    FileScanContext context{pc->dos(), db, false, false, buffer};
    EXPECT_EQ(ScanFile(context, "C:\\FILE.DAT", c.listed).verdict, c.verdict);
  }
}

// What one scan gives back: the verdict, the name, and the DOS error of a
// file that could not be opened; nothing is counted or said.
TEST_F(FileScanTest, TheResultCarriesVerdictNameAndOpenError) {
  std::string late(9000, '\0');
  late.replace(4500, test::kEicarRecord.size(),
               test::kEicarRecord);  // between the head and the tail windows
  dir.Write("LATE.DAT", late);
  dir.Write("EICAR.COM", test::kEicarFile);
  dir.Write("HELLO.COM", test::kHelloProgram);
  struct Case {
    const char* path;
    bool fullScan;
    ScanVerdict verdict;
    std::string name;
    int error;
  } cases[] = {
      {"C:\\EICAR.COM", false, ScanVerdict::Infected, "EICAR-Test  ", 0},
      {"C:\\HELLO.COM", false, ScanVerdict::Clean, "", 0},
      {"C:\\LATE.DAT", false, ScanVerdict::Clean, "", 0},
      {"C:\\LATE.DAT", true, ScanVerdict::Infected, "EICAR-Test  ", 0},
      {"C:\\GONE.COM", false, ScanVerdict::Unreadable, "", pc::doserr::FileNotFound},
      {"C:\\GONE.COM", true, ScanVerdict::Unreadable, "", pc::doserr::FileNotFound},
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
TEST_F(FileScanTest, AReadThatFailsMakesTheFileUnreadableNotClean) {
  dir.Write("EICAR.COM", test::kEicarFile);
  const std::string host = (dir.path() / "EICAR.COM").string();
  for (bool fullScan : {false, true}) {
    SCOPED_TRACE(fullScan ? "full scan" : "head scan");
    FileScanContext context{pc->dos(), db, fullScan, false, buffer};
    context.open = [&](pc::DosFile& file) {
      const int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return pc::doserr::AccessDenied;
      file = pc::DosFile(pc::AdoptHostFile(fd));
      return 0;
    };
    const FileScanResult result =
        ScanFile(context, "C:\\EICAR.COM", static_cast<uint32_t>(test::kEicarFile.size()));
    EXPECT_EQ(result.verdict, ScanVerdict::Unreadable);
    EXPECT_EQ(result.error, pc::doserr::InvalidHandle);
    EXPECT_EQ(result.name, "");
  }
}

// A file held in memory (an archive's member) gets the verdict its bytes get
// on a disk: the head, the tail of a file of unknown kind, the full pass, and
// its own date (the condition of a date-bound signature).
TEST_F(FileScanTest, AFileInMemoryIsScannedAsTheSameBytesOnDisk) {
  struct Case {
    size_t length, signatureAt;
    bool fullScan;
  } cases[] = {
      {68, 0, false},      {9000, 4500, false}, {9000, 4500, true}, {9000, 8990 - 16, false},
      {6000, 5000, false}, {20, 2, true},       {16, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.signatureAt << " " << c.fullScan);
    std::string file(c.length, '\0');
    file.replace(c.signatureAt, test::kEicarRecord.size(), test::kEicarRecord);
    file.resize(c.length);
    dir.Write("FILE.DAT", file);
    FileScanContext onDisk{pc->dos(), db, c.fullScan, false, buffer};
    const FileScanResult disk = ScanFile(onDisk, "C:\\FILE.DAT", static_cast<uint32_t>(c.length));
    const MemoryFile memory{{reinterpret_cast<const uint8_t*>(file.data()), file.size()}, 0};
    // The path is only a name here: nothing is opened.
    FileScanContext inMemory{pc->dos(), db, c.fullScan, false, buffer, {}, &memory};
    const FileScanResult held =
        ScanFile(inMemory, "C:\\NOT\\THERE.DAT", static_cast<uint32_t>(c.length));
    EXPECT_EQ(held.verdict, disk.verdict);
    EXPECT_EQ(held.name, disk.name);
    EXPECT_EQ(held.error, 0);
  }
}

// The windows at and around their own edges. The expectation is worked out
// here from the windows' rule: the entry window (4096 bytes from the entry),
// and for a file of unknown kind its last 4096 bytes (or, under 8192 bytes,
// all it has after the head). A record is found when it lies whole in the
// bytes read, which run on where the tail follows the head directly. Every
// way of reading a file (by path, through its directory handle, from
// memory) must give that verdict.
TEST_F(FileScanTest, WindowsAtTheirEdgesHoldWhatTheRuleSays) {
  const size_t record = test::kEicarRecord.size();
  struct Case {
    size_t length;
    int jump;  // -1: a file of unknown kind; else a COM file that jumps (E9) to this offset
    size_t signatureAt;
  };
  std::vector<Case> cases;
  // Files of unknown kind: lengths at the window's and the buffer's edges,
  // the record at the start of the tail, at the end, and across the seam.
  for (size_t length : {17ul, 27ul, 28ul, 29ul, 4095ul, 4096ul, 4097ul, 4112ul, 8191ul, 8192ul,
                        8193ul, 12288ul, 12289ul}) {
    std::vector<size_t> places = {1, length - record, length / 2};
    if (length > 4096 + record) places.push_back(4096);
    if (length > 4096 + record) places.push_back(4096 - record / 2);
    if (length > 8192) places.push_back(length - 4096);
    if (length > 8192) places.push_back(length - 4096 - 1);
    for (size_t at : places)
      if (at >= 1 && at + record <= length) cases.push_back({length, -1, at});
  }
  // COM files whose entry window lies in the first read, reaches past it,
  // or lies wholly after it.
  for (const auto& [length, jump] : std::vector<std::pair<size_t, int>>{{3000, 100},
                                                                        {4196, 100},
                                                                        {8192, 4000},
                                                                        {8192, 4096},
                                                                        {9000, 4096},
                                                                        {9000, 4200},
                                                                        {9000, 5000},
                                                                        {12000, 8191},
                                                                        {30, 20},
                                                                        {40, 30}}) {
    for (size_t at : {static_cast<size_t>(jump), static_cast<size_t>(jump) + 4096 - record,
                      static_cast<size_t>(jump) + 4096 - record + 1, static_cast<size_t>(jump) - 1,
                      length - record})
      if (at >= 3 && at + record <= length) cases.push_back({length, jump, at});
  }

  auto inside = [&](size_t at, size_t from, size_t to) { return at >= from && at + record <= to; };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "length " << c.length << " jump " << c.jump << " record at " << c.signatureAt);
    std::string file(c.length, '\0');
    if (c.jump >= 0) {
      file[0] = '\xE9';
      file[1] = static_cast<char>(c.jump & 0xFF);
      file[2] = static_cast<char>(c.jump >> 8);
    }
    file.replace(c.signatureAt, record, test::kEicarRecord);
    const size_t entry = c.jump >= 0 ? static_cast<size_t>(c.jump) : 0;
    bool found = false;
    if (c.length - entry >= 12) {
      const size_t head = std::min(entry + 4096, c.length);
      found = inside(c.signatureAt, entry, head);
      if (c.jump < 0 && c.length > 4096) {
        const size_t tailFrom = c.length < 8192 ? 4096 : c.length - 4096;
        found = found || inside(c.signatureAt, tailFrom, c.length) ||
                (tailFrom == 4096 && inside(c.signatureAt, 0, c.length));
      }
    }
    const ScanVerdict expected = found ? ScanVerdict::Infected : ScanVerdict::Clean;
    dir.Write("EDGE.DAT", file);
    const auto size = static_cast<uint32_t>(c.length);

    FileScanContext byPath{pc->dos(), db, false, false, buffer};
    EXPECT_EQ(ScanFile(byPath, "C:\\EDGE.DAT", size).verdict, expected) << "by path";

    pc::DosDir root;
    pc::FindEntry entryOf;
    ASSERT_EQ(pc->dos().OpenDirectory("C:\\", root), 0);
    ASSERT_EQ(pc->dos().StatAt(root, "EDGE.DAT", entryOf), 0);
    FileScanContext byHandle{pc->dos(), db, false, false, buffer};
    byHandle.open = [&](pc::DosFile& f) { return pc->dos().OpenAt(root, entryOf, f); };
    EXPECT_EQ(ScanFile(byHandle, "C:\\EDGE.DAT", size).verdict, expected)
        << "through the directory";

    const MemoryFile memory{{reinterpret_cast<const uint8_t*>(file.data()), file.size()}, 0};
    FileScanContext inMemory{pc->dos(), db, false, false, buffer, {}, &memory};
    EXPECT_EQ(ScanFile(inMemory, "C:\\EDGE.DAT", size).verdict, expected) << "from memory";

    // The full pass finds a record anywhere in the file.
    FileScanContext full{pc->dos(), db, true, false, buffer};
    full.open = byHandle.open;
    EXPECT_EQ(ScanFile(full, "C:\\EDGE.DAT", size).verdict, ScanVerdict::Infected) << "full pass";
  }
}

// The full pass reads many blocks at once. Each block must still give the
// answer it gives alone: a block is searched for fixed records before masked
// ones, so with a fixed record planted 100 bytes behind a masked one, the
// record named is the fixed one when both lie in the first block that holds
// either, the masked one otherwise, and the blocks' starts decide. The
// expectation is the plain block loop over the file's bytes: 4096-byte blocks
// every 4064 bytes, a later block only when it holds a byte the one before
// did not.
TEST_F(FileScanTest, TheFullPassGivesWhatSingleBlocksGive) {
  const std::vector<uint8_t> plain = {0x5A, 0x13, 0x77, 0xC4, 0x08, 0x00,
                                      0x91, 0x3E, 0x6B, 0xD2, 0x45, 0xEE};
  const scan::testing::Pattern fixed = scan::testing::SeededPattern(7);
  constexpr size_t kFixedBehind = 100;
  const SignatureDatabase db =
      scan::testing::IndexedDb({scan::testing::FixedRecord("Late Fixed", 6, fixed)},
                               {scan::testing::MaskedRecord("Late Mask", plain, 1u << 5)});
  auto blockLoop = [&](const std::vector<uint8_t>& bytes) {
    std::string name;
    for (size_t at = 0; at == 0 || at + 32 < bytes.size(); at += 4064) {
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      if (MatchSignaturesAnywhere(db, std::span<const uint8_t>(bytes.data() + at, n), name,
                                  ScanKind::Any))
        return name;
    }
    return std::string();
  };
  std::map<std::string, int> named;
  // Lengths at the edges of the reads (sixteen blocks and the overlap).
  for (size_t length : {65055ul, 65056ul, 65057ul, 65088ul, 65089ul, 3 * 65024ul + 100}) {
    for (size_t block : {1ul, 15ul, 16ul, 17ul, 32ul, 47ul, 48ul, length / 4064}) {
      for (size_t offset : {0ul, 700ul, 1010ul, 1014ul, 2000ul, 3970ul, 3990ul, 4050ul, 4080ul}) {
        const size_t at = block * 4064 + offset;
        // Both records between the head window and the tail.
        if (at < 4096 || at + kFixedBehind + 16 + 4096 > length) continue;
        SCOPED_TRACE(::testing::Message() << "length " << length << " records at " << at);
        std::vector<uint8_t> bytes(length, 0);
        std::copy(plain.begin(), plain.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(fixed.begin(), fixed.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + kFixedBehind));
        const std::string expected = blockLoop(bytes);
        ++named[expected];
        dir.Write("LONG.DAT", std::string(bytes.begin(), bytes.end()));
        FileScanContext onDisk{pc->dos(), db, true, false, buffer};
        EXPECT_EQ(ScanFile(onDisk, "C:\\LONG.DAT", static_cast<uint32_t>(length)).name, expected)
            << "on disk";
        const MemoryFile memory{bytes, 0};
        FileScanContext inMemory{pc->dos(), db, true, false, buffer, {}, &memory};
        EXPECT_EQ(ScanFile(inMemory, "C:\\LONG.DAT", static_cast<uint32_t>(length)).name, expected)
            << "in memory";
      }
    }
  }
  // Both names occur, so the blocks' starts were really put to the test.
  EXPECT_GT(named[SignatureNameText(MakeSignatureRecord("Late Fixed", 6, fixed).name)], 10);
  EXPECT_GT(named[SignatureNameText(MakeMaskedSignatureRecord("Late Mask", 6, plain, 0).name)], 10);
  EXPECT_EQ(named.count(""), 0u);
}

// With -C a masked record (shorter than 16 bytes, so not a fixed one) is
// found at every offset of a program, the block boundaries included; the
// entry window alone still anchors it only in its first 1024 bytes. PROG.COM
// jumps to offset 12000, so its entry window is 12000..16095 and, from
// offset 3 (past the jump) to 4200, only the full pass can see the record.
TEST_F(FileScanTest, TheFullPassFindsAMaskedRecordAtEveryOffset) {
  const std::vector<uint8_t> plain = {0xB4, 0x4E, 0xBA, 0x2A, 0x01, 0xCD, 0x21, 0x72, 0x3C, 0x90};
  const SignatureDatabase db =
      scan::testing::IndexedDb({}, {scan::testing::MaskedRecord("Short One", plain, 1u << 4)});
  const std::string name =
      SignatureNameText(MakeMaskedSignatureRecord("Short One", 6, plain, 0).name);
  constexpr size_t kLength = 16 * 1024;
  constexpr size_t kEntry = 12000;
  std::vector<uint8_t> ground(kLength);
  std::mt19937 rng(5);
  for (auto& b : ground)
    b = static_cast<uint8_t>(rng());
  ground[0] = 0xE9;
  ground[1] = kEntry & 0xFF;
  ground[2] = kEntry >> 8;
  auto scan = [&](size_t at, bool fullScan) {
    std::vector<uint8_t> bytes = ground;
    std::copy(plain.begin(), plain.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    const MemoryFile memory{bytes, 0};
    FileScanContext context{pc->dos(), db, fullScan, false, buffer, {}, &memory};
    return ScanFile(context, "C:\\PROG.COM", kLength);
  };
  for (size_t at = 0; at <= 4200; ++at) {
    const FileScanResult result = scan(at, true);
    ASSERT_EQ(result.verdict, ScanVerdict::Infected) << "record at " << at;
    ASSERT_EQ(result.name, name) << "record at " << at;
  }
  EXPECT_EQ(scan(3, false).verdict, ScanVerdict::Clean) << "outside the entry window";
  // In the entry window: without -C found when anchored before its byte
  // 1024, with -C anywhere.
  struct Case {
    size_t intoWindow;
    ScanVerdict withoutC;
  } cases[] = {{100, ScanVerdict::Infected},
               {1023, ScanVerdict::Infected},
               {1024, ScanVerdict::Clean},
               {2000, ScanVerdict::Clean}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intoWindow);
    EXPECT_EQ(scan(kEntry + c.intoWindow, false).verdict, c.withoutC);
    EXPECT_EQ(scan(kEntry + c.intoWindow, true).verdict, ScanVerdict::Infected);
  }
}

// A full pass over a file whose read fails partway (its chain of clusters
// breaks): a block that lies wholly before the break is still matched, as
// when each block was read alone; a record in a block that reaches past the
// break makes the file unreadable, not clean.
TEST_F(FileScanTest, TheFullPassFindsWhatLiesBeforeABreakInTheFile) {
  struct Case {
    size_t recordAt;
    ScanVerdict verdict;
  } cases[] = {{5000, ScanVerdict::Infected},
               {11000, ScanVerdict::Infected},
               {13000, ScanVerdict::Unreadable},
               {16000, ScanVerdict::Unreadable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordAt);
    // LATE.COM: 40 clusters (20 KB) from cluster 2, its chain broken after
    // cluster 29 (byte 14,336). It jumps to offset 0, so the entry window
    // holds the first 4096 bytes and no tail is read.
    test::MiniDiskette d;
    constexpr uint32_t kClusters = 40;
    for (uint32_t cluster = 2; cluster < 2 + kClusters; ++cluster)
      d.SetFat(cluster, cluster + 1);
    d.SetFat(2 + kClusters - 1, 0xFFF);
    d.SetFat(30, 0);
    d.Entry(19, 0, "LATE    COM", 0, 2, kClusters * 512);
    uint8_t* file = d.bytes.data() + test::MiniDiskette::ClusterSector(2) * 512;
    file[0] = 0xE9;
    std::copy(test::kEicarRecord.begin(), test::kEicarRecord.end(), file + c.recordAt);
    test::DisketteMachine m;
    ASSERT_TRUE(m.Mount(d)) << m.error;
    FileScanContext head{m.dos(), db, false, false, buffer};
    EXPECT_EQ(ScanFile(head, "A:\\LATE.COM", kClusters * 512).verdict, ScanVerdict::Clean);
    FileScanContext full{m.dos(), db, true, false, buffer};
    const FileScanResult result = ScanFile(full, "A:\\LATE.COM", kClusters * 512);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.error != 0, c.verdict == ScanVerdict::Unreadable);
  }
}

}  // namespace
}  // namespace qmx::scan
