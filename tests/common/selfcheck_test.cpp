#include "common/selfcheck.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fakes.h"
#include "support/stamp.h"

namespace qmx::common {
namespace {

using test::StampedImage;

TEST(SelfCheckTest, AStampedImagePassesAndAnyChangeFails) {
  test::TempDir dir;
  const std::string good = StampedImage(std::string(1000, 'a'), std::string(3000, 'b'));
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("good", good).string()), 0);

  std::string patched = good;
  patched[2500] ^= 1;
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("patched", patched).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("appended", good + "virus").string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("cut", good.substr(0, good.size() - 1)).string()),
            -1);

  const auto magic = StampMagic();
  const std::string bare =
      std::string(100, 'a') + std::string(magic.begin(), magic.end()) + std::string(8, '\0');
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("unstamped", bare).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("twice", good + good).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("none", std::string(100, 'x')).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity((dir.path() / "missing").string()), -1);
}

// The check reads a large program in pieces: a stamp astride a piece
// boundary is still found once, and a change anywhere still fails.
TEST(SelfCheckTest, LargeImagesAreCheckedAcrossPieceBoundaries) {
  test::TempDir dir;
  const auto magic = StampMagic();
  constexpr size_t kPiece = kImagePiece;
  for (const size_t before : {kPiece - 16, kPiece - 15, kPiece - 1, kPiece, 2 * kPiece - 20}) {
    const std::string good =
        StampedImage(std::string(before, 'a'), std::string(3 * kPiece + 123, 'b'));
    const std::vector<uint8_t> bytes(good.begin(), good.end());
    EXPECT_EQ(FindStampSum(bytes, magic), static_cast<long>(before + magic.size())) << before;
    EXPECT_EQ(CheckExecutableIntegrity(dir.Write("good", good).string()), 0) << before;
    for (const size_t at : {size_t{0}, kPiece - 1, kPiece, before + 30, good.size() - 1}) {
      std::string patched = good;
      patched[at] ^= 0x40;
      EXPECT_EQ(CheckExecutableIntegrity(dir.Write("patched", patched).string()), -1)
          << before << " " << at;
    }
    // A second magic in a later piece, also astride a boundary.
    std::string twice = good;
    twice.replace(3 * kPiece - 7, magic.size(), std::string(magic.begin(), magic.end()));
    EXPECT_EQ(CheckExecutableIntegrity(dir.Write("twice", twice).string()), -1) << before;
  }
}

// A 64-bit ELF file whose one loadable segment is its first `loaded` bytes.
std::string ElfWithOneSegment(size_t loaded, size_t total) {
  std::string image(total, 'd');
  const auto put = [&image](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      image[at + i] = static_cast<char>(value >> (8 * i));
  };
  image.replace(0, 6,
                std::string("\x7F"
                            "ELF\x02\x01",
                            6));
  put(0x20, 64, 8);  // program headers right after the ELF header
  put(0x36, 56, 2);
  put(0x38, 1, 2);
  put(64, 1, 4);  // PT_LOAD
  put(64 + 8, 0, 8);
  put(64 + 32, loaded, 8);
  return image;
}

// In an ELF program only what the loader maps is searched and summed: the
// stamp's magic repeated in debug data after it (or anything else there)
// does not fail the check, while a change in the mapped part does.
TEST(SelfCheckTest, OnlyTheLoadedSegmentsOfAnElfProgramCount) {
  test::TempDir dir;
  const auto magic = StampMagic();
  const std::string magicText(magic.begin(), magic.end());
  std::string image = ElfWithOneSegment(4000, 3 * kImagePiece);
  image.replace(1000, magic.size(), magicText);
  image.replace(2 * kImagePiece, magic.size(), magicText);  // in the unmapped tail
  std::vector<uint8_t> bytes(image.begin(), image.end());
  const long at = FindStampSum(bytes, magic);
  ASSERT_EQ(at, static_cast<long>(1000 + magic.size()));
  const uint64_t sum = ImageChecksum(bytes, static_cast<size_t>(at));
  for (size_t i = 0; i < kStampSumSize; ++i)
    image[static_cast<size_t>(at) + i] = static_cast<char>(sum >> (8 * i));
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("good", image).string()), 0);
  std::string tail = image;
  tail[5000] ^= 1;
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("tail", tail).string()), 0);
  std::string mapped = image;
  mapped[3999] ^= 1;
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("mapped", mapped).string()), -1);
  // A stamp that would end past its segment is no stamp.
  std::string astride = ElfWithOneSegment(1000 + magic.size() + 4, 8192);
  astride.replace(1000, magic.size(), magicText);
  const std::vector<uint8_t> astrideBytes(astride.begin(), astride.end());
  EXPECT_EQ(FindStampSum(astrideBytes, magic), -1);
}

TEST(SelfCheckTest, TextCheckComparesWithTheCompiledHash) {
  static const volatile char text[] = "TORVAIN 3.0M";
  EXPECT_EQ(CheckTextIntact(text, sizeof text - 1, Fnv1a32("TORVAIN 3.0M")), 0);
  EXPECT_EQ(CheckTextIntact(text, sizeof text - 1, Fnv1a32("TORVAIN 3.0N")), -1);
}

}  // namespace
}  // namespace qmx::common
