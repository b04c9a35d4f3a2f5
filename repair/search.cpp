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
#include "repair/sectorfile.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kBlue = 1, kRed = 4, kLightBlue = 9, kYellow = 14, kWhite = 15;
constexpr int kDoubleFrame = 0, kDoubleHorizontalFrame = 3;

using CandidateTest = Candidate (*)(Repair&, std::span<const uint8_t, layout::kSectorSize>);

// A number left-justified in a field of `width` columns ("%-4d") at a
// window position. Written straight into the text window without bringing
// the terminal up to date: the sector counter changes for every sector of
// a disk, and the terminal is refreshed, at most some 30 times a second,
// when the scan polls the keyboard once a track.
void PutNumber(Tui& tui, int x, int y, int value, int width) {
  std::array<char, 16> digits{};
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
constexpr int kHeadColumn = 9, kCylinderColumn = 22, kSectorColumn = 35;

// The find is reported on one of five rows in turn, so the last five stay
// in view. The row is cleared first: a shorter line must not leave digits
// of the find it replaces behind. A find past the last whole cylinder has
// a cylinder no C/H/S address holds: its LBA follows on the line.
void ReportFind(Tui& tui, uint16_t count, const layout::Chs& at, std::optional<uint64_t> lba) {
  GotoXY(tui, 2, count % 5 + 3);
  PutText(tui, "\r\n");
  tui.tty.ClearToEndOfLine();
  PrintF(tui, " Found at head: %d  cyl: %d  sec: %d", at.head, at.cylinder, at.sector);
  if (lba) PrintF(tui, "  LBA: %llu", static_cast<unsigned long long>(*lba));
}

TextWindow SearchWindow(std::string_view title) {
  return MakeWindow(5, 10, 75, 22, kWhite, kBlue, kYellow, kBlack, kDoubleHorizontalFrame, true,
                    title);
}

// One scan over drive 80h: its geometry, and the sectors past the last
// whole cylinder (the tail) that only LBA reads reach, searched after the
// cylinders in the order a search through them would go on.
struct Scan {
  Repair& r;
  CandidateTest test;
  uint16_t& finds;
  int heads = r.repairGeometry.maxHead + 1;
  int sectors = r.repairGeometry.sectorsPerTrack;
  uint64_t tailStart = uint64_t(r.repairGeometry.cylinders) * uint64_t(heads) * uint64_t(sectors);
  uint64_t total = r.machine().disks().DiskSectors(0x80);

  layout::Chs At(uint64_t lba) const { return layout::ChsOf(lba, heads, sectors); }
  // The track (or first sector) at `lba` is in the tail: read by LBA.
  bool InTail(uint64_t lba) const { return lba >= tailStart; }

  // Tests sector `k` of a track read into `buffer`; nothing when the search
  // goes on, else how it ends.
  std::optional<SearchEnd> Test(std::span<const uint8_t> buffer, int k, const layout::Chs& track) {
    const std::span<const uint8_t, layout::kSectorSize> sector(
        buffer.data() + size_t(k - 1) * layout::kSectorSize, layout::kSectorSize);
    const Candidate result = test(r, sector);
    if (result == Candidate::NotCandidate || result == Candidate::NoAcceptableEntry) return {};
    const layout::Chs at{track.cylinder, track.head, k};
    const uint64_t lba = layout::LbaOf(at, heads, sectors);
    ReportFind(r.tui, finds++, at, InTail(lba) ? std::optional(lba) : std::nullopt);
    if (result == Candidate::FoundStop) return SearchEnd::StoppedAtFind;
    return {};
  }

  // `count` sectors from sector 1 of the track at `lba` into `buffer`: by
  // cylinder, head and sector on the whole cylinders, by LBA past them.
  TransferResult Read(uint64_t lba, int count, std::span<uint8_t> buffer) {
    if (InTail(lba)) return ReadSectorsByLba(r, lba, count, buffer);
    const layout::Chs at = At(lba);
    return TransferSectors(r, 2, 0x80, at.head, at.cylinder, 1, count, buffer);
  }
  // How many sectors of the track at `lba` the disk holds.
  int TrackSectors(uint64_t lba) const {
    if (!InTail(lba)) return sectors;
    return static_cast<int>(std::min<uint64_t>(uint64_t(sectors), total - lba));
  }
  // The tracks to search: those of the whole cylinders, then those of the tail.
  uint64_t End() const { return std::max(tailStart, total); }
};

// One track of the MBR and BR searches: read whole, every sector of it but
// the real MBR tested from memory; a track the disk calls bad is passed over.
std::optional<SearchEnd> ScanTrack(Scan& scan, uint64_t lba, std::span<uint8_t> buffer) {
  Tui& tui = scan.r.tui;
  const layout::Chs track = scan.At(lba);
  if (track.head == 0 || lba == scan.tailStart)
    PutNumber(tui, kCylinderColumn, kProgressRow, track.cylinder, 4);
  PutNumber(tui, kHeadColumn, kProgressRow, track.head, 4);
  if (AskStop(scan.r)) return SearchEnd::Finished;
  const int count = scan.TrackSectors(lba);
  const TransferResult read = scan.Read(lba, count, buffer);
  if (read == TransferResult::Failed) return SearchEnd::Failed;
  if (read == TransferResult::BadSector) return {};
  for (int k = 1; k <= count; ++k) {
    PutNumber(tui, kSectorColumn, kProgressRow, k, 3);
    if (lba == 0 && k == 1) continue;  // the real MBR
    if (auto end = scan.Test(buffer, k, track)) return end;
  }
  return {};
}

// The track scan of the MBR and BR searches: every track of the disk, the
// partial one at its end too.
[[nodiscard]] SearchEnd ScanTracks(Repair& r, CandidateTest test, bool mbrSearch, uint16_t& finds) {
  Tui& tui = r.tui;
  finds = 0;
  Scan scan{r, test, finds};
  const size_t bytes =
      static_cast<size_t>(scan.sectors > 0 ? scan.sectors : 0) * layout::kSectorSize;
  // The buffer lives for this scan only and goes on every way out.
  std::unique_ptr<uint8_t[]> track(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
  if (!track) {
    if (mbrSearch) {
      ShowMessageBox(tui, "Not enough memory for track", 0);
    } else {
      PutText(tui, " Not enough memory\r\n");
    }
    return SearchEnd::Failed;
  }
  const std::span<uint8_t> buffer(track.get(), bytes);
  HideCursor(tui);
  PutText(tui, "\r\n HEAD =        CYL =        SEC =       \r\n");
  if (scan.sectors > 0) {
    for (uint64_t lba = 0; lba < scan.End(); lba += uint64_t(scan.sectors)) {
      if (auto end = ScanTrack(scan, lba, buffer)) return *end;
    }
  }
  if (finds == 0) ShowMessageBox(tui, "Search failed.", 0);
  return SearchEnd::Finished;
}

// The first entry of `status` (and, for extended records, not a link to
// the next record) that fits the disk and whose boot sector passes: the
// table is shown with the two questions. NoAcceptableEntry when none passes.
[[nodiscard]] Candidate TestTable(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector,
                                  uint8_t status, bool skipLinks) {
  if (!layout::HasBootSignature(sector)) return Candidate::NotCandidate;
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const layout::PartitionEntry entry = layout::ReadPartitionEntry(sector, i);
    if (entry.status != status) continue;
    if (skipLinks && (entry.type == 0x05 || entry.type == 0xC5)) continue;
    if (!common::IsPlausiblePartitionEntryOnDisk(entry, r.repairGeometry)) continue;
    if (!ActiveBootSectorPasses(r, entry)) continue;
    ShowCursor(r.tui);
    ShowPartitionTable(r, sector.subspan<kTableBlockOffset, kTableBlockSize>());
    AskCopyFoundSector(r, sector);
    return AskContinueSearch(r) ? Candidate::FoundContinue : Candidate::FoundStop;
  }
  return Candidate::NoAcceptableEntry;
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
      PutText(tui, " Operation completed successfully.\r\n");
    }
    PauseMilliseconds(tui, 2000);
  }
  CloseWindow(tui, window);
}

Candidate TestMbrCandidate(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector) {
  return TestTable(r, sector, layout::kStatusActive, false);
}

Candidate TestXpbrCandidate(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector) {
  return TestTable(r, sector, layout::kStatusInactive, true);
}

Candidate TestBrCandidate(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector) {
  if (!common::IsHardDiskBootSector(sector)) return Candidate::NotCandidate;
  ShowBpb(r, sector);
  AskCopyFoundSector(r, sector);
  return AskContinueSearch(r) ? Candidate::FoundContinue : Candidate::FoundStop;
}

SearchEnd ScanTracksForMbr(Repair& r, uint16_t& finds) {
  return ScanTracks(r, TestMbrCandidate, true, finds);
}

SearchEnd ScanTracksForBr(Repair& r, uint16_t& finds) {
  return ScanTracks(r, TestBrCandidate, false, finds);
}

SearchEnd ScanCylindersForXpbr(Repair& r, uint16_t& finds) {
  Tui& tui = r.tui;
  finds = 0;
  Scan scan{r, TestXpbrCandidate, finds};
  HideCursor(tui);
  PutText(tui, "\r\n HEAD = 0      CYL =        SEC = 1     \r\n");
  std::array<uint8_t, layout::kSectorSize> sector{};
  // The first sector of every track from cylinder 1 on, cylinder by
  // cylinder; past the whole cylinders, of every track the disk holds.
  const uint64_t perCylinder = uint64_t(scan.heads) * uint64_t(scan.sectors);
  for (uint64_t lba = perCylinder; scan.sectors > 0 && lba < scan.End();
       lba += uint64_t(scan.sectors)) {
    const layout::Chs track = scan.At(lba);
    if (track.head == 0 || lba == scan.tailStart) {
      PutNumber(tui, kCylinderColumn, kProgressRow, track.cylinder, 4);
      if (AskStop(r)) return SearchEnd::Finished;
    }
    PutNumber(tui, kHeadColumn, kProgressRow, track.head, 4);
    const TransferResult read = scan.Read(lba, 1, sector);
    if (read == TransferResult::Failed) return SearchEnd::Failed;
    if (read == TransferResult::BadSector) continue;
    if (auto end = scan.Test(sector, 1, track)) return *end;
  }
  if (finds == 0) ShowMessageBox(tui, "Search failed.", 0);
  return SearchEnd::Finished;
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
