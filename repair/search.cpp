#include "repair/search.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/bootrec.h"
#include "common/doshelp.h"
#include "repair/mbrops.h"
#include "repair/picker.h"
#include "repair/putbackscreen.h"
#include "repair/sectorfile.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kBlue = 1, kRed = 4, kLightBlue = 9, kYellow = 14, kWhite = 15;
constexpr int kDoubleFrame = 0, kDoubleHorizontalFrame = 3;

using CandidateTest = Candidate (*)(Repair&, std::span<const uint8_t, layout::kSectorSize>,
                                    uint64_t);

// A number left-justified in a field of `width` columns ("%-4d") at a
// window position. Written straight into the text window without bringing
// the terminal up to date: the sector counter changes for every sector of
// a disk, and the terminal is refreshed, at most some 30 times a second,
// when the scan polls the keyboard once a track.
void PutNumber(Tui& tui, int x, int y, uint64_t value, int width) {
  std::array<char, 24> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const int length = ec == std::errc() ? static_cast<int>(end - digits.data()) : 0;
  GotoXY(tui, x, y);
  for (int i = 0; i < length; ++i)
    tui.tty.Put(digits[static_cast<size_t>(i)]);
  for (int i = length; i < width; ++i)
    tui.tty.Put(' ');
}

// The progress line is row 2 of the search window.
constexpr int kProgressRow = 2;
constexpr int kHeadColumn = 9, kCylinderColumn = 22, kSectorColumn = 35, kLbaColumn = 48;
constexpr int kLbaWidth = 20;

// The find is reported on one of five rows in turn, so the last five stay
// in view. The row is cleared first: a shorter line must not leave digits
// of the find it replaces behind. Its LBA follows on the line: the number
// the tools of today take, and the only address of a find past the last
// whole cylinder, whose cylinder no C/H/S address holds.
void ReportFind(Tui& tui, uint16_t count, const layout::Chs& at, uint64_t lba) {
  GotoXY(tui, 2, count % 5 + 3);
  PutText(tui, "\r\n");
  tui.tty.ClearToEndOfLine();
  PrintF(tui, " Found at head: %d  cyl: %d  sec: %d", at.head, at.cylinder, at.sector);
  PrintF(tui, "  LBA: %llu", static_cast<unsigned long long>(lba));
}

TextWindow SearchWindow(std::string_view title) {
  return MakeWindow(5, 10, 75, 22, kWhite, kBlue, kYellow, kBlack, kDoubleHorizontalFrame, true,
                    title);
}

// The menus' searches: every step shown in the search window, every find
// shown with its screens and the two questions.
class ScreenSteps final : public SearchSteps {
 public:
  ScreenSteps(Repair& r, CandidateTest test, std::string_view header, bool mbrSearch)
      : r_(r), test_(test), header_(header), mbrSearch_(mbrSearch) {}

  const common::DiskGeometry& Geometry() const override { return r_.repairGeometry; }
  uint64_t TotalSectors() const override { return r_.machine().disks().DiskSectors(0x80); }
  TransferResult Read(const layout::Chs& at, uint64_t lba, bool byLba, int count,
                      std::span<uint8_t> buffer) override {
    if (byLba) return ReadSectorsByLba(r_, lba, count, buffer);
    return TransferSectors(r_, 2, 0x80, at.head, at.cylinder, at.sector, count, buffer);
  }
  bool Stop() override { return AskStop(r_); }
  void Start() override {
    HideCursor(r_.tui);
    PutText(r_.tui, header_);
  }
  void Progress(ProgressField field, int value) override {
    switch (field) {
      case ProgressField::Cylinder:
        PutNumber(r_.tui, kCylinderColumn, kProgressRow, value, 4);
        break;
      case ProgressField::Head:
        PutNumber(r_.tui, kHeadColumn, kProgressRow, value, 4);
        break;
      case ProgressField::Sector:
        PutNumber(r_.tui, kSectorColumn, kProgressRow, value, 3);
        break;
    }
  }
  void ProgressLba(uint64_t lba) override {
    PutNumber(r_.tui, kLbaColumn, kProgressRow, lba, kLbaWidth);
  }
  Candidate Test(std::span<const uint8_t, layout::kSectorSize> sector, uint64_t lba) override {
    return test_(r_, sector, lba);
  }
  void Found(uint16_t index, const layout::Chs& at, uint64_t lba, bool /*pastCylinders*/) override {
    ReportFind(r_.tui, index, at, lba);
  }
  void NoMemory() override {
    if (mbrSearch_) {
      ShowMessageBox(r_.tui, "Not enough memory for track", 0);
    } else {
      PutText(r_.tui, " Not enough memory\r\n");
    }
  }
  void NothingFound() override { ShowMessageBox(r_.tui, "Search failed.", 0); }

 private:
  Repair& r_;
  CandidateTest test_;
  std::string_view header_;
  bool mbrSearch_;
};

// The LBA of the track being read follows the head, cylinder and sector.
constexpr std::string_view kTrackHeader = "\r\n HEAD =        CYL =        SEC =        LBA =\r\n";
constexpr std::string_view kXpbrHeader = "\r\n HEAD = 0      CYL =        SEC = 1      LBA =\r\n";

// The first entry of `status` (and, for extended records, not a link to
// the next record) that fits the disk and whose boot sector passes, or -1.
[[nodiscard]] int FirstAcceptableEntry(std::span<const uint8_t, layout::kSectorSize> sector,
                                       uint8_t status, bool skipLinks,
                                       const common::DiskGeometry& geometry,
                                       const BootSectorTest& bootSectorPasses) {
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const layout::PartitionEntry entry = layout::ReadPartitionEntry(sector, i);
    if (entry.status != status) continue;
    if (skipLinks && (entry.type == 0x05 || entry.type == 0xC5)) continue;
    if (!common::IsPlausiblePartitionEntryOnDisk(entry, geometry)) continue;
    if (!bootSectorPasses(entry)) continue;
    return i;
  }
  return -1;
}

// A table with an acceptable entry is shown with the questions: the copy
// to a file, then what `putBack` offers, then whether to go on.
// NoAcceptableEntry when none passes.
[[nodiscard]] Candidate TestTable(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector,
                                  uint8_t status, bool skipLinks,
                                  const std::function<void()>& putBack) {
  if (!layout::HasBootSignature(sector)) return Candidate::NotCandidate;
  const BootSectorTest passes = [&r](const layout::PartitionEntry& entry) {
    return ActiveBootSectorPasses(r, entry);
  };
  if (FirstAcceptableEntry(sector, status, skipLinks, r.repairGeometry, passes) < 0)
    return Candidate::NoAcceptableEntry;
  ShowCursor(r.tui);
  ShowPartitionTable(r, sector.subspan<kTableBlockOffset, kTableBlockSize>());
  AskCopyFoundSector(r, sector);
  putBack();
  return AskContinueSearch(r) ? Candidate::FoundContinue : Candidate::FoundStop;
}

void RunSearch(Repair& r, std::string_view title, SearchEnd (*scan)(Repair&, uint16_t&)) {
  TextWindow window = SearchWindow(title);
  if (OpenWindow(r.tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  uint16_t finds = 0;
  // However the search ended, it has said so in its window.
  (void)scan(r, finds);
  CloseWindow(r.tui, window);
}

}  // namespace

bool AskStop(Repair& r) {
  Tui& tui = r.tui;
  const uint16_t key = common::ReadKeyIfAny(tui.keyboard());
  pc::BreakFlag& ctrlBreak = r.machine().breakFlag();
  if ((key & 0xFF) != 0x1B && !ctrlBreak.Requested()) return false;
  ctrlBreak.Set(false);
  TextWindow window =
      MakeWindow(10, 12, 72, 15, kBlack, kYellow, kBlack, kWhite, kDoubleFrame, true, "[ STOP ]");
  if (OpenWindow(tui, window) != 0) return true;
  ShowCursor(tui);
  PutText(tui, " Would you like to stop current operation (Y/N)? ");
  const bool stop = AskYesNo(tui);
  HideCursor(tui);
  CloseWindow(tui, window);
  return stop;
}

bool AskContinueSearch(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(10, 14, 70, 16, kWhite, kRed, kYellow, kBlack, kDoubleFrame, false,
                                 "[ CONTINUE/STOP ]");
  // Without the question the search cannot know the answer: it stops.
  if (OpenWindow(tui, window) != 0) return false;
  PutText(tui, " Would you like to continue the search? ");
  const bool goOn = AskYesNo(tui);
  HideCursor(tui);
  CloseWindow(tui, window);
  return goOn;
}

void AskCopyFoundSector(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector) {
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(5, 14, 77, 22, kWhite, kLightBlue, kYellow, kBlack,
                                 kDoubleHorizontalFrame, true, "[ COPY SECTOR TO FILE ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  PutText(tui, "\r\n Would you like to copy found sector to a file (Y/N)? ");
  const bool copy = AskYesNo(tui);
  PutText(tui, "\r\n");
  std::string name;
  if (copy && AskFileName(r, name)) {
    if (WriteSectorFile(r, name, sector, 0) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, " Not written.\r\n");
    } else {
      PutText(tui, " Operation completed successfully.");
      PutWrittenTo(r, name);
      PutText(tui, "\r\n");
    }
    PauseMilliseconds(tui, 2000);
  }
  CloseWindow(tui, window);
}

Candidate TestMbrCandidate(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector,
                           uint64_t /*lba*/) {
  return TestTable(r, sector, layout::kStatusActive, false, [&] { OfferMbrCopy(r, sector); });
}

Candidate TestXpbrCandidate(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector,
                            uint64_t lba) {
  return TestTable(r, sector, layout::kStatusInactive, true, [&] { OfferExtendedPutBack(r, lba); });
}

Candidate TestBrCandidate(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector,
                          uint64_t lba) {
  if (!common::IsHardDiskBootSector(sector)) return Candidate::NotCandidate;
  ShowBpb(r, sector);
  AskCopyFoundSector(r, sector);
  OfferBootSectorPutBack(r, lba, sector);
  return AskContinueSearch(r) ? Candidate::FoundContinue : Candidate::FoundStop;
}

namespace {

// The disk as the loops walk it: its whole cylinders by C/H/S, then the
// sectors past them (the tail) that only LBA reads reach, searched in the
// order a search through them would go on.
struct DiskWalk {
  explicit DiskWalk(const SearchSteps& steps)
      : heads(steps.Geometry().maxHead + 1),
        sectors(steps.Geometry().sectorsPerTrack),
        tailStart(uint64_t(steps.Geometry().cylinders) * uint64_t(heads) * uint64_t(sectors)),
        total(steps.TotalSectors()) {}
  layout::Chs At(uint64_t lba) const { return layout::ChsOf(lba, heads, sectors); }
  bool InTail(uint64_t lba) const { return lba >= tailStart; }
  // How many sectors of the track at `lba` the disk holds.
  int TrackSectors(uint64_t lba) const {
    if (!InTail(lba)) return sectors;
    return static_cast<int>(std::min<uint64_t>(uint64_t(sectors), total - lba));
  }
  // The tracks to search end here: the whole cylinders', then the tail's.
  uint64_t End() const { return std::max(tailStart, total); }

  int heads;
  int sectors;
  uint64_t tailStart;
  uint64_t total;
};

// Tests sector `k` of a track read into `buffer`; nothing when the search
// goes on, else how it ends.
std::optional<SearchEnd> TestSector(SearchSteps& steps, const DiskWalk& walk, uint16_t& finds,
                                    std::span<const uint8_t> buffer, int k,
                                    const layout::Chs& track) {
  const std::span<const uint8_t, layout::kSectorSize> sector(
      buffer.data() + size_t(k - 1) * layout::kSectorSize, layout::kSectorSize);
  // No search takes a sector without the boot signature; most sectors of a
  // disk end here, before the candidate test is called.
  if (!layout::HasBootSignature(sector)) return {};
  const layout::Chs at{track.cylinder, track.head, k};
  const uint64_t lba = layout::LbaOf(at, walk.heads, walk.sectors);
  const Candidate result = steps.Test(sector, lba);
  if (result == Candidate::NotCandidate || result == Candidate::NoAcceptableEntry) return {};
  steps.Found(finds++, at, lba, walk.InTail(lba));
  if (result == Candidate::FoundStop) return SearchEnd::StoppedAtFind;
  return {};
}

// One track of the MBR and BR searches: read whole (unless `read` says the
// buffer holds it already), every sector of it but the real MBR tested from
// memory; a track the disk calls bad is passed over.
std::optional<SearchEnd> ScanTrack(SearchSteps& steps, const DiskWalk& walk, uint16_t& finds,
                                   uint64_t lba, std::span<uint8_t> buffer, bool read) {
  const layout::Chs track = walk.At(lba);
  if (track.head == 0 || lba == walk.tailStart)
    steps.Progress(ProgressField::Cylinder, track.cylinder);
  steps.Progress(ProgressField::Head, track.head);
  steps.ProgressLba(lba);
  if (steps.Stop()) return SearchEnd::Finished;
  const int count = walk.TrackSectors(lba);
  if (!read) {
    const TransferResult result =
        steps.Read({track.cylinder, track.head, 1}, lba, walk.InTail(lba), count, buffer);
    if (result == TransferResult::Failed) return SearchEnd::Failed;
    if (result == TransferResult::BadSector) return {};
  }
  for (int k = 1; k <= count; ++k) {
    steps.Progress(ProgressField::Sector, k);
    if (lba == 0 && k == 1) continue;  // the real MBR
    if (auto end = TestSector(steps, walk, finds, buffer, k, track)) return end;
  }
  return {};
}

}  // namespace

SearchEnd ScanTracks(SearchSteps& steps, uint16_t& finds) {
  const DiskWalk walk(steps);
  finds = 0;
  const size_t trackBytes =
      static_cast<size_t>(walk.sectors > 0 ? walk.sectors : 0) * layout::kSectorSize;
  const auto group = static_cast<uint64_t>(std::max(steps.TracksARead(), 1));
  const size_t bytes = trackBytes * group;
  // The buffer lives for this scan only and goes on every way out.
  std::unique_ptr<uint8_t[]> tracks(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
  if (!tracks) {
    steps.NoMemory();
    return SearchEnd::Failed;
  }
  const std::span<uint8_t> buffer(tracks.get(), bytes);
  const auto perTrack = uint64_t(walk.sectors);
  steps.Start();
  for (uint64_t lba = 0; walk.sectors > 0 && lba < walk.End();) {
    // Tracks of whole cylinders may come in one read; the tail's go alone.
    const uint64_t n = walk.InTail(lba) ? 1 : std::min(group, (walk.tailStart - lba) / perTrack);
    const bool read = n > 1 && steps.Read(walk.At(lba), lba, true, static_cast<int>(n * perTrack),
                                          buffer) == TransferResult::Done;
    for (uint64_t t = 0; t < n; ++t) {
      const std::span<uint8_t> track =
          read ? buffer.subspan(t * trackBytes, trackBytes) : buffer.first(trackBytes);
      if (auto end = ScanTrack(steps, walk, finds, lba + t * perTrack, track, read)) return *end;
    }
    lba += n * perTrack;
  }
  if (finds == 0) steps.NothingFound();
  return SearchEnd::Finished;
}

SearchEnd ScanCylinders(SearchSteps& steps, uint16_t& finds) {
  const DiskWalk walk(steps);
  finds = 0;
  steps.Start();
  std::array<uint8_t, layout::kSectorSize> sector{};
  // The first sector of every track from cylinder 1 on, cylinder by
  // cylinder; past the whole cylinders, of every track the disk holds.
  const uint64_t perCylinder = uint64_t(walk.heads) * uint64_t(walk.sectors);
  for (uint64_t lba = perCylinder; walk.sectors > 0 && lba < walk.End();
       lba += uint64_t(walk.sectors)) {
    const layout::Chs track = walk.At(lba);
    if (track.head == 0 || lba == walk.tailStart) {
      steps.Progress(ProgressField::Cylinder, track.cylinder);
      if (steps.Stop()) return SearchEnd::Finished;
    }
    steps.Progress(ProgressField::Head, track.head);
    steps.ProgressLba(lba);
    const TransferResult read =
        steps.Read({track.cylinder, track.head, 1}, lba, walk.InTail(lba), 1, sector);
    if (read == TransferResult::Failed) return SearchEnd::Failed;
    if (read == TransferResult::BadSector) continue;
    if (auto end = TestSector(steps, walk, finds, sector, 1, track)) return *end;
  }
  if (finds == 0) steps.NothingFound();
  return SearchEnd::Finished;
}

Candidate JudgeSector(SearchKind kind, std::span<const uint8_t, layout::kSectorSize> sector,
                      const common::DiskGeometry& geometry,
                      const BootSectorTest& bootSectorPasses) {
  if (kind == SearchKind::Br)
    return common::IsHardDiskBootSector(sector) ? Candidate::FoundContinue
                                                : Candidate::NotCandidate;
  if (!layout::HasBootSignature(sector)) return Candidate::NotCandidate;
  const bool mbr = kind == SearchKind::Mbr;
  const uint8_t status = mbr ? layout::kStatusActive : layout::kStatusInactive;
  return FirstAcceptableEntry(sector, status, !mbr, geometry, bootSectorPasses) < 0
             ? Candidate::NoAcceptableEntry
             : Candidate::FoundContinue;
}

SearchEnd ScanTracksForMbr(Repair& r, uint16_t& finds) {
  ScreenSteps steps(r, TestMbrCandidate, kTrackHeader, true);
  return ScanTracks(steps, finds);
}

SearchEnd ScanTracksForBr(Repair& r, uint16_t& finds) {
  ScreenSteps steps(r, TestBrCandidate, kTrackHeader, false);
  return ScanTracks(steps, finds);
}

SearchEnd ScanCylindersForXpbr(Repair& r, uint16_t& finds) {
  ScreenSteps steps(r, TestXpbrCandidate, kXpbrHeader, false);
  return ScanCylinders(steps, finds);
}

void LookForMbr(Repair& r) {
  RunSearch(r, "[ FIND MBR ]", ScanTracksForMbr);
}

void FindXpbr(Repair& r) {
  RunSearch(r, "[ FIND XPBR ]", ScanCylindersForXpbr);
}

void FindBr(Repair& r) {
  RunSearch(r, "[ FIND BR ]", ScanTracksForBr);
}

}  // namespace qmx::repair
