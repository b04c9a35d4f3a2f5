/*
 * For a run set to erase (eraseFile), adds one start-up note for each of BIOS diskette drives 0
 * and 1 whose image is kept in an archived diskette format, with the read-only advice and the
 * image's path.
 */
#include "scanner/app/archived_diskettes.h"

#include <cstdint>

#include "pc/archiveddiskette.h"
#include "pc/biosdisk.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {

void NoteReadOnlyDiskettes(Scanner& scanner) {
  if (!scanner.settings.eraseFile) return;
  // Disks not served from image files cannot hold an archived diskette, so there is nothing to
  // note.
  const auto* images = dynamic_cast<const pc::ImageBiosDisks*>(&scanner.pc.disks());
  if (!images) return;
  for (const uint8_t drive : {uint8_t{0x00}, uint8_t{0x01}})
    if (const auto format = images->ArchivedDiskette(drive);
        format != pc::ArchivedDisketteFormat::None)
      scanner.startupNotes.push_back(
          pc::ReadOnlyArchiveAdvice(format, ShownText(images->ImagePath(drive))));
}

}  // namespace qmx::scan
