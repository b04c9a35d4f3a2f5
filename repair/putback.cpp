/*
 * Works out the one sector that would put a lost partition back into a disk's tables, given the
 * MBR, the LBA of a found boot sector or extended record, and a PutBackDisk that reads sectors and
 * gives the disk's size and geometry. Each PutBack is either possible, with the sector to write,
 * or refused, with a reason for the user. PutBackBootSector adds a primary entry to the MBR, or
 * rebuilds the lost first record of the extended partition that holds the find. PutBackExtended
 * follows the found chain with ChainEnd and adds an extended entry covering it. Conflict screens
 * every new entry, and SetEntryAddresses fills its CHS fields.
 */
#include "repair/putback.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"

namespace qmx::repair {
namespace {

using Entries = std::array<layout::PartitionEntry, layout::kPartitionEntryCount>;

// A chain longer than this is broken or loops; no disk of the day held so
// many logical drives.
constexpr int kMaxChainSteps = 300;
// Below this many clusters a FAT has 12-bit entries, as DOS decides it.
constexpr uint64_t kFat12Clusters = 4085;
// A FAT16 volume with fewer sectors in all than this gets type 0x04; one with this many or more
// gets 0x06.
constexpr uint64_t kSmallFat16Sectors = 65536;

bool IsExtendedType(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// One past the entry's last sector, summed in 64 bits so that an rba near 2^32 plus its total
// cannot wrap round.
uint64_t EndOf(const layout::PartitionEntry& e) {
  return uint64_t(e.rba) + e.total;
}

// The entries of a record; a sector without the signature holds no table.
Entries TableOf(std::span<const uint8_t, layout::kSectorSize> mbr) {
  // Value-initialised, so a record without the signature reads as four entries of type 0, all
  // free.
  Entries entries{};
  if (!layout::HasBootSignature(mbr)) return entries;
  for (int i = 0; i < layout::kPartitionEntryCount; ++i)
    entries[size_t(i)] = layout::ReadPartitionEntry(mbr, i);
  return entries;
}

PutBack Refuse(std::string reason) {
  PutBack p;
  p.reason = std::move(reason);
  return p;
}

// Why sectors [start, end) cannot go into the table, or "" when they can.
std::string Conflict(const Entries& entries, uint64_t start, uint64_t end, uint64_t diskSectors) {
  if (end > diskSectors) return "It would end past the end of the disk.";
  if (end > 0xFFFFFFFFull) return "It lies beyond what a partition table can hold.";
  bool free = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const layout::PartitionEntry& e = entries[i];
    if (e.type == 0) {
      free = true;
      continue;
    }
    const int number = static_cast<int>(i) + 1;
    if (e.rba == start) return common::Format("It is already entry %d of the table.", number);
    // Half-open ranges: an entry at 63 with 100 sectors ends at 163, so a find starting at 163
    // does not overlap it.
    if (start < EndOf(e) && e.rba < end)
      return common::Format("It overlaps entry %d of the partition table.", number);
  }
  return free ? std::string() : std::string("The partition table has no free entry.");
}

void PutSignature(std::span<uint8_t, layout::kSectorSize> sector) {
  sector[layout::kBootSignatureOffset] = 0x55;
  sector[layout::kBootSignatureOffset + 1] = 0xAA;
}

// The MBR with `entry` in its first free slot. A record without the
// signature gets it and an empty table; its code bytes stay as they are.
PutBack WithEntry(std::span<const uint8_t, layout::kSectorSize> mbr,
                  const layout::PartitionEntry& entry) {
  // The whole record is copied, so its boot code and any entries already in it are kept.
  PutBack p;
  p.possible = true;
  std::copy(mbr.begin(), mbr.end(), p.sector.begin());
  if (!layout::HasBootSignature(mbr)) {
    std::fill_n(p.sector.begin() + layout::kPartitionTableOffset,
                layout::kPartitionEntryCount * layout::kPartitionEntrySize, uint8_t{0});
    PutSignature(p.sector);
  }
  // Conflict has already found a free slot in the same table, so the entry goes into the first
  // slot of type 0.
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    if (layout::ReadPartitionEntry(p.sector, i).type != 0) continue;
    layout::WritePartitionEntry(p.sector, i, entry);
    break;
  }
  return p;
}

layout::PartitionEntry NewEntry(uint8_t type, uint64_t start, uint64_t sectors,
                                const common::DiskGeometry& geometry, uint64_t relativeTo = 0) {
  layout::PartitionEntry e;
  e.type = type;
  // Records inside an extended partition store starts relative to it: with the partition at 2048
  // and a find at 2111, rba is 63. The CHS fields still come from the absolute start.
  e.rba = static_cast<uint32_t>(start - relativeTo);
  e.total = static_cast<uint32_t>(sectors);
  SetEntryAddresses(e, start, geometry);
  return e;
}

// The first record after `from` and before `end` that looks like one of a
// chain, or nothing. The search stops at the disk's end: an extended entry
// may claim up to 2^32 sectors, and each sector past the end would be asked
// for in turn.
std::optional<uint64_t> NextRecord(uint64_t from, uint64_t end, const PutBackDisk& disk,
                                   SectorImage& record) {
  // Clamped so that no sector past the disk is read.
  end = std::min(end, disk.sectors);
  for (uint64_t lba = from; lba < end; ++lba)
    if (disk.read(lba, record) && LooksLikeExtendedRecord(record)) return lba;
  return std::nullopt;
}

// A find inside the extended partition `ext` (entry `number`): when the
// partition's first record is lost, that record rebuilt around the find.
PutBack RebuildFirstRecord(const layout::PartitionEntry& ext, int number, uint64_t findLba,
                           uint64_t total, std::span<const uint8_t, layout::kSectorSize> boot,
                           const PutBackDisk& disk) {
  SectorImage first{};
  if (!disk.read(ext.rba, first)) return Refuse("The extended partition's record is unreadable.");
  // A signature means the first record is still there, so the find is one of its logical drives,
  // not a lost first drive.
  if (layout::HasBootSignature(first))
    return Refuse(common::Format("It is a logical drive of extended entry %d.", number));
  const uint64_t end = findLba + total;
  // The find cannot sit on the record's own sector, and it must end inside the partition.
  if (findLba == ext.rba || end > EndOf(ext))
    return Refuse("It does not fit in the extended partition.");
  SectorImage record{};
  // A chain record between the partition's start and the find would make the find a later drive,
  // not the first.
  if (NextRecord(ext.rba + 1, findLba, disk, record))
    return Refuse("It is not the extended partition's first drive.");
  PutBack p;
  p.possible = true;
  p.lba = ext.rba;
  const uint8_t type = FatPartitionType(boot, findLba, end - 1, disk.geometry);
  layout::WritePartitionEntry(p.sector, 0, NewEntry(type, findLba, total, disk.geometry, ext.rba));
  if (const auto next = NextRecord(end, EndOf(ext), disk, record)) {
    const layout::PartitionEntry drive = layout::ReadPartitionEntry(record, 0);
    // The link covers the next record and its drive: a record at 10000 whose drive has rba 63 and
    // 5000 sectors gives a link of 5063 sectors.
    const uint64_t sectors = uint64_t(drive.rba) + drive.total;
    layout::WritePartitionEntry(p.sector, 1,
                                NewEntry(0x05, *next, sectors, disk.geometry, ext.rba));
  }
  PutSignature(p.sector);
  return p;
}

}  // namespace

bool PastChsReach(uint64_t lba, const common::DiskGeometry& geometry) {
  // Cylinders are counted as lba / (heads × sectors per track). A geometry with zero sectors per
  // cylinder counts as out of reach.
  const uint64_t perCylinder = uint64_t(geometry.maxHead + 1) * uint64_t(geometry.sectorsPerTrack);
  return perCylinder == 0 || lba / perCylinder >= uint64_t(layout::kMaxCylinders);
}

void SetEntryAddresses(layout::PartitionEntry& entry, uint64_t firstLba,
                       const common::DiskGeometry& geometry) {
  const int heads = geometry.maxHead + 1, sectors = geometry.sectorsPerTrack;
  const auto address = [&](uint64_t lba) {
    // Past the reach, both ends get the highest CHS address, and only the LBA fields place the
    // partition.
    if (PastChsReach(lba, geometry))
      return layout::Chs{layout::kMaxCylinders - 1, geometry.maxHead, sectors};
    return layout::ChsOf(lba, heads, sectors);
  };
  const layout::Chs first = address(firstLba);
  // An entry of zero sectors gets its first address for its last.
  const layout::Chs last = address(firstLba + (entry.total > 0 ? entry.total - 1 : 0));
  entry.startHead = static_cast<uint8_t>(first.head);
  entry.startCylSec = layout::PackCylinderSector(static_cast<uint16_t>(first.cylinder),
                                                 static_cast<uint16_t>(first.sector));
  entry.endHead = static_cast<uint8_t>(last.head);
  entry.endCylSec = layout::PackCylinderSector(static_cast<uint16_t>(last.cylinder),
                                               static_cast<uint16_t>(last.sector));
}

uint8_t FatPartitionType(std::span<const uint8_t, layout::kSectorSize> bootSector, uint64_t start,
                         uint64_t end, const common::DiskGeometry& geometry) {
  const layout::BiosParameterBlock b = layout::ReadBiosParameterBlock(bootSector);
  const layout::Fat32Extension x = layout::ReadFat32Extension(bootSector);
  // FAT32 is told by a zero sectorsPerFat with "FAT32" in the extended block. It gets 0x0C when
  // either end lies past the CHS reach, else 0x0B.
  if (b.sectorsPerFat == 0 && std::memcmp(x.fileSystemType.data(), "FAT32", 5) == 0)
    return PastChsReach(start, geometry) || PastChsReach(end, geometry) ? 0x0C : 0x0B;
  const uint64_t bytes = b.bytesPerSector != 0 ? b.bytesPerSector : layout::kSectorSize;
  // Root directory sectors, rounded up: 512 entries of 32 bytes in 512-byte sectors take 32
  // sectors.
  const uint64_t root = (uint64_t(b.rootEntries) * 32 + bytes - 1) / bytes;
  const uint64_t system = b.reservedSectors + uint64_t(b.fatCount) * b.sectorsPerFat + root;
  const uint64_t data = b.Sectors() > system ? b.Sectors() - system : 0;
  const uint64_t clusters = b.sectorsPerCluster != 0 ? data / b.sectorsPerCluster : 0;
  if (clusters < kFat12Clusters) return 0x01;
  return b.Sectors() < kSmallFat16Sectors ? 0x04 : 0x06;
}

bool LooksLikeExtendedRecord(std::span<const uint8_t, layout::kSectorSize> sector) {
  if (!layout::HasBootSignature(sector)) return false;
  const layout::PartitionEntry drive = layout::ReadPartitionEntry(sector, 0);
  const layout::PartitionEntry link = layout::ReadPartitionEntry(sector, 1);
  // Entry 0 must be a real drive: typed, not extended, at a non-zero offset, of non-zero size,
  // with a known status byte.
  if (drive.type == 0 || IsExtendedType(drive.type) || drive.rba == 0 || drive.total == 0)
    return false;
  if (drive.status != layout::kStatusInactive && drive.status != layout::kStatusActive)
    return false;
  // Entry 1 is empty or a link, and the bytes of entries 2 and 3 must all be zero.
  if (link.type != 0 && !IsExtendedType(link.type)) return false;
  const auto rest = sector.subspan(layout::kPartitionTableOffset + 2 * layout::kPartitionEntrySize,
                                   2 * layout::kPartitionEntrySize);
  return std::all_of(rest.begin(), rest.end(), [](uint8_t byte) { return byte == 0; });
}

std::optional<uint64_t> ChainEnd(uint64_t firstRecord, const PutBackDisk& disk) {
  std::optional<uint64_t> end;
  uint64_t at = firstRecord;
  for (int step = 0; step < kMaxChainSteps; ++step) {
    SectorImage record{};
    // A first record that fails here leaves the result empty, which PutBackExtended refuses.
    if (!disk.read(at, record) || !layout::HasBootSignature(record)) break;
    const layout::PartitionEntry drive = layout::ReadPartitionEntry(record, 0);
    // The drive's start is relative to its own record, but the link's start is relative to the
    // chain's first record. With the first record at 1000, a drive at rba 63 of 2000 sectors ends
    // at 3063, and a link rba of 3063 leads to 4063.
    const uint64_t driveEnd = at + EndOf(drive);
    if (drive.type == 0 || IsExtendedType(drive.type) || driveEnd > disk.sectors) break;
    // The largest drive end seen so far; at most 300 records are followed.
    end = std::max(end.value_or(0), driveEnd);
    const layout::PartitionEntry link = layout::ReadPartitionEntry(record, 1);
    const uint64_t next = firstRecord + link.rba;
    // Links go forward only: a chain that turns back loops.
    if (!IsExtendedType(link.type) || next <= at || next >= disk.sectors) break;
    at = next;
  }
  return end;
}

PutBack PutBackBootSector(std::span<const uint8_t, layout::kSectorSize> mbr, uint64_t findLba,
                          std::span<const uint8_t, layout::kSectorSize> bootSector,
                          const PutBackDisk& disk) {
  // The size comes from the boot sector's parameter block.
  const uint64_t total = layout::ReadBiosParameterBlock(bootSector).Sectors();
  if (total == 0) return Refuse("Its parameter block gives no size.");
  const Entries entries = TableOf(mbr);
  for (size_t i = 0; i < entries.size(); ++i) {
    const layout::PartitionEntry& e = entries[i];
    // A find inside an extended entry can only be that partition's lost first drive, so it never
    // becomes a primary entry.
    if (IsExtendedType(e.type) && findLba >= e.rba && findLba < EndOf(e))
      return RebuildFirstRecord(e, static_cast<int>(i) + 1, findLba, total, bootSector, disk);
  }
  const uint64_t end = findLba + total;
  if (std::string why = Conflict(entries, findLba, end, disk.sectors); !why.empty())
    return Refuse(std::move(why));
  // The type is judged from the inclusive last sector.
  const uint8_t type = FatPartitionType(bootSector, findLba, end - 1, disk.geometry);
  return WithEntry(mbr, NewEntry(type, findLba, total, disk.geometry));
}

PutBack PutBackExtended(std::span<const uint8_t, layout::kSectorSize> mbr, uint64_t findLba,
                        const PutBackDisk& disk) {
  const Entries entries = TableOf(mbr);
  for (size_t i = 0; i < entries.size(); ++i) {
    const layout::PartitionEntry& e = entries[i];
    // A chain found inside any used entry is already covered by the table.
    if (e.type != 0 && findLba >= e.rba && findLba < EndOf(e))
      return Refuse(common::Format("It lies in entry %d of the partition table.", int(i) + 1));
  }
  const std::optional<uint64_t> end = ChainEnd(findLba, disk);
  if (!end) return Refuse("Its chain holds no logical drive.");
  if (std::string why = Conflict(entries, findLba, *end, disk.sectors); !why.empty())
    return Refuse(std::move(why));
  const bool past = PastChsReach(findLba, disk.geometry) || PastChsReach(*end - 1, disk.geometry);
  // A chain reaching past CHS addressing gets type 0x0F, else 0x05. It spans from its first record
  // to the furthest drive end.
  return WithEntry(mbr, NewEntry(past ? 0x0F : 0x05, findLba, *end - findLba, disk.geometry));
}

}  // namespace qmx::repair
