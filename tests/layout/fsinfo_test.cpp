// FAT32's free-space record: its fields where the format puts them, and a
// write that leaves the reserved bytes alone.
#include "layout/fsinfo.h"

#include <gtest/gtest.h>

#include <array>

namespace qmx::layout {
namespace {

TEST(FsInfoTest, FieldsAtTheirOffsetsAndReservedBytesKept) {
  // As mkfs.fat writes it: the signatures as text, 1234h clusters free, the
  // next free one 3; every reserved byte 77h so that a write over one shows.
  std::array<uint8_t, kSectorSize> sector;
  sector.fill(0x77);
  const auto put = [&](size_t at, std::array<uint8_t, 4> bytes) {
    std::copy(bytes.begin(), bytes.end(), sector.begin() + at);
  };
  put(0, {'R', 'R', 'a', 'A'});
  put(484, {'r', 'r', 'A', 'a'});
  put(488, {0x34, 0x12, 0x00, 0x00});
  put(492, {0x03, 0x00, 0x00, 0x00});
  put(508, {0x00, 0x00, 0x55, 0xAA});
  const FsInfo f = ReadFsInfo(sector);
  struct Field {
    const char* name;
    uint32_t got, want;
  };
  const Field fields[] = {
      {"lead signature", f.leadSignature, kFsInfoLeadSignature},
      {"structure signature", f.structureSignature, kFsInfoStructureSignature},
      {"free count", f.freeCount, 0x1234},
      {"next free", f.nextFree, 3},
      {"trail signature", f.trailSignature, kFsInfoTrailSignature},
  };
  for (const Field& field : fields)
    EXPECT_EQ(field.got, field.want) << field.name;

  std::array<uint8_t, kSectorSize> written = sector;
  FsInfo changed = f;
  changed.freeCount = kFsInfoUnknown;
  WriteFsInfo(written, changed);
  for (size_t i = 0; i < written.size(); ++i) {
    const bool freeCount = i >= 488 && i < 492;
    ASSERT_EQ(written[i], freeCount ? 0xFF : sector[i]) << "byte " << i;
  }
  EXPECT_EQ(ReadFsInfo(written), changed);
}

}  // namespace
}  // namespace qmx::layout
