#include "scanner/app/archived_diskettes.h"

#include <cstdint>

#include "pc/archiveddiskette.h"
#include "pc/biosdisk.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {

void NoteReadOnlyDiskettes(Scanner& scanner) {
  if (!scanner.settings.eraseFile) return;
  const auto* images = dynamic_cast<const pc::ImageBiosDisks*>(&scanner.pc.disks());
  if (!images) return;
  // A Teledisk image is refused when it is attached: only ImageDisk is ever in a drive.
  for (const uint8_t drive : {uint8_t{0x00}, uint8_t{0x01}})
    if (images->ArchivedDiskette(drive))
      scanner.startupNotes.push_back(pc::ReadOnlyArchiveAdvice(
          pc::ArchivedDisketteFormat::ImageDisk, ShownText(images->ImagePath(drive))));
}

}  // namespace qmx::scan
