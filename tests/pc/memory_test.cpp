#include "pc/memory.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace qmx::pc {
namespace {

using test::ReadHostFile;
using test::TempDir;

// The first 2 KB of a machine: interrupt vectors, then the BIOS data area
// with 640 KB of base memory at 0040:0013.
std::string LowMemory(uint16_t baseKb = 640) {
  std::string image(2048, '\0');
  for (size_t i = 0; i < 1024; ++i)
    image[i] = static_cast<char>(i & 0xFF);
  image[0x413] = static_cast<char>(baseKb & 0xFF);
  image[0x414] = static_cast<char>(baseKb >> 8);
  return image;
}

TEST(MemoryTest, WithoutAnImageThereIsNoMemoryToScan) {
  Memory memory;
  EXPECT_FALSE(memory.Present());
  EXPECT_EQ(memory.ReadByte(0x320), 0xFF);
  EXPECT_EQ(memory.BaseMemoryKb(), 640);
  // The programs still set their marker byte.
  memory.WriteByte(Memory::Linear(0, 0x320), 0x55);
  EXPECT_EQ(memory.ReadByte(0x320), 0x55);
}

TEST(MemoryTest, AnImageIsReadFromItsStartAndFFhBeyondIt) {
  TempDir dir;
  const std::string low = LowMemory(512);
  const auto file = dir.Write("mem.bin", low);
  Memory memory;
  std::string error;
  ASSERT_TRUE(memory.Load(file.string(), error)) << error;
  EXPECT_TRUE(memory.Present());
  EXPECT_EQ(memory.BaseMemoryKb(), 512);
  EXPECT_EQ(memory.ReadByte(0x4C), 0x4C);
  EXPECT_EQ(memory.ReadWord(Memory::Linear(0, 0x4C)), 0x4D4C);
  EXPECT_EQ(memory.ReadByte(2047), 0x00);
  EXPECT_EQ(memory.ReadByte(2048), 0xFF);
  EXPECT_EQ(memory.ReadWord(2047), 0xFF00);  // a word across the image's end
  EXPECT_EQ(memory.ReadByte(Memory::Linear(0xF000, 0xFFF0)), 0xFF);
  // Addresses wrap at 1 MB: FFFF:0010 is 0000:0000.
  EXPECT_EQ(memory.ReadWord(Memory::Linear(0xFFFF, 0x0010)), 0x0100);

  // A machine's writes change the loaded copy, never the user's file.
  memory.WriteByte(Memory::Linear(0, 0x320), 0xAA);
  memory.WriteWord(0x5000, 0x1234);
  EXPECT_EQ(memory.ReadByte(0x320), 0xAA);
  EXPECT_EQ(memory.ReadWord(0x5000), 0x1234);
  EXPECT_EQ(ReadHostFile(file), low);

  // A second image replaces the first, FFh where it does not reach.
  memory.Load(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(low.data()), 16));
  EXPECT_EQ(memory.ReadWord(0x5000), 0xFFFF);
  EXPECT_EQ(memory.ReadByte(0x320), 0xFF);
  EXPECT_FALSE(memory.Load((dir.path() / "none.bin").string(), error));
  EXPECT_NE(error.find("none.bin"), std::string::npos);
}

TEST(MemoryTest, BlocksAreSeenInPlaceUpToTheEndOfTheMegabyte) {
  std::vector<uint8_t> image(Memory::kSize + 4096, 0x00);
  image[0xEFFFF] = 0x42;
  image[Memory::kSize] = 0x99;  // extended memory of the dump: not real-mode memory
  Memory memory;
  memory.Load(image);
  const auto block = memory.Block(Memory::Linear(0xE800, 0), 32768);
  ASSERT_EQ(block.size(), 32768u);
  EXPECT_EQ(block[0x7FFF], 0x42);
  // No copy: a later write shows in a block taken before it.
  memory.WriteByte(0xE8000, 0x17);
  EXPECT_EQ(block[0], 0x17);
  EXPECT_EQ(memory.Block(0xFC000, 32768).size(), 0x4000u);
  EXPECT_TRUE(memory.Block(Memory::kSize, 16).empty());
  EXPECT_EQ(memory.ReadByte(0), 0x00) << "the byte past 1 MB did not wrap into the start";
}

// Pages are filled when first used: a block over pages nobody touched reads
// FFh, one astride a written byte keeps it, and copies and moves carry what
// was written and nothing else.
TEST(MemoryTest, UntouchedPagesReadFFhInBlocksCopiesAndMoves) {
  Memory memory;
  memory.WriteWord(0x1FFF, 0x1234);  // astride two pages
  const auto block = memory.Block(0x1000, 0x2000);
  ASSERT_EQ(block.size(), 0x2000u);
  EXPECT_EQ(block[0xFFF], 0x34);
  EXPECT_EQ(block[0x1000], 0x12);
  EXPECT_EQ(block[0], 0xFF);
  EXPECT_EQ(block[0x1FFF], 0xFF);
  for (uint8_t b : memory.Block(0x80000, 0x3000))
    ASSERT_EQ(b, 0xFF);

  const Memory copy = memory;
  memory.WriteByte(0x1FFF, 0);
  EXPECT_EQ(copy.ReadWord(0x1FFF), 0x1234);
  EXPECT_EQ(copy.ReadByte(0x90000), 0xFF);

  Memory moved = std::move(memory);
  EXPECT_EQ(moved.ReadWord(0x1FFF), 0x1200);
  memory.WriteByte(0x10, 7);  // a moved-from memory is an empty, usable one
  EXPECT_EQ(memory.ReadByte(0x10), 7);
  EXPECT_EQ(memory.ReadByte(0x1FFF), 0xFF);

  // A load replaces everything: what was written beyond the image reads FFh again.
  moved.Load(std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(moved.ReadByte(0xFFF), 0x00);
  EXPECT_EQ(moved.ReadByte(0x1000), 0xFF);
  EXPECT_EQ(moved.ReadByte(0x2000), 0xFF);
}

}  // namespace
}  // namespace qmx::pc
