/*
 * Builds the text that tells why a disk can't be cleaned when it is a container-format image, or
 * an empty string otherwise. One entry point takes a BIOS disk number, the other a DOS path.
 */
#include "scanner/app/readonlyimage.h"

#include "common/format.h"
#include "pc/biosdisk.h"
#include "pc/vdisk.h"

namespace qmx::scan {

std::string ContainerImageNotWritten(Scanner& scanner, int biosDisk) {
  // Only image-backed disks can name a container format; any other disk kind, or a negative disk
  // number, gives no text.
  const auto* images = dynamic_cast<const pc::ImageBiosDisks*>(&scanner.pc.disks());
  if (!images || biosDisk < 0) return {};
  const std::string_view format = images->ContainerFormat(static_cast<uint8_t>(biosDisk));
  if (format.empty()) return {};
  return "the disk is a " + std::string(format) +
         " image, read-only here; to clean it, convert it to a raw image (" +
         std::string(pc::kConvertToRaw) + ")";
}

std::string ContainerImageNotWrittenAt(Scanner& scanner, std::string_view dosPath) {
  // The path must start with a letter and a colon; A maps to drive 0, and an unmounted drive gives
  // no text.
  if (dosPath.size() < 2 || dosPath[1] != ':') return {};
  const char letter = common::ToUpperAscii(dosPath[0]);
  if (letter < 'A' || letter > 'Z') return {};
  const pc::DriveMount* mount = scanner.pc.dos().MountOf(letter - 'A');
  return mount ? ContainerImageNotWritten(scanner, mount->biosDisk) : std::string();
}

}  // namespace qmx::scan
