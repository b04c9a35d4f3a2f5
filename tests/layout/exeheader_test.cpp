// The EXE header: every field read where the format puts it.
#include "layout/exeheader.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace qmx::layout {
namespace {

TEST(ExeHeaderTest, FieldsAtTheirOffsetsLittleEndian) {
  // Every byte different, so a field read from the wrong offset or with the
  // wrong width shows; 64 bytes reach the new header's offset.
  std::array<uint8_t, 64> bytes;
  std::iota(bytes.begin(), bytes.end(), uint8_t{0x80});
  const ExeHeaderView h(bytes);
  struct Field {
    const char* name;
    uint32_t got, want;
  };
  const Field fields[] = {
      {"signature", h.Signature(), 0x8180},
      {"last page bytes", h.LastPageBytes(), 0x8382},
      {"pages", h.Pages(), 0x8584},
      {"relocations", h.Relocations(), 0x8786},
      {"header paragraphs", h.HeaderParagraphs(), 0x8988},
      {"min alloc", h.MinAlloc(), 0x8B8A},
      {"max alloc", h.MaxAlloc(), 0x8D8C},
      {"ss", h.Ss(), 0x8F8E},
      {"sp", h.Sp(), 0x9190},
      {"checksum", h.Checksum(), 0x9392},
      {"ip", h.Ip(), 0x9594},
      {"cs", h.Cs(), 0x9796},
      {"relocation table", h.RelocationTable(), 0x9998},
      {"overlay", h.Overlay(), 0x9B9A},
      {"new header", h.NewHeaderOffset(), 0xBFBEBDBCu},  // 3Ch
  };
  for (const Field& f : fields)
    EXPECT_EQ(f.got, f.want) << f.name;
}

}  // namespace
}  // namespace qmx::layout
