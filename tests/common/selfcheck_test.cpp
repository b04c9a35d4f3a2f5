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

TEST(SelfCheckTest, TextCheckComparesWithTheCompiledHash) {
  static const volatile char text[] = "TORVAIN 3.0M";
  EXPECT_EQ(CheckTextIntact(text, sizeof text - 1, Fnv1a32("TORVAIN 3.0M")), 0);
  EXPECT_EQ(CheckTextIntact(text, sizeof text - 1, Fnv1a32("TORVAIN 3.0N")), -1);
}

}  // namespace
}  // namespace qmx::common
