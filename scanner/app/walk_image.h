// Disk images met in a walk (the diskette images of a software collection,
// an image inside an archive): opened as the disk they hold, as archives are
// opened. The boot records are checked (boot viruses are what diskettes
// carry) and every FAT volume is walked, its files named inside the image's
// own name (C:\COLL\GAME.IMG\GAME\PLAY.COM, a partition of a hard disk image
// as ...\HD.IMG\PART2\...). A file is changed inside an image only by -E, and
// only in an image on a host folder that may be written, with the undo
// journal beside it; an image inside an archive is read only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "scanner/app/settings.h"
#include "scanner/app/walk_file.h"

namespace qmx::scan {

// True for the names disk images go by (.IMG .IMA .DSK .VFD .FLP .144 .720
// .360, in any case): the extension after the last '.'.
bool IsImageName(std::string_view name);
// Worth looking at as a disk image: it has such a name, or the size of a
// standard diskette format (whose first sector then decides).
bool MayBeImage(const Scanner& scanner, const pc::FindEntry& entry);

// What became of a file that may be an image.
enum class ImageTaken {
  Opened,    // looked at as an image, or said why not: nothing more to do
  AsFile,    // an image name but no DOS disk: said, and to be scanned as a file
  NotImage,  // only its size looked like an image: a file like any other
};

// The file `entry`, listed in `where` and shown as `shown`. Files scanned in
// its volumes are counted into `counter`; `stopped` is set when the user
// stopped the scan.
[[nodiscard]] ImageTaken ScanImage(Scanner& scanner, const ShownPaths& shown,
                                   const pc::FindEntry& entry, const pc::DosDir& where,
                                   unsigned& counter, bool& stopped);
// The same for an image unpacked from an archive, read only.
[[nodiscard]] ImageTaken ScanImageInMemory(Scanner& scanner, const ShownPaths& shown,
                                           std::span<const uint8_t> bytes, unsigned& counter,
                                           bool& stopped);

}  // namespace qmx::scan
