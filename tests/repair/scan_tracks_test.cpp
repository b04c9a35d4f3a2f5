// The track scan reading several tracks at once: what it tests, finds,
// shows and passes over must be what the scan a track at a time does, with
// bad and failing tracks anywhere in a group and a tail past the last whole
// cylinder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "repair/search.h"

namespace qmx::repair {
namespace {

constexpr int kHeads = 3;
constexpr int kSectors = 5;
constexpr int kCylinders = 7;
constexpr uint64_t kTotal = uint64_t(kCylinders) * kHeads * kSectors + 8;  // a tail of 8

// A disk in memory whose sector n holds n in its first bytes; the sectors
// in `marked` are finds, and they and every third sector carry the boot
// signature. A read that covers a bad sector reports a bad
// track, one that covers the failing sector fails.
class MemorySteps final : public SearchSteps {
 public:
  MemorySteps(int tracksARead, std::set<uint64_t> marked, std::set<uint64_t> bad, uint64_t failing)
      : tracksARead_(tracksARead),
        marked_(std::move(marked)),
        bad_(std::move(bad)),
        failing_(failing) {}

  const common::DiskGeometry& Geometry() const override { return geometry_; }
  uint64_t TotalSectors() const override { return kTotal; }
  int TracksARead() const override { return tracksARead_; }
  TransferResult Read(const layout::Chs& at, uint64_t lba, bool byLba, int count,
                      std::span<uint8_t> buffer) override {
    ++reads;
    // A C/H/S read must name the sector the LBA does.
    if (!byLba) {
      EXPECT_EQ(layout::LbaOf(at, kHeads, kSectors), lba);
    }
    EXPECT_LE(size_t(count) * layout::kSectorSize, buffer.size());
    EXPECT_LE(lba + uint64_t(count), kTotal) << "a read past the disk's end";
    for (uint64_t s = lba; s < lba + uint64_t(count); ++s) {
      if (s == failing_) return TransferResult::Failed;
      if (bad_.count(s) != 0) return TransferResult::BadSector;
    }
    for (int i = 0; i < count; ++i) {
      uint8_t* sector = buffer.data() + size_t(i) * layout::kSectorSize;
      std::fill(sector, sector + layout::kSectorSize, uint8_t{0});
      const uint64_t n = lba + uint64_t(i);
      for (int b = 0; b < 8; ++b)
        sector[b] = static_cast<uint8_t>(n >> (8 * b));
      // The finds, and every third sector besides, are signed as boot records.
      if (marked_.count(n) != 0 || n % 3 == 0) {
        sector[510] = 0x55;
        sector[511] = 0xAA;
      }
    }
    return TransferResult::Done;
  }
  void Progress(ProgressField field, int value) override {
    events.push_back("P" + std::to_string(int(field)) + ":" + std::to_string(value));
  }
  void ProgressLba(uint64_t lba) override { events.push_back("L" + std::to_string(lba)); }
  Candidate Test(std::span<const uint8_t, layout::kSectorSize> sector, uint64_t lba) override {
    uint64_t held = 0;
    for (int b = 0; b < 8; ++b)
      held |= uint64_t(sector[b]) << (8 * b);
    EXPECT_EQ(held, lba) << "the sector tested is not the one named";
    EXPECT_TRUE(sector[510] == 0x55 && sector[511] == 0xAA) << "an unsigned sector judged";
    events.push_back("T" + std::to_string(lba));
    return marked_.count(lba) != 0 ? Candidate::FoundContinue : Candidate::NotCandidate;
  }
  void Found(uint16_t index, const layout::Chs& at, uint64_t lba, bool pastCylinders) override {
    events.push_back("F" + std::to_string(index) + ":" + std::to_string(at.cylinder) + "/" +
                     std::to_string(at.head) + "/" + std::to_string(at.sector) + "@" +
                     std::to_string(lba) + (pastCylinders ? "+" : ""));
  }
  void NothingFound() override { events.push_back("none"); }

  std::vector<std::string> events;
  int reads = 0;

 private:
  const common::DiskGeometry geometry_{kHeads - 1, kCylinders, kSectors};
  const int tracksARead_;
  const std::set<uint64_t> marked_, bad_;
  const uint64_t failing_;
};

TEST(ScanTracksTest, ReadingSeveralTracksAtOnceSearchesAsATrackAtATimeDoes) {
  const uint64_t lastWhole = uint64_t(kCylinders) * kHeads * kSectors - 1;
  struct Case {
    const char* what;
    std::set<uint64_t> marked, bad;
    uint64_t failing;
    SearchEnd end;
    uint16_t finds;
  } cases[] = {
      {"finds at group edges and in the tail",
       {1, 14, 15, 34, 35, lastWhole, kTotal - 1},
       {},
       ~0ull,
       SearchEnd::Finished,
       7},
      {"nothing found", {}, {}, ~0ull, SearchEnd::Finished, 0},
      {"a bad track inside a group is passed over, its neighbours searched",
       {16, 19, 21, 24, 26},
       {22},
       ~0ull,
       SearchEnd::Finished,
       3},
      {"bad tracks first, last and in the tail",
       {3, 50, lastWhole, kTotal - 1},
       {0, lastWhole - 1, kTotal - 2},
       ~0ull,
       SearchEnd::Finished,
       1},
      {"a failed read ends the search where it did", {7, 40, 80}, {}, 61, SearchEnd::Failed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySteps single(1, c.marked, c.bad, c.failing);
    uint16_t singleFinds = 0;
    const SearchEnd singleEnd = ScanTracks(single, singleFinds);
    EXPECT_EQ(singleEnd, c.end);
    EXPECT_EQ(singleFinds, c.finds);
    for (const int group : {2, 4, 16, 1000}) {
      SCOPED_TRACE("tracks a read: " + std::to_string(group));
      MemorySteps grouped(group, c.marked, c.bad, c.failing);
      uint16_t groupedFinds = 0;
      EXPECT_EQ(ScanTracks(grouped, groupedFinds), singleEnd);
      EXPECT_EQ(groupedFinds, singleFinds);
      EXPECT_EQ(grouped.events, single.events);
      if (c.bad.empty() && c.failing == ~0ull) {
        EXPECT_LT(grouped.reads, single.reads);
      }
    }
  }
}

}  // namespace
}  // namespace qmx::repair
