#include "common/selfcheck.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("cut", good.substr(0, good.size() - 1)).string()), -1);

  const auto magic = StampMagic();
  const std::string bare = std::string(100, 'a') + std::string(magic.begin(), magic.end()) + std::string(8, '\0');
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("unstamped", bare).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("twice", good + good).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity(dir.Write("none", std::string(100, 'x')).string()), -1);
  EXPECT_EQ(CheckExecutableIntegrity((dir.path() / "missing").string()), -1);
}

TEST(SelfCheckTest, TextCheckComparesWithTheCompiledHash) {
  static const volatile char text[] = "TORVAIN 3.0M";
  EXPECT_EQ(CheckTextIntact(text, sizeof text - 1, Fnv1a32("TORVAIN 3.0M")), 0);
  EXPECT_EQ(CheckTextIntact(text, sizeof text - 1, Fnv1a32("TORVAIN 3.0N")), -1);
}

}  // namespace
}  // namespace qmx::common
