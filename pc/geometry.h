// The geometry (cylinders, heads, sectors per track) that the BIOS gives a
// disk image: what INT 13h function 08h reports and what its C/H/S
// addresses mean.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "layout/sector.h"

namespace qmx::pc {

// Cylinders, heads and sectors per track of an image.
struct ImageGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectorsPerTrack = 0;
  uint64_t Sectors() const { return uint64_t(cylinders) * heads * sectorsPerTrack; }
  bool operator==(const ImageGeometry&) const = default;
};

// Reads sector `lba` of an image; false when it lies past the end or
// cannot be read.
using SectorReader =
    std::function<bool(uint64_t lba, std::array<uint8_t, layout::kSectorSize>& sector)>;

// The geometry the BIOS gives an image of `size` bytes whose first sector is
// `first` (fewer than 512 bytes when the image is shorter); `read` reaches
// the image's other sectors (none when empty).
//
// Diskettes: a standard diskette size (160K to 2.88M) gives its format; other
// sizes take the geometry of the boot sector's BIOS parameter block when it
// is plausible, else the smallest standard format that holds the image, so a
// truncated image keeps its format and its missing tail reads as "sector not
// found". An image above 2.88M with no usable parameter block is refused.
//
// Hard disks: heads and sectors per track are those under which the start
// and end C/H/S of every used entry of the master boot record's partition
// table name the sector its LBA names (an address past cylinder 1023, which
// C/H/S cannot hold, saturates at cylinder 1023). Where several geometries
// fit, the one in the active partition's boot sector is taken, then the
// common translations (255/63, 240/63, 128/63, 64/32, 16/63, ...). When no
// geometry fits the table, the boot sector's own, then heads and sectors
// from the partitions' ends when every used entry agrees (largest end head +
// 1 heads, the common end sector as sectors per track), else 16 heads and 63
// sectors. Cylinders are the whole cylinders of the size (at least 1, at
// most 1024), as a BIOS reports them; the sectors of a partial last cylinder
// are read by LBA (BiosDisks::ReadSectors), not by cylinder, head and sector.
//
// An empty image is refused. False with a message when there is no geometry.
bool GuessGeometry(bool diskette, uint64_t size, std::span<const uint8_t> first,
                   ImageGeometry& geometry, std::string& error, const SectorReader& read = {});

}  // namespace qmx::pc
