#include "repair/search.h"

#include <array>
#include <charconv>
#include <memory>
#include <new>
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
// of the find it replaces behind.
void ReportFind(Tui& tui, uint16_t count, int head, int cylinder, int sector) {
  GotoXY(tui, 2, count % 5 + 3);
  PutText(tui, "\r\n");
  tui.tty.ClearToEndOfLine();
  PrintF(tui, " Found at head: %d  cyl: %d  sec: %d", head, cylinder, sector);
}

TextWindow SearchWindow(std::string_view title) {
  return MakeWindow(5, 10, 75, 22, kWhite, kBlue, kYellow, kBlack, kDoubleHorizontalFrame, true,
                    title);
}

// The track scan of the MBR and BR searches: every track of the disk read
// whole, every sector of it but the real MBR tested from memory; tracks the
// disk calls bad are passed over.
[[nodiscard]] SearchEnd ScanTracks(Repair& r, CandidateTest test, bool mbrSearch, uint16_t& finds) {
  Tui& tui = r.tui;
  finds = 0;
  const int sectors = r.repairGeometry.sectorsPerTrack;
  const size_t bytes = static_cast<size_t>(sectors > 0 ? sectors : 0) * layout::kSectorSize;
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
  for (int cylinder = 0; cylinder < r.repairGeometry.cylinders; ++cylinder) {
    PutNumber(tui, kCylinderColumn, kProgressRow, cylinder, 4);
    for (int head = 0; head <= r.repairGeometry.maxHead; ++head) {
      PutNumber(tui, kHeadColumn, kProgressRow, head, 4);
      if (AskStop(r)) return SearchEnd::Finished;
      const TransferResult read = TransferSectors(r, 2, 0x80, head, cylinder, 1, sectors, buffer);
      if (read == TransferResult::Failed) return SearchEnd::Failed;
      if (read == TransferResult::BadSector) continue;
      for (int k = 1; k <= sectors; ++k) {
        PutNumber(tui, kSectorColumn, kProgressRow, k, 3);
        if (cylinder == 0 && head == 0 && k == 1) continue;  // the real MBR
        const std::span<const uint8_t, layout::kSectorSize> sector(
            track.get() + size_t(k - 1) * layout::kSectorSize, layout::kSectorSize);
        const Candidate result = test(r, sector);
        if (result == Candidate::NotCandidate || result == Candidate::NoAcceptableEntry) continue;
        ReportFind(tui, finds++, head, cylinder, k);
        if (result == Candidate::FoundStop) return SearchEnd::StoppedAtFind;
      }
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
      PutText(tui, " Operation completed successfully.");
      PutWrittenTo(r, name);
      PutText(tui, "\r\n");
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
  HideCursor(tui);
  PutText(tui, "\r\n HEAD = 0      CYL =        SEC = 1     \r\n");
  std::array<uint8_t, layout::kSectorSize> sector{};
  for (int cylinder = 1; cylinder < r.repairGeometry.cylinders; ++cylinder) {
    PutNumber(tui, kCylinderColumn, kProgressRow, cylinder, 4);
    if (AskStop(r)) return SearchEnd::Finished;
    const TransferResult read = TransferSectors(r, 2, 0x80, 0, cylinder, 1, 1, sector);
    if (read == TransferResult::Failed) return SearchEnd::Failed;
    if (read == TransferResult::BadSector) continue;
    const Candidate result = TestXpbrCandidate(r, sector);
    if (result == Candidate::NotCandidate || result == Candidate::NoAcceptableEntry) continue;
    ReportFind(tui, finds++, 0, cylinder, 1);
    if (result == Candidate::FoundStop) return SearchEnd::StoppedAtFind;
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
