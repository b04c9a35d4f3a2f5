/*
 * Carries out the master boot record actions and the screens they share. Each action opens a
 * window and reads the first hard disk's MBR through ReadMbr, then shows it, saves it to a file,
 * merges it into a file, or writes a record back to the disk. Failures are reported with a beep
 * and a line of text or a message box. IsValidMbr judges a record under the repair rules for this
 * disk's geometry, and it reads the active entry's boot sector to do so, so it touches the disk
 * even when the record came from a file. BuildNewMbr and MergeCurrentTable decide which block of
 * the current record survives: the 64-byte table, or the 75 bytes from offset 437 on a disk with
 * secured partitions.
 */
#include "repair/mbrops.h"

#include <algorithm>
#include <array>

#include "common/bootcode.h"
#include "layout/bootsector.h"
#include "pc/dosfs.h"
#include "repair/picker.h"
#include "repair/sector.h"
#include "repair/sectorfile.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kBlue = 1, kRed = 4, kLightGrey = 7, kYellow = 14, kWhite = 15;
constexpr int kDoubleFrame = 0, kSingleFrame = 1, kDoubleHorizontalFrame = 3;

// The windows of the MBR actions: white on blue, the frame yellow on black.
TextWindow ActionWindow(int left, int top, int right, int bottom, std::string_view title) {
  return MakeWindow(left, top, right, bottom, kWhite, kBlue, kYellow, kBlack,
                    kDoubleHorizontalFrame, true, title);
}

// A window that cannot open ends its action with a beep.
[[nodiscard]] bool Open(Repair& r, TextWindow& window) {
  // OpenWindow returns 0 on success. On any other value there is no window to close, so callers
  // return at once without calling CloseWindow.
  if (OpenWindow(r.tui, window) == 0) return true;
  ErrorBeep(r.machine());
  return false;
}

void Fail(Repair& r, std::string_view message) {
  ErrorBeep(r.machine());
  ShowMessageBox(r.tui, message, 0);
}

// The printable ASCII characters stand for themselves in a dump, everything else is a dot.
char DumpCharacter(uint8_t byte) {
  return byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
}

}  // namespace

void ShowMbrDump(Repair& r, std::span<const uint8_t, layout::kSectorSize> mbr,
                 std::string_view title) {
  Tui& tui = r.tui;
  // The window fills the 80x25 screen, and the title is cut to 78 characters so it fits inside an
  // 80-column frame.
  TextWindow window = MakeWindow(1, 1, 80, 25, kLightGrey, kBlack, kWhite, kBlue, kSingleFrame,
                                 false, title.substr(0, 78));
  if (OpenWindow(tui, window) != 0) return;
  const bool colour = tui.screen.colourMode != 0;
  const uint8_t normal = tui.tty.Attribute();
  const uint8_t table = ComposeAttribute(tui, kBlack, kYellow);
  constexpr int kTableStart = layout::kPartitionTableOffset,
                kTableEnd = layout::kBootSignatureOffset;
  // Each row holds 25 bytes: hex pairs fill columns 1-49 and the characters fill columns 52-76,
  // over rows 1-21. For example, byte 446 lands at row 18 (446 / 25 + 1), hex column 43 and
  // character column 73.
  for (int i = 0; i < static_cast<int>(layout::kSectorSize); ++i) {
    const int k = i % 25, row = i / 25 + 1;
    // The table is highlighted only in colour; in monochrome the closing line also drops the
    // remark about the highlight.
    const bool highlighted = colour && i >= kTableStart && i < kTableEnd;
    SetTextAttribute(tui, highlighted ? table : normal);
    GotoXY(tui, 2 * k + 1, row);
    PrintF(tui, "%02X", mbr[static_cast<size_t>(i)]);
    GotoXY(tui, k + 52, row);
    tui.tty.Put(DumpCharacter(mbr[static_cast<size_t>(i)]));
  }
  SetTextAttribute(tui, normal);
  PutText(tui, colour ? "\r\n\n HIGHLIGHTED area is partition table.  Press a key to continue . . ."
                      : "\r\n\n  Press a key to continue . . .");
  WaitForKey(tui);
  CloseWindow(tui, window);
}

void ShowSectorDump(Repair& r, std::span<const uint8_t, layout::kSectorSize> sector) {
  Tui& tui = r.tui;
  TextWindow window =
      MakeWindow(1, 1, 80, 25, kBlack, kLightGrey, kWhite, kRed, kSingleFrame, false);
  if (OpenWindow(tui, window) != 0) return;
  DumpSector(tui, sector);
  PutText(tui, "\r\n\n   Press a key to continue");
  WaitForKey(tui);
  CloseWindow(tui, window);
}

void ShowPartitionTable(Repair& r, std::span<const uint8_t, kTableBlockSize> table) {
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(4, 12, 78, 24, kBlack, kYellow, kBlack, kWhite, kDoubleFrame, true,
                                 "[ PARTITION TABLE ]");
  if (OpenWindow(tui, window) != 0) return;
  PutText(tui, "         START              END        STATUS    RBA     TOTAL\r\n");
  PutText(tui, "TYPE  H    C    S       H    C    S                            \r\n");
  PutText(tui, "--------------------------------------------------------------------\r\n");
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const auto entry =
        layout::ParsePartitionEntry(std::span<const uint8_t, layout::kPartitionEntrySize>(
            table.data() + i * layout::kPartitionEntrySize, layout::kPartitionEntrySize));
    // The type is left-justified in two columns (a '0' flag beside '-' pads nothing).
    PrintF(tui, " %-2X   %-4d %-4d %-3d     %-4d %-4d %-3d     %c      %-6ld  %-6ld\r\n",
           entry.type, entry.startHead, layout::CylinderOf(entry.startCylSec),
           layout::SectorOf(entry.startCylSec), entry.endHead, layout::CylinderOf(entry.endCylSec),
           layout::SectorOf(entry.endCylSec), entry.status == layout::kStatusActive ? 'A' : 'I',
           static_cast<long>(entry.rba), static_cast<long>(entry.total));
  }
  PutText(tui, "\r\n Press a key to continue . . .");
  WaitForKey(tui);
  CloseWindow(tui, window);
}

void ShowBpb(Repair& r, std::span<const uint8_t, layout::kSectorSize> bootSector) {
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(10, 6, 72, 20, kWhite, kBlack, kRed, kWhite, kDoubleFrame, true,
                                 "[ BIOS PARAMETER BLOCK ]");
  if (OpenWindow(tui, window) != 0) return;
  const layout::BiosParameterBlock b = layout::ReadBiosParameterBlock(bootSector);
  // A 16-bit total of zero means the count is held in the 32-bit field instead.
  const long total = b.totalSectors != 0 ? static_cast<long>(b.totalSectors)
                                         : static_cast<long>(b.totalSectorsLarge);
  PutText(tui, "\r\n");
  PrintF(tui, " SECTOR SIZE   = %d\r\n", b.bytesPerSector);
  PrintF(tui, " SEC PER CLU   = %u\r\n", b.sectorsPerCluster);
  PrintF(tui, " RESERVED SECS = %u\r\n", b.reservedSectors);
  PrintF(tui, " FAT COUNT     = %d\r\n", b.fatCount);
  PrintF(tui, " ROOT SIZE     = %u\r\n", b.rootEntries);
  PrintF(tui, " TOTAL SECS    = %ld\r\n", total);
  PrintF(tui, " MEDIA DESC    = %02X\r\n", b.mediaDescriptor);
  PrintF(tui, " SEC PER FAT   = %u\r\n", b.sectorsPerFat);
  PutText(tui, "\r\n Press a key to continue . . .");
  WaitForKey(tui);
  CloseWindow(tui, window);
}

bool ActiveBootSectorPasses(Repair& r, const layout::PartitionEntry& entry) {
  // A buffer of its own: the searches test sectors of a track buffer that
  // must not change under them.
  std::array<uint8_t, layout::kSectorSize> sector{};
  // Only a clean read counts: a sector the disk calls bad holds nothing to judge.
  if (ReadHardDiskSector(r, entry.startHead, layout::CylinderOf(entry.startCylSec),
                         layout::SectorOf(entry.startCylSec), sector) != TransferResult::Done)
    return false;
  return common::IsHardDiskBootSector(sector);
}

bool IsValidMbr(Repair& r, std::span<const uint8_t, layout::kSectorSize> mbr) {
  // Validity depends on this disk: the rules come from repairGeometry, and the callback reads the
  // active entry's boot sector from the disk, whichever buffer mbr came from.
  return common::IsValidMbr(
      mbr, common::BootRecordRules::ForRepair(r.repairGeometry),
      [&r](const layout::PartitionEntry& entry) { return ActiveBootSectorPasses(r, entry); });
}

void BuildNewMbr(const Repair& r, std::span<const uint8_t, layout::kSectorSize> current,
                 std::span<uint8_t, layout::kSectorSize> out) {
  // Without secured partitions, BuildCleanMbr combines the clean code with the current record.
  if (r.specialPartitionFlag != kSpecialPartition) {
    common::BuildCleanMbr(current, out);
    return;
  }
  // The transfer block is saved before the clean image is copied, because ConstructNewMbr passes
  // the same buffer as current and out. Copying the image first could overwrite bytes 437-511
  // before they were kept.
  std::array<uint8_t, kTransferBlockSize> block;
  std::copy_n(current.begin() + kTransferBlockOffset, block.size(), block.begin());
  const auto image = common::CleanMbrImage();
  std::copy(image.begin(), image.end(), out.begin());
  std::copy(block.begin(), block.end(), out.begin() + kTransferBlockOffset);
}

void MergeCurrentTable(const Repair& r, std::span<const uint8_t, layout::kSectorSize> current,
                       std::span<uint8_t, layout::kSectorSize> file) {
  const bool secured = r.specialPartitionFlag == kSpecialPartition;
  // On a secured disk, bytes 437-511 are copied, which keeps the 9 bytes in front of the table and
  // the signature. Otherwise bytes 446-509 are copied, the table alone. The rest of the file's
  // image stays as it was.
  const size_t offset = secured ? kTransferBlockOffset : kTableBlockOffset;
  const size_t size = secured ? kTransferBlockSize : kTableBlockSize;
  const std::span<const uint8_t> block = current.subspan(offset, size);
  std::copy(block.begin(), block.end(), file.subspan(offset, size).begin());
}

void ShowCurrentMbr(Repair& r) {
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (ReadMbr(r, mbr) != 0) {
    Fail(r, "Cannot read MBR.");
    return;
  }
  ShowMbrDump(r, mbr, "[ CURRENT MBR ]");
  // The dump is always shown. The table is shown only when the record is valid for this disk, and
  // that check also reads the active boot sector.
  if (IsValidMbr(r, mbr)) {
    ShowPartitionTable(r, std::span<const uint8_t, kTableBlockSize>(mbr.data() + kTableBlockOffset,
                                                                    kTableBlockSize));
  } else {
    Fail(r, "Current partition table does not match disk layout.");
  }
}

void ConstructNewMbr(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window = ActionWindow(5, 9, 77, 22, "[ CONSTRUCT NEW MBR ]");
  if (!Open(r, window)) return;
  PutText(tui, "\r\n This option combines current partition table and QMX MBR code.\r\n");
  PutText(tui, " Would you like to do this (Y/N)? ");
  if (!AskYesNo(tui)) {
    CloseWindow(tui, window);
    return;
  }
  PutText(tui, "\r\n");
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (ReadMbr(r, mbr) != 0) {
    ErrorBeep(r.machine());
    PutText(tui, " Cannot read current MBR\r\n");
  } else {
    // Built in place: current and out are the same buffer, and the secured path of BuildNewMbr
    // copies its block out before writing.
    BuildNewMbr(r, mbr, mbr);
    if (WriteMbr(r, mbr) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, "\r\n Error writing to MBR.\r\n");
    } else {
      PutText(tui, "\r\n Operation completed successfully.\r\n");
    }
  }
  // Every outcome stays on screen for two seconds before the window closes.
  PauseMilliseconds(tui, 2000);
  CloseWindow(tui, window);
}

void BackupCurrentMbr(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window = ActionWindow(5, 9, 77, 22, "[ BACKUP MBR ]");
  if (!Open(r, window)) return;
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (ReadMbr(r, mbr) != 0) {
    ErrorBeep(r.machine());
    PutText(tui, "\r\n Cannot read MBR.\r\n");
  } else {
    // Without a diskette in A: there is none to ask for: the file goes to
    // the host, and the user is told where.
    if (r.machine().dos().IoctlIsRemovable(0) == pc::RemovableAnswer::Removable)
      PutText(tui, "\r\n Make sure you have a NON-write-protected floppy diskette in A:\r\n");
    else
      PutText(tui, "\r\n The file goes to the current directory, or to the path you type.\r\n");
    PutText(tui, " Press a key when ready . . .");
    WaitForKey(tui);
    PutText(tui, "\r\n");
    std::string name;
    // A cancelled file name leaves without writing and without the pause.
    if (!AskFileName(r, name)) {
      CloseWindow(tui, window);
      return;
    }
    // The MBR written to the file is the one read before the wait for a key; it is not read again.
    if (WriteSectorFile(r, name, mbr, 0) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, "\r\n Not written.\r\n");
    } else {
      PutText(tui, "\r\n Operation completed successfully.");
      PutWrittenTo(r, name);
    }
  }
  PauseMilliseconds(tui, 2000);
  CloseWindow(tui, window);
}

void ReplaceCurrentMbr(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window = ActionWindow(5, 9, 77, 22, "[ REPLACE MBR ]");
  if (!Open(r, window)) return;
  PutText(tui, "\r\n This option replaces the MBR of the first hard disk.\r\n");
  PutText(tui, " Make sure the file you specify has a valid MBR.\r\n");
  const uint8_t normal = tui.tty.Attribute();
  // The word "Warning" is drawn blue on red only in colour, and the saved attribute is restored
  // right after it.
  if (tui.screen.colourMode) SetTextAttribute(tui, ComposeAttribute(tui, kBlue, kRed));
  PutText(tui, " Warning: ");
  SetTextAttribute(tui, normal);
  PutText(tui, " This command may cause damage if used incorrectly.\r\n");
  PutText(tui, " Would you like to do this (Y/N)? ");
  const bool yes = AskYesNo(tui);
  PutText(tui, "\r\n");
  if (!yes) {
    PutText(tui, " No changes made.\r\n");
  } else {
    std::string path;
    // Cancelling the file choice closes the window at once and skips the pause.
    if (!AskFileInDirectory(r, path)) {
      CloseWindow(tui, window);
      return;
    }
    std::array<uint8_t, layout::kSectorSize> image{};
    // The checks run in order: the file is read, then judged against this disk, and only then
    // written. A failure at any step leaves the disk's MBR untouched.
    if (ReadSectorFile(r, path, image) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, "\r\n Error retrieving the file.  No changes made.\r\n");
    } else if (!IsValidMbr(r, image)) {
      // The file's table is judged against this disk: its active entry's
      // boot sector is read from here.
      ErrorBeep(r.machine());
      PutText(tui, "\r\n File does not have a valid MBR. No changes made.\r\n");
    } else if (WriteMbr(r, image) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, "\r\n Cannot write to MBR\r\n");
    } else {
      PutText(tui, "\r\n Operation completed successfully.");
    }
  }
  PauseMilliseconds(tui, 2000);
  CloseWindow(tui, window);
}

void MakeMbr(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window = ActionWindow(2, 9, 79, 22, "[ MAKE MBR ]");
  if (!Open(r, window)) return;
  PutText(tui, "\r\n This option combines the current partition table and a file you specify.");
  PutText(tui, "\r\n The current MBR will stay the same. The file will be updated.\r\n");
  PutText(tui, " Press a key when ready . . .\r\n");
  WaitForKey(tui);
  PutText(tui, "\r\n");
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (ReadMbr(r, mbr) != 0) {
    ErrorBeep(r.machine());
    PutText(tui, "\r\n Cannot read current MBR\r\n");
  } else {
    std::string path;
    if (!AskFileInDirectory(r, path)) {
      CloseWindow(tui, window);
      return;
    }
    std::array<uint8_t, layout::kSectorSize> image{};
    if (ReadSectorFile(r, path, image) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, "\r\n Error accessing file.\r\n");
    } else {
      // The current table, or the transfer block, goes into the file's image; the disk is only
      // read in this action, never written.
      MergeCurrentTable(r, mbr, image);
      if (WriteSectorFile(r, path, image, 1) != 0) {
        ErrorBeep(r.machine());
        PutText(tui, "\r\n Error updating file.\r\n");
      } else {
        PutText(tui, "\r\n Operation completed successfully. File updated.");
        PutWrittenTo(r, path);
      }
    }
  }
  PauseMilliseconds(tui, 2000);
  CloseWindow(tui, window);
}

void DisplayCurrentBr(Repair& r) {
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (ReadMbr(r, mbr) != 0) {
    Fail(r, "Cannot read MBR.");
    return;
  }
  // An invalid record gets two message boxes in turn, and the second one comes with a beep.
  if (!IsValidMbr(r, mbr)) {
    ShowMessageBox(r.tui, "Cannot find a valid MBR", 0);
    Fail(r, "Cannot locate a bootable partition.");
    return;
  }
  // Only the first active entry that is plausible on this geometry and whose first sector reads is
  // shown. Implausible or unreadable active entries are skipped and the loop goes on.
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const layout::PartitionEntry entry = layout::ReadPartitionEntry(mbr, i);
    if (entry.status != layout::kStatusActive ||
        !common::IsPlausiblePartitionEntryOnDisk(entry, r.repairGeometry))
      continue;
    std::array<uint8_t, layout::kSectorSize> boot{};
    // One sector is read from drive 80h at the entry's starting head, cylinder and sector.
    if (TransferSectors(r, 2, 0x80, entry.startHead, layout::CylinderOf(entry.startCylSec),
                        layout::SectorOf(entry.startCylSec), 1, boot) != TransferResult::Done)
      continue;
    ShowSectorDump(r, boot);
    // The dump is shown whether or not the sector passes; the parameter block is shown only when
    // it does.
    if (common::IsHardDiskBootSector(boot)) {
      ShowBpb(r, boot);
    } else {
      ShowMessageBox(r.tui, "Active partition boot record has invalid BPB.", 0);
    }
    return;
  }
  // Reached when no active entry qualifies, including a table with no entry marked active.
  Fail(r, "Cannot locate a bootable partition.");
}

}  // namespace qmx::repair
