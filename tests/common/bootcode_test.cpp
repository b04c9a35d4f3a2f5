// The byte layout of the two boot code images. Other tools and the boot code
// itself address these regions by fixed offsets, so every region is checked
// where it must start; what the code does when a PC runs it is checked by
// bootcode_qemu_test.cpp.
#include "common/bootcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "layout/bytes.h"
#include "layout/sector.h"
#include "support/fakes.h"

namespace qmx::common {
namespace {

using namespace layout;  // the boot sector layouts these tests build sectors from

using Bytes = std::vector<uint8_t>;
using Check = std::function<void(std::span<const uint8_t> region)>;

struct Region {
  size_t offset;
  size_t size;
  const char* what;
  Check check;
};

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Check Exactly(const Bytes& expected) {
  return [expected](std::span<const uint8_t> region) {
    EXPECT_EQ(Bytes(region.begin(), region.end()), expected);
  };
}

Check AllBytes(uint8_t value) {
  return [value](std::span<const uint8_t> region) {
    for (size_t i = 0; i < region.size(); ++i)
      ASSERT_EQ(region[i], value) << "at +" << i;
  };
}

bool Contains(std::span<const uint8_t> region, const Bytes& needle) {
  return std::search(region.begin(), region.end(), needle.begin(), needle.end()) != region.end();
}

// Byte sequences the code of a region must contain; each names an operand
// that ties the region to the rest of the layout or to a required step.
Check Containing(std::vector<std::pair<const char*, Bytes>> needles, Check more = {}) {
  return [needles, more](std::span<const uint8_t> region) {
    for (const auto& [meaning, bytes] : needles)
      EXPECT_TRUE(Contains(region, bytes)) << meaning;
    if (more) more(region);
  };
}

// Whether a jump or call in the region, which starts at sector offset
// `regionOffset`, goes to sector offset `target`: a short one (JMP SHORT or a
// conditional jump, 8-bit displacement) or, with `nearOpcode` E8h (CALL) or
// E9h (JMP), a near one. The displacements are relative, so the address the
// sector runs at does not matter.
bool ShortJumpTo(std::span<const uint8_t> region, size_t regionOffset, size_t target) {
  for (size_t i = 0; i + 2 <= region.size(); ++i) {
    if (region[i] != 0xEB && (region[i] & 0xF0) != 0x70) continue;
    if (static_cast<long>(regionOffset + i + 2) + static_cast<int8_t>(region[i + 1]) ==
        static_cast<long>(target))
      return true;
  }
  return false;
}

bool NearTransferTo(std::span<const uint8_t> region, size_t regionOffset, size_t target,
                    uint8_t nearOpcode) {
  for (size_t i = 0; i + 3 <= region.size(); ++i) {
    if (region[i] != nearOpcode) continue;
    const auto rel = static_cast<int16_t>(ReadLe16(region, i + 1));
    if (static_cast<long>(regionOffset + i + 3) + rel == static_cast<long>(target)) return true;
  }
  return false;
}

void CheckLayout(std::span<const uint8_t, layout::kSectorSize> image,
                 const std::vector<Region>& layout) {
  size_t next = 0;
  for (const Region& r : layout) {
    SCOPED_TRACE(testing::Message() << r.what << " at " << std::hex << r.offset << "h");
    // The table itself must tile the sector, or a region could go unchecked.
    ASSERT_EQ(r.offset, next);
    next = r.offset + r.size;
    r.check(image.subspan(r.offset, r.size));
  }
  EXPECT_EQ(next, 512u);
}

// The master boot record runs from its copy at 0000:0600, so its code names
// sector offsets plus 0600h.
Bytes Relocated(size_t sectorOffset) {
  const auto address = static_cast<uint16_t>(0x0600 + sectorOffset);
  return {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BootCodeLayoutTest, CleanMbrImage) {
  const auto image = CleanMbrImage();
  const std::string plainRoutine =
      test::ReadHostFile(QMX_BUILD_DIR "/common/bootcode/mbr_routine.bin");
  ASSERT_EQ(plainRoutine.size(), 48u);
  // The key is whatever turns the plain routine into the stored one; it must
  // be one 16-bit constant for all 24 words, and the unscrambling loop must
  // use exactly it.
  const uint16_t key =
      ReadLe16(image, 0x99) ^ static_cast<uint16_t>(static_cast<uint8_t>(plainRoutine[0]) |
                                                    static_cast<uint8_t>(plainRoutine[1]) << 8);

  const std::vector<Region> layout = {
      {0x000, 29, "relocation",
       Containing({{"SP = 7C00h", {0xBC, 0x00, 0x7C}},
                   {"DI = 0600h", {0xBF, 0x00, 0x06}},
                   {"256 words", {0xB9, 0x00, 0x01}},
                   {"REP MOVSW", {0xF3, 0xA5}}},
                  [](std::span<const uint8_t> r) {
                    EXPECT_EQ(r[0], 0xFA) << "interrupts are disabled before SS:SP change";
                    EXPECT_EQ(Bytes(r.end() - 5, r.end()), (Bytes{0xEA, 0x1D, 0x06, 0x00, 0x00}))
                        << "ends with a far jump to 0000:061D, the search in the copy";
                  })},
      {0x01D, 43, "active partition search",
       Containing({{"the relocated partition table, 07BEh", {0xBE, 0xBE, 0x07}},
                   {"INT 18h", {0xCD, 0x18}}},
                  [](std::span<const uint8_t> r) {
                    EXPECT_TRUE(NearTransferTo(r, 0x01D, 0x0CA, 0xE9))
                        << "goes on to the unscrambling loop";
                    EXPECT_TRUE(ShortJumpTo(r, 0x01D, 0x07A))
                        << "reaches the invalid-table message at 07Ah";
                  })},
      {0x048, 50, "boot sector load",
       Containing({{"AX = 0201h", {0xB8, 0x01, 0x02}},
                   {"BX = 7C00h", {0xBB, 0x00, 0x7C}},
                   {"INT 13h", {0xCD, 0x13}},
                   {"three attempts", {0xBF, 0x03, 0x00}},
                   {"CMP word [7DFEh], AA55h", {0x81, 0x3E, 0xFE, 0x7D, 0x55, 0xAA}},
                   {"SI = BP", {0x89, 0xEE}},
                   {"far jump to 0000:7C00", {0xEA, 0x00, 0x7C, 0x00, 0x00}}},
                  [](std::span<const uint8_t> r) {
                    EXPECT_TRUE(NearTransferTo(r, 0x048, 0x099, 0xE8))
                        << "calls the routine at 099h";
                  })},
      {0x07A, 31, "messages and halt",
       Containing({{"SI = 06DFh (invalid table)", Cat({0xBE}, Relocated(0x0DF))},
                   {"SI = 06F7h (error loading)", Cat({0xBE}, Relocated(0x0F7))},
                   {"SI = 0716h (missing)", Cat({0xBE}, Relocated(0x116))},
                   {"stop at '$'", {0x3C, '$'}},
                   {"teletype", {0xB4, 0x0E}},
                   {"page 0, attribute 7", {0xBB, 0x07, 0x00}},
                   {"INT 10h", {0xCD, 0x10}}},
                  [](std::span<const uint8_t> r) {
                    EXPECT_EQ(Bytes(r.begin(), r.begin() + 3), Cat({0xBE}, Relocated(0x0DF)))
                        << "07Ah itself selects the invalid-table message";
                  })},
      {0x099, 48, "scrambled routine",
       [&](std::span<const uint8_t> r) {
         EXPECT_NE(key, 0) << "stored in plain form";
         for (size_t i = 0; i < 48; i += 2) {
           const uint16_t plain =
               static_cast<uint16_t>(static_cast<uint8_t>(plainRoutine[i]) |
                                     static_cast<uint8_t>(plainRoutine[i + 1]) << 8);
           EXPECT_EQ(ReadLe16(r, i) ^ plain, key) << "word at +" << i;
         }
       }},
      {0x0C9, 1, "NOP", Exactly({0x90})},
      {0x0CA, 21, "unscrambling loop",
       [&](std::span<const uint8_t> r) {
         EXPECT_TRUE(Contains(r, Cat({0xBE}, Relocated(0x099)))) << "SI = 0699h, the routine";
         EXPECT_TRUE(Contains(r, {0xB9, 24, 0x00})) << "24 words";
         EXPECT_TRUE(
             Contains(r, {0x81, 0x34, static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8)}))
             << "XOR word [SI] with the key the routine was stored with";
         EXPECT_TRUE(NearTransferTo(r, 0x0CA, 0x048, 0xE9)) << "continues with the load at 048h";
       }},
      {0x0DF, 24, "invalid table text", Exactly(Text("Invalid partition table$"))},
      {0x0F7, 31, "error loading text", Exactly(Text("Error loading operating system$"))},
      {0x116, 25, "missing text", Exactly(Text("Missing operating system$"))},
      {0x12F, 44, "banner",
       [](std::span<const uint8_t> r) {
         EXPECT_EQ(r.back(), '$');
         for (size_t i = 0; i + 1 < r.size(); ++i) {
           EXPECT_TRUE(r[i] >= 0x20 && r[i] < 0x7F && r[i] != '$')
               << "byte +" << i << " = " << int(r[i]);
         }
       }},
      // Includes the disk signature bytes 1B8h-1BDh, which the code must not use.
      {0x15B, 99, "zero", AllBytes(0)},
      {0x1BE, 64, "partition table", AllBytes(0)},
      {0x1FE, 2, "signature", Exactly({0x55, 0xAA})},
  };
  CheckLayout(image, layout);
}

TEST(BootCodeLayoutTest, FloppyBootImage) {
  const auto image = FloppyBootImage();
  const std::vector<Region> layout = {
      {0x000, 3, "jump to 02Bh", Exactly({0xEB, 0x29, 0x90})},
      {0x003, 8, "OEM name", Exactly(Text("IBM QMX "))},
      // 512 bytes per sector, 2 per cluster, 1 reserved, 2 FATs, 112 root
      // entries, 720 sectors, media FDh, 2 per FAT, 9 per track, 2 heads, no
      // hidden sectors, no 32-bit count.
      {0x00B, 25, "360 KB parameter block",
       Exactly({0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00, 0xD0, 0x02, 0xFD, 0x02, 0x00,
                0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {0x024, 7, "zero", AllBytes(0)},
      {0x02B, 38, "boot code",
       Containing({{"SI = 7C51h, the message", {0xBE, 0x51, 0x7C}},
                   {"SP = 7C00h", {0xBC, 0x00, 0x7C}},
                   {"stop at '$'", {0x3C, '$'}},
                   {"teletype", {0xB4, 0x0E}},
                   {"page 0, attribute 7", {0xBB, 0x07, 0x00}},
                   {"INT 10h", {0xCD, 0x10}},
                   {"wait for a key", {0xB4, 0x00, 0xCD, 0x16}},
                   {"INT 19h", {0xCD, 0x19}}},
                  [](std::span<const uint8_t> r) {
                    EXPECT_EQ(Bytes(r.begin(), r.begin() + 2), (Bytes{0x8C, 0xC8}))
                        << "starts with MOV AX,CS";
                  })},
      {0x051, 84, "message",
       Exactly(Text("\r\nNon-System diskette or diskette error\r\nReplace and press a key when "
                    "ready . . .\r\n$"))},
      {0x0A5, 345, "zero", AllBytes(0)},
      {0x1FE, 2, "signature", Exactly({0x55, 0xAA})},
  };
  CheckLayout(image, layout);
}

}  // namespace
}  // namespace qmx::common
