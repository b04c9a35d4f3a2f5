// The file scanner on files whose size changed between the directory listing
// and the read: the windows follow the file as it is when read.
#include "scanner/engine/filescan.h"

#include <gtest/gtest.h>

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
    int viruses = 0, suspicious = 0;
    FileScanContext context{pc->dos(), db, false, false, viruses, suspicious, {}, buffer};
    std::string name;
    EXPECT_EQ(ScanFile(context, "C:\\FILE.DAT", c.listed, name), c.verdict);
  }
}

}  // namespace
}  // namespace qmx::scan
