// How the file scan tells an EXE file from its header: where its entry
// window starts, and which headers and sizes leave the type undetermined.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/engine/filescan.h"

namespace qmx::scan {
namespace {

// The first 28 bytes of an EXE file with the fields the entry depends on.
std::vector<uint8_t> Header(char first, char second, uint16_t paragraphs, uint16_t cs,
                            uint16_t ip) {
  std::vector<uint8_t> h(28, 0);
  h[0] = static_cast<uint8_t>(first), h[1] = static_cast<uint8_t>(second);
  h[8] = static_cast<uint8_t>(paragraphs), h[9] = static_cast<uint8_t>(paragraphs >> 8);
  h[20] = static_cast<uint8_t>(ip), h[21] = static_cast<uint8_t>(ip >> 8);
  h[22] = static_cast<uint8_t>(cs), h[23] = static_cast<uint8_t>(cs >> 8);
  return h;
}

TEST(ClassifyFileTest, TheEntryOfAnExeIsHeaderPlusCsIp) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    uint32_t size;
    FileKind kind;
    uint32_t entry;
  };
  auto cut = [](std::vector<uint8_t> h, size_t n) {
    h.resize(n);
    return h;
  };
  const Case cases[] = {
      {"right behind the header", Header('M', 'Z', 2, 0, 0), 1000, FileKind::Exe, 32},
      {"CS and IP", Header('M', 'Z', 2, 0x10, 5), 1000, FileKind::Exe, (2 + 0x10) * 16 + 5},
      {"the segment wraps at 16 bits", Header('M', 'Z', 2, 0xFFFE, 7), 1000, FileKind::Exe, 7},
      {"a segment before the file", Header('M', 'Z', 0, 0xFFF0, 0x20), 1000, FileKind::Undetermined,
       0},
      {"an entry past the end", Header('M', 'Z', 2, 0x100, 0), 1000, FileKind::Undetermined, 0},
      {"a file of one page", Header('M', 'Z', 2, 0, 0), 512, FileKind::Undetermined, 0},
      {"a byte more", Header('M', 'Z', 2, 0, 0), 513, FileKind::Exe, 32},
      {"CS not all there", cut(Header('M', 'Z', 2, 0, 0), 23), 1000, FileKind::Undetermined, 0},
      {"ZM", Header('Z', 'M', 2, 1, 3), 1000, FileKind::Exe, 51},
      {"ZM without the whole header", cut(Header('Z', 'M', 2, 1, 3), 27), 1000,
       FileKind::Undetermined, 0},
  };
  for (const Case& c : cases) {
    const FileType t = ClassifyFile(c.header, c.size);
    EXPECT_EQ(t.kind, c.kind) << c.name;
    EXPECT_EQ(t.entry, c.entry) << c.name;
  }
}

}  // namespace
}  // namespace qmx::scan

namespace qmx::scan {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(CarriedArchiveTest, ArchivesAreKnownByTheirFirstBytes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    CarriedArchive atStart;
  } cases[] = {
      {"PK\x03\x04\x14\x00"sv, CarriedArchive::Readable},
      {"7z\xBC\xAF\x27\x1C\x00\x04"sv, CarriedArchive::Readable},
      {"Rar!\x1A\x07\x00"sv, CarriedArchive::Readable},
      {"MSCF\0\0\0\0"sv, CarriedArchive::Readable},
      {"\x2A\x5A-lh5-\x10"sv, CarriedArchive::Readable},  // an LHA header's size, sum, method
      {"\x60\xEA\x2A\x00"sv, CarriedArchive::Arj},
      {"PK\x05\x06"sv, CarriedArchive::None},  // an empty zip's end record: nothing to open
      {"MZ\x90\x00"sv, CarriedArchive::None},
      {"Rar!"sv, CarriedArchive::None},  // cut short
      {""sv, CarriedArchive::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(ArchiveAtStart(Bytes(c.bytes)), c.atStart);
  }
}

TEST(CarriedArchiveTest, TheImageOfAnExeEndsWhereItsPageCountsSay) {
  std::vector<uint8_t> h(28, 0);
  h[0] = 'M', h[1] = 'Z';
  h[2] = 0x25, h[4] = 0x01;  // 37 bytes in the one page
  EXPECT_EQ(ExeImageEnd(h), 37u);
  h[2] = 0x00, h[4] = 0x03;  // three whole pages
  EXPECT_EQ(ExeImageEnd(h), 1536u);
  h[2] = 0x10, h[3] = 0x02;  // a last-page count above 511 is taken modulo a page
  EXPECT_EQ(ExeImageEnd(h), 1024u + 16u);
  h[4] = 0x00;  // no pages
  EXPECT_EQ(ExeImageEnd(h), 0u);
  h[0] = 'X';
  h[4] = 0x01;
  EXPECT_EQ(ExeImageEnd(h), 0u);
  EXPECT_EQ(ExeImageEnd(std::vector<uint8_t>(10, 0)), 0u);
}

}  // namespace
}  // namespace qmx::scan
