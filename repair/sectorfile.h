// Sector files: a sector kept in a file of its own, 512 bytes without a
// header (MBR backups and images, copies of single sectors).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "layout/sector.h"
#include "repair/repair.h"

namespace qmx::repair {

// The first 512 bytes of the file `name` (a DOS path). 0, or -1 when it
// cannot be opened or is shorter than 512 bytes (the file error report has
// been shown then).
[[nodiscard]] int ReadSectorFile(Repair& repair, std::string_view name,
                                 std::span<uint8_t, layout::kSectorSize> buffer);

// Writes the 512 bytes as the file `name`. An existing file is replaced only
// after "[ OVERWRITE ]" is answered with Y, unless `replaceWithoutAsking`.
// The file is written under a temporary name beside it and renamed into
// place when complete, so the name holds the old file or the whole new one,
// never a part. 0, or -1 when the user said N (nothing shown) or the file
// could not be written (the file error report has been shown then).
[[nodiscard]] int WriteSectorFile(Repair& repair, std::string_view name,
                                  std::span<const uint8_t, layout::kSectorSize> buffer,
                                  int replaceWithoutAsking);

}  // namespace qmx::repair
