#include "scanner/app/archived_diskettes.h"

#include <array>
#include <cstdint>
#include <fstream>

#include "pc/archiveddiskette.h"
#include "pc/biosdisk.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {

void NoteReadOnlyDiskettes(Scanner& scanner) {
  if (!scanner.settings.eraseFile) return;
  const auto* images = dynamic_cast<const pc::ImageBiosDisks*>(&scanner.pc.disks());
  if (!images) return;
  for (const uint8_t drive : {uint8_t{0x00}, uint8_t{0x01}}) {
    const std::string path = images->ImagePath(drive);
    if (path.empty()) continue;
    std::array<char, 4> head{};
    std::ifstream file(path, std::ios::binary);
    file.read(head.data(), head.size());
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(head.data()),
                                 static_cast<size_t>(file.gcount()));
    const pc::ArchivedDisketteFormat format = pc::ArchivedDisketteFormatOf(bytes);
    if (format != pc::ArchivedDisketteFormat::None)
      scanner.startupNotes.push_back(pc::ReadOnlyArchiveAdvice(format, ShownText(path)));
  }
}

}  // namespace qmx::scan
