#include "repair/putbackscreen.h"

#include <algorithm>
#include <string_view>

#include "repair/mbrops.h"
#include "repair/menu.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kCyan = 3, kYellow = 14, kWhite = 15;
constexpr int kDoubleHorizontalFrame = 3;

// The search window's row for what became of a find's offer: below the five
// rows of finds, cleared before each line so none is left half over. The
// line stops short of the window's last column: a line that wrapped would
// scroll the window and carry the progress line off its row.
constexpr int kNoteRow = 10;

void Note(Repair& r, std::string_view line) {
  const int width = r.tui.tty.Window().right - r.tui.tty.Window().left + 1;
  const size_t room = size_t(std::max(width - 1, 0));
  GotoXY(r.tui, 1, kNoteRow);
  r.tui.tty.ClearToEndOfLine();
  PutText(r.tui, line.substr(0, room));
}

TextWindow PutBackWindow() {
  return MakeWindow(5, 14, 77, 22, kWhite, kCyan, kYellow, kBlack, kDoubleHorizontalFrame, true,
                    "[ PUT BACK ]");
}

[[nodiscard]] bool WriteRecord(Repair& r, const PutBack& p) {
  if (p.lba == 0) return WriteMbr(r, p.sector) == 0;
  return WriteSectorsByLba(r, p.lba, 1, p.sector) == TransferResult::Done;
}

// The question, the new table, the second question, the write; then one
// line in the search window says how it went.
void Offer(Repair& r, const PutBack& p, std::string_view question) {
  Tui& tui = r.tui;
  TextWindow window = PutBackWindow();
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  PutText(tui, "\r\n ");
  PutText(tui, question);
  bool written = false, asked = AskYesNo(tui);
  if (asked) {
    ShowPartitionTable(r, std::span<const uint8_t, kTableBlockSize>(
                              p.sector.data() + kTableBlockOffset, kTableBlockSize));
    PutText(tui, "\r\n Write this partition table (Y/N)? ");
    asked = AskYesNo(tui);
    if (asked) written = WriteRecord(r, p);
  }
  CloseWindow(tui, window);
  if (!asked) {
    Note(r, " Nothing written.");
  } else if (written) {
    Note(r, " Partition table written.");
  } else {
    ErrorBeep(r.machine());
    Note(r, " Error writing the partition table.");
  }
}

void OfferOrSayWhy(Repair& r, const PutBack& p, std::string_view question) {
  if (p.possible) {
    Offer(r, p, question);
  } else {
    Note(r, " Cannot put back: " + p.reason);
  }
}

}  // namespace

PutBackDisk PutBackDiskOf(Repair& r) {
  pc::BiosDisks& disks = r.machine().disks();
  return {r.repairGeometry, disks.DiskSectors(0x80), [&disks](uint64_t lba, SectorImage& out) {
            return disks.ReadSectors(0x80, lba, 1, out) == pc::biosstatus::Ok;
          }};
}

void OfferBootSectorPutBack(Repair& r, uint64_t lba,
                            std::span<const uint8_t, layout::kSectorSize> bootSector) {
  SectorImage mbr{};
  if (ReadMbr(r, mbr) != 0) return;
  const PutBack p = PutBackBootSector(mbr, lba, bootSector, PutBackDiskOf(r));
  OfferOrSayWhy(r, p,
                p.lba == 0 ? "Add this partition to the partition table (Y/N)? "
                           : "Rebuild the extended partition's first record (Y/N)? ");
}

void OfferExtendedPutBack(Repair& r, uint64_t lba) {
  SectorImage mbr{};
  if (ReadMbr(r, mbr) != 0) return;
  OfferOrSayWhy(r, PutBackExtended(mbr, lba, PutBackDiskOf(r)),
                "Add this extended partition to the partition table (Y/N)? ");
}

void OfferMbrCopy(Repair& r, std::span<const uint8_t, layout::kSectorSize> copy) {
  SectorImage mbr{};
  if (ReadMbr(r, mbr) != 0 || std::equal(mbr.begin(), mbr.end(), copy.begin())) return;
  Tui& tui = r.tui;
  TextWindow window = PutBackWindow();
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  PutText(tui, "\r\n Make this copy the MBR (Y/N)? ");
  const bool yes = AskYesNo(tui);
  const bool written = yes && WriteMbr(r, copy) == 0;
  CloseWindow(tui, window);
  if (!yes) {
    Note(r, " Nothing written.");
  } else if (written) {
    Note(r, " MBR written.");
  } else {
    ErrorBeep(r.machine());
    Note(r, " Error writing the MBR.");
  }
}

}  // namespace qmx::repair
