// Diskettes kept in an archivist's format (ImageDisk, Teledisk) are only read: a run
// that would repair them says so once at its start, with the way to a raw
// image that can be repaired, instead of leaving the user with a bare
// "Write-protected disk" at each finding.
#pragma once

#include "scanner/app/settings.h"

namespace qmx::scan {

// With -E, one start-up note for each diskette drive holding such an image.
void NoteReadOnlyDiskettes(Scanner& scanner);

}  // namespace qmx::scan
