#include "repair/floppy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "layout/direntry.h"
#include "layout/sector.h"
#include "pc/dosfs.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kCyan = 3, kRed = 4, kYellow = 14, kWhite = 15;
constexpr int kDoubleFrame = 0, kSingleFrame = 1;

void Fail(Repair& r, std::string_view message) {
  ErrorBeep(r.machine());
  ShowMessageBox(r.tui, message, 0);
}

// The fresh sector with the diskette's parameter block. DOS gives the block
// of the medium in the drive from version 3.20 on; before that it is taken
// from the diskette's own boot sector, read through the BIOS. 0, or -1 when
// no block can be had.
[[nodiscard]] int BuildFreshBootSector(Repair& r, int drive,
                                       std::span<uint8_t, layout::kSectorSize> out) {
  if (r.machine().environment().dosVersion >= 0x0314)
    return common::BuildFloppyBootSector(r.machine(), static_cast<uint8_t>(drive), out);
  std::array<uint8_t, layout::kSectorSize> old{};
  if (ReadFloppyBootSector(r, static_cast<uint8_t>(drive), old) != 0) return -1;
  common::BuildFloppyBootSector(
      std::span<const uint8_t, layout::kBpbSize>(old.data() + layout::kBpbOffset, layout::kBpbSize),
      out);
  return 0;
}

}  // namespace

int AskDisketteDrive(Repair& r, int16_t& drive) {
  if (r.singleFloppy) {
    drive = 0;
    return 0;
  }
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(18, 8, 64, 11, kYellow, kBlack, kWhite, kCyan, kSingleFrame, true);
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return -1;
  }
  int result = -1;
  for (;;) {
    tui.tty.ClearWindow();
    PutText(tui, " Enter diskette drive --> ");
    std::string line;
    if (ReadLine(tui, 4, line) != LineEnd::Entered) break;  // at most three characters
    const int letter = line.empty() ? 0 : std::toupper(static_cast<unsigned char>(line[0]));
    if (letter == 'A' || letter == 'B') {
      drive = static_cast<int16_t>(letter - 'A');
      result = 0;
      break;
    }
    ShowMessageBox(tui, "Invalid drive entered. Please try again.", 0);
  }
  CloseWindow(tui, window);
  return result;
}

bool IsSystemDiskette(Repair& r, int drive, std::span<const uint8_t, 25> bpb) {
  const layout::BiosParameterBlock b = layout::ParseBiosParameterBlock(bpb);
  const uint32_t first =
      uint32_t(b.reservedSectors) + uint32_t(b.fatCount) * uint32_t(b.sectorsPerFat);
  std::array<uint8_t, layout::kSectorSize> directory{};
  if (first > 0xFFFF || common::ReadLogicalSectors(r.machine(), static_cast<uint8_t>(drive), 1,
                                                   static_cast<uint16_t>(first), directory) != 0)
    return false;
  for (size_t slot = 0; slot < layout::kDirEntriesPerSector; ++slot) {
    const layout::DirEntry e = layout::ReadDirEntry(directory, slot);
    const uint8_t firstByte = e.name[0];
    // A never-used entry does not end the walk: a virus or a careless tool
    // may have cleared one in front of the system files.
    if (firstByte == layout::kEntryNeverUsed || firstByte == '.' ||
        firstByte == layout::kEntryDeleted)
      continue;
    // A system file in the first data cluster.
    if ((e.attribute & pc::dosattr::System) && e.cluster == 2) return true;
  }
  return false;
}

int RefreshFloppyBootSector(Repair& r, int drive) {
  if (drive < 0 || drive > 1) return -1;
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(4, 13, 77, 19, kWhite, kRed, kYellow, kBlack, kDoubleFrame, true,
                                 "[ RAVELIZE FLOPPY BOOTSEC ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return -1;
  }
  PutText(tui, "\r\n Would you like NERAMOND to put a fresh boot sector on floppy (Y/N)? ");
  const bool yes = AskYesNo(tui);
  CloseWindow(tui, window);
  if (!yes) {
    Fail(r, "Floppy boot sector NOT modified.");
    return 0;
  }
  HideCursor(tui);
  int result = 0;
  std::array<uint8_t, layout::kSectorSize> image{};
  if (BuildFreshBootSector(r, drive, image) != 0) {
    Fail(r, "Error getting diskette parameters. Nothing modified.");
    result = -1;
  } else {
    if (IsSystemDiskette(r, drive,
                         std::span<const uint8_t, 25>(image.data() + layout::kBpbOffset, 25)))
      Fail(r, "Use DOS SYS program to keep diskette bootable after virus removal.");
    if (WriteFloppyBootSector(r, static_cast<uint8_t>(drive), image) == 0) {
      ShowMessageBox(tui, " New floppy boot sector is written.", 0);
    } else {
      Fail(r, "Warning: Diskette ravelization failed.");
      result = -1;
    }
  }
  ShowCursor(tui);
  return result;
}

void RavelizeFloppyBr(Repair& r) {
  int16_t drive = 0;
  // The refresh tells the user how it went; the menu has nothing to add.
  if (AskDisketteDrive(r, drive) == 0) (void)RefreshFloppyBootSector(r, drive);
}

}  // namespace qmx::repair
