// The guard a directory walk keeps: each FAT directory walked once whatever
// number of entries lead to it, said once, and a budget of entries.
#include "pc/walkguard.h"

#include <gtest/gtest.h>

namespace qmx::pc {
namespace {

FindEntry Directory(uint64_t device, uint32_t firstCluster) {
  FindEntry e;
  e.attribute = dosattr::Directory;
  e.device = device;
  e.firstCluster = firstCluster;
  return e;
}

TEST(WalkGuardTest, ADirectoryIsWalkedOnceAndSaidOnceWhateverLeadsThereAgain) {
  using Seen = WalkGuard::Seen;
  WalkGuard guard;
  struct Step {
    uint64_t device;
    uint32_t cluster;
    const char* path;
    Seen seen;
    const char* first;  // where it was walked, for Again
  };
  const Step steps[] = {
      {7, 5, "A:\\X", Seen::First, ""},     {7, 5, "A:\\Y", Seen::Again, "A:\\X"},
      {7, 5, "A:\\Z", Seen::AgainSaid, ""}, {8, 5, "B:\\X", Seen::First, ""},  // another volume
      {7, 6, "A:\\X\\W", Seen::First, ""},  {0, 0, "C:\\HOST", Seen::First, ""},
      {0, 0, "C:\\HOST", Seen::First, ""},  // no first cluster: a host directory
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.path);
    std::string first;
    EXPECT_EQ(guard.Directory(Directory(s.device, s.cluster), s.path, first), s.seen);
    if (s.seen == Seen::Again) {
      EXPECT_EQ(first, s.first);
    }
  }
}

TEST(WalkGuardTest, TheBudgetRefusesTheEntryPastItAndNoneBefore) {
  WalkGuard guard(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(guard.Spend()) << i;
    EXPECT_FALSE(guard.Spent()) << i;
  }
  EXPECT_FALSE(guard.Spend());
  EXPECT_TRUE(guard.Spent());
  EXPECT_FALSE(guard.Spend());

  WalkGuard unbounded;
  for (int i = 0; i < 100000; ++i)
    ASSERT_TRUE(unbounded.Spend());
  EXPECT_FALSE(unbounded.Spent());
}

}  // namespace
}  // namespace qmx::pc
