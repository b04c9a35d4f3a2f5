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

// A typed file name that names a host file rather than a DOS one: it holds
// a "/" ("/tmp/mbr.bin", "../x.bin", "rescue/mbr.bin") or starts with "~/".
// Anything else ("MBR.BAK", "D:\\SAVE\\MBR.BAK") keeps its DOS meaning.
bool IsHostPathName(std::string_view name);

// The host path a typed host path names: "~" is the user's home, a relative
// path starts from the directory the program was started in.
std::string ResolveHostPathName(const Repair& repair, std::string_view name);

// Where the file `name` is on the host, for telling the user after a write:
// its host path, or its full DOS path when the host holds no such file of
// its own (a file inside a disk image).
std::string WhereSectorFileIs(Repair& repair, std::string_view name);
// "\r\n Written to PATH" after a success line, PATH as WhereSectorFileIs gives it.
void PutWrittenTo(Repair& repair, std::string_view name);

// ReadSectorFile and WriteSectorFile take a host path (IsHostPathName) as
// well as a DOS one.

// Writes the 512 bytes as the file `name`. An existing file is replaced only
// after "[ OVERWRITE ]" is answered with Y, unless `replaceWithoutAsking`.
// The file is written under a temporary name beside it and renamed into
// place when complete, so the name holds the old file or the whole new one,
// never a part. A host path never writes through a link that stands where
// the file goes: that is refused with a message. 0, or -1 when the user said N (nothing shown) or
// the file could not be written (the file error report has been shown then).
[[nodiscard]] int WriteSectorFile(Repair& repair, std::string_view name,
                                  std::span<const uint8_t, layout::kSectorSize> buffer,
                                  int replaceWithoutAsking);

}  // namespace qmx::repair
