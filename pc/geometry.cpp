#include "pc/geometry.h"

#include <algorithm>
#include <vector>

#include "layout/bootsector.h"
#include "layout/diskette.h"

namespace qmx::pc {
namespace {

std::array<layout::PartitionEntry, layout::kPartitionEntryCount> Table(
    std::span<const uint8_t> mbr) {
  std::array<layout::PartitionEntry, layout::kPartitionEntryCount> table;
  const auto sector = mbr.first<layout::kSectorSize>();
  for (int i = 0; i < layout::kPartitionEntryCount; ++i)
    table[size_t(i)] = layout::ReadPartitionEntry(sector, i);
  return table;
}

// The parameter block of a sector that starts with a jump, or nothing.
bool ParameterBlockOf(std::span<const uint8_t> boot, layout::BiosParameterBlock& bpb) {
  if (boot.size() < layout::kSectorSize || !layout::StartsWithJump(boot)) return false;
  bpb = layout::ReadBiosParameterBlock(boot.first<layout::kSectorSize>());
  return true;
}

// The geometry in a diskette's BIOS parameter block, when it looks like one:
// a jump at the start, 512-byte sectors, one or two heads, a sector count
// that fills whole cylinders. DMF and other formats of odd sizes have it.
bool GeometryFromBpb(std::span<const uint8_t> boot, ImageGeometry& g) {
  layout::BiosParameterBlock b;
  if (!ParameterBlockOf(boot, b)) return false;
  const uint32_t total = b.Sectors();
  const int spt = b.sectorsPerTrack, heads = b.heads;
  if (b.bytesPerSector != layout::kSectorSize || spt < 1 || spt > layout::kMaxSectorsPerTrack ||
      heads < 1 || heads > 2 || total == 0) {
    return false;
  }
  const uint32_t perCylinder = uint32_t(spt) * uint32_t(heads);
  if (total % perCylinder != 0 || total / perCylinder > 255) return false;
  g = {static_cast<int>(total / perCylinder), heads, spt};
  return true;
}

// Heads and sectors per track from the ends of the partitions, when every
// used entry of a partition table agrees on the end sector: what DOS-era
// tools wrote, partitions ending on a cylinder boundary.
bool GeometryFromMbrEnds(
    const std::array<layout::PartitionEntry, layout::kPartitionEntryCount>& table, int& heads,
    int& spt) {
  int maxEndHead = -1;
  int endSector = 0;
  for (const layout::PartitionEntry& e : table) {
    if (e.type == 0) continue;  // unused
    const int sector = layout::SectorOf(e.endCylSec);
    if (sector == 0 || (endSector != 0 && sector != endSector)) return false;
    endSector = sector;
    maxEndHead = std::max(maxEndHead, int(e.endHead));
  }
  if (maxEndHead < 0) return false;
  heads = maxEndHead + 1;
  spt = endSector;
  return true;
}

// A master boot record with a partition table: the signature, and boot flags
// that are 00h or 80h.
bool IsPartitionTable(std::span<const uint8_t> mbr) {
  if (mbr.size() < layout::kSectorSize ||
      !layout::HasBootSignature(mbr.first<layout::kSectorSize>()))
    return false;
  for (const layout::PartitionEntry& e : Table(mbr)) {
    if (e.status != layout::kStatusInactive && e.status != layout::kStatusActive) return false;
  }
  return true;
}

// One C/H/S address of a partition table with the LBA it stands for.
struct ChsAddress {
  layout::Chs at;
  uint64_t lba;
};

ChsAddress AddressOf(uint8_t head, uint16_t cylSec, uint64_t lba) {
  return {{layout::CylinderOf(cylSec), head, layout::SectorOf(cylSec)}, lba};
}

// Does the address name its LBA under `heads` and `spt`? An address past
// what C/H/S can hold is written as cylinder 1023: strictly, with the last
// head and sector of that geometry, as partitioning tools write it; loosely,
// with any head and sector, as some write it.
bool Fits(const ChsAddress& a, int heads, int spt, bool strict) {
  const bool inRange = a.at.head < heads && a.at.sector <= spt;
  if (inRange && layout::LbaOf(a.at, heads, spt) == a.lba) return true;
  constexpr int kLastCylinder = layout::kMaxCylinders - 1;
  if (a.at.cylinder != kLastCylinder || a.lba < uint64_t(kLastCylinder) * heads * spt) return false;
  return strict ? a.at.head == heads - 1 && a.at.sector == spt : true;
}

// The geometry a boot sector's parameter block gives, when it is plausible.
bool GeometryFromBootSector(std::span<const uint8_t> boot, int& heads, int& spt) {
  layout::BiosParameterBlock b;
  if (!ParameterBlockOf(boot, b) || b.bytesPerSector != layout::kSectorSize) return false;
  const int s = b.sectorsPerTrack, h = b.heads;
  if (s < 1 || s > layout::kMaxSectorsPerTrack || h < 1 || h > layout::kMaxHeads) return false;
  heads = h;
  spt = s;
  return true;
}

// Heads and sectors per track of a hard disk image (see GuessGeometry).
void HardDiskHeadsAndSectors(std::span<const uint8_t> mbr, const SectorReader& read, int& heads,
                             int& spt) {
  heads = 16;
  spt = 63;
  if (!IsPartitionTable(mbr)) return;
  std::vector<ChsAddress> addresses;
  int boot = -1;  // the entry whose boot sector is asked: the active one, else the first used
  const std::array<layout::PartitionEntry, layout::kPartitionEntryCount> table = Table(mbr);
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const layout::PartitionEntry& e = table[size_t(i)];
    if (e.type == 0 || e.total == 0) continue;
    if (boot < 0 || (e.status == layout::kStatusActive &&
                     table[size_t(boot)].status != layout::kStatusActive)) {
      boot = i;
    }
    for (const ChsAddress& a : {AddressOf(e.startHead, e.startCylSec, e.rba),
                                AddressOf(e.endHead, e.endCylSec, uint64_t(e.rba) + e.total - 1)}) {
      if (a.at.sector != 0) addresses.push_back(a);
    }
  }
  int bootHeads = 0, bootSpt = 0;
  std::array<uint8_t, layout::kSectorSize> bootSector{};
  const bool bootGeometry = boot >= 0 && read && read(table[size_t(boot)].rba, bootSector) &&
                            GeometryFromBootSector(bootSector, bootHeads, bootSpt);
  int endHeads = 0, endSpt = 0;
  const bool endGeometry = GeometryFromMbrEnds(table, endHeads, endSpt);

  if (!addresses.empty()) {
    auto fitsAll = [&](int h, int s, bool strict) {
      return std::all_of(addresses.begin(), addresses.end(),
                         [&](const ChsAddress& a) { return Fits(a, h, s, strict); });
    };
    // Of several that fit, the boot sector's, then the usual ones, then the
    // old guess from the ends; a strict fit before a loose one.
    static constexpr std::pair<int, int> kCommon[] = {{255, 63}, {240, 63}, {128, 63}, {64, 63},
                                                      {32, 63},  {16, 63},  {128, 32}, {64, 32},
                                                      {32, 32},  {16, 32}};
    std::vector<std::pair<int, int>> preferred;
    if (bootGeometry) preferred.emplace_back(bootHeads, bootSpt);
    preferred.insert(preferred.end(), std::begin(kCommon), std::end(kCommon));
    if (endGeometry) preferred.emplace_back(endHeads, endSpt);
    for (bool strict : {true, false}) {
      for (const auto& [h, s] : preferred) {
        if (fitsAll(h, s, strict)) {
          heads = h;
          spt = s;
          return;
        }
      }
    }
    // A geometry of its own (parted's 4/32, say): the first that fits.
    for (bool strict : {true, false}) {
      for (int s = 63; s >= 1; --s) {
        for (int h = 1; h <= 256; ++h) {
          if (fitsAll(h, s, strict)) {
            heads = h;
            spt = s;
            return;
          }
        }
      }
    }
  }
  // The table names no geometry: the boot sector's, then the old guess.
  if (bootGeometry) {
    heads = bootHeads;
    spt = bootSpt;
  } else if (endGeometry) {
    heads = endHeads;
    spt = endSpt;
  }
}

}  // namespace

bool GuessGeometry(bool diskette, uint64_t size, std::span<const uint8_t> first,
                   ImageGeometry& geometry, std::string& error, const SectorReader& read) {
  if (size == 0) {
    error = "the image is empty";
    return false;
  }
  if (diskette) {
    if (const layout::DisketteFormat* f = layout::DisketteFormatOfSize(size)) {
      geometry = {f->cylinders, f->heads, f->sectorsPerTrack};
      return true;
    }
    if (GeometryFromBpb(first, geometry)) return true;
    if (const layout::DisketteFormat* f = layout::SmallestDisketteFormatHolding(size)) {
      geometry = {f->cylinders, f->heads, f->sectorsPerTrack};
      return true;
    }
    error =
        std::to_string(size) + " bytes fit no diskette format; give the geometry with chs=C/H/S";
    return false;
  }
  int heads = 16;
  int spt = 63;
  HardDiskHeadsAndSectors(first, read, heads, spt);
  // Whole cylinders only, as a BIOS counts them: a partial last cylinder
  // would make a whole-track read of it fail. Its sectors stay within reach
  // by LBA.
  const uint64_t perCylinder = uint64_t(heads) * uint64_t(spt) * layout::kSectorSize;
  const uint64_t whole = std::clamp<uint64_t>(size / perCylinder, 1, layout::kMaxCylinders);
  geometry = {static_cast<int>(whole), heads, spt};
  return true;
}

}  // namespace qmx::pc
