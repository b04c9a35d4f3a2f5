/*
 * Reads and changes a FAT12, FAT16 or FAT32 volume that lies on a BIOS disk at `start_` for
 * `sectors_` sectors (0: no limit known). Ready parses the boot sector into `fat_` once per media
 * change, with every count in 512-byte disk sectors. LoadFat then holds the first FAT in `table_`:
 * Next and RawEntry read it, and SetNext edits it in memory and queues the changed sectors in
 * `dirtyFat_`, which WriteFatSectors writes to every copy. Sector reads go through 32 kept copies,
 * which Refresh drops when the drive's write counter moves without this volume. Directory and file
 * chains are claimed in `owners_` and `starts_`, so crossed or looping chains are refused with
 * `problem_` set; the public changing calls end in Flushed.
 */
#include "pc/fatvolume.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>

#include "layout/bootsector.h"
#include "layout/bytes.h"
#include "layout/direntry.h"
#include "layout/fsinfo.h"
#include "pc/biosdisk.h"
#include "pc/doserror.h"
#include "pc/dosfs.h"

namespace qmx::pc {
namespace {

using layout::DirEntry;
using layout::kDirEntrySize;
using layout::kSectorSize;
using layout::ReadLe16;
using layout::ReadLe32;
using layout::WriteLe16;
using layout::WriteLe32;

constexpr uint32_t kEntriesPerSector = layout::kDirEntriesPerSector;
// DOS keeps at most 65536 entries in a directory; a chain that goes on
// beyond them loops or is not a directory.
constexpr uint64_t kMaxDirectoryBytes = 65536ull * kDirEntrySize;
// Marks a directory's chain in the owner map (cluster numbers use 28 bits).
constexpr uint32_t kDirectoryChain = 0x80000000u;
// The first FAT is held in memory; a table larger than this is no DOS volume's.
constexpr uint64_t kMaxTableBytes = 64ull << 20;

// Each FatVolume takes the next value for its `id_`. The counter is atomic, so volumes built on
// different threads still get distinct numbers.
std::atomic<uint64_t> nextVolumeId{1};

// Write protection keeps its own DOS meaning, a timeout or write fault becomes a general failure,
// and every other nonzero BIOS status becomes a read fault.
int DosErrorOfStatus(uint8_t status) {
  if (status == biosstatus::WriteProtected) return doserr::WriteProtected;
  if (status == biosstatus::Timeout || status == biosstatus::WriteFault)
    return doserr::GeneralFailure;
  return doserr::ReadFault;
}

// `v & (v - 1)` clears the lowest set bit, so only a single-bit value gives 0: 8 & 7 is 0, but 6 &
// 5 is 4. Zero is refused on its own, because 0 & anything is also 0.
bool PowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// ASCII letters only: every byte outside a–z, including bytes of 80h and above, is returned
// unchanged.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Gives the form that Find compares in, so that "readme.txt" and "README.TXT" match. CreateEntry
// also gives it as the name of a new entry.
std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    c = Upper(c);
  return out;
}

// The name an entry is listed by: its stored bytes as they are (any case,
// any byte), the trailing spaces of each part left out. A name whose first
// part is all spaces keeps them, so that no stored file goes unlisted.
std::string ListedName(const DirEntry& e) {
  const auto* name = reinterpret_cast<const char*>(e.name.data());
  std::string base(name, layout::kShortBaseSize),
      ext(name + layout::kShortBaseSize, layout::kShortExtensionSize);
  // When the base is all spaces, find_last_not_of gives npos and the base stays at its full width.
  // This is what keeps such an entry listable.
  const size_t baseEnd = base.find_last_not_of(' ');
  if (baseEnd != std::string::npos) base.resize(baseEnd + 1);
  ext.resize(ext.find_last_not_of(' ') + 1);  // npos + 1 is 0
  // The base always has at least one byte here, because trimming keeps at least one. A stored
  // first byte of kEntryLeadE5 stands for a name that really begins with the kEntryDeleted byte,
  // which is the reverse of what PackShortName does.
  if (static_cast<uint8_t>(base[0]) == layout::kEntryLeadE5)
    base[0] = static_cast<char>(layout::kEntryDeleted);
  // A base of "README" with "TXT" becomes "README.TXT"; an empty extension gives the base alone,
  // with no dot.
  if (!ext.empty()) base.append(".").append(ext);
  return base;
}

// The first byte of the name says the entry (or a long-name part) is deleted.
void MarkDeleted(std::span<uint8_t, kSectorSize> sector, size_t slot) {
  // Only the first byte of the name changes, so the rest of the 32-byte entry (or the long-name
  // part) stays on disk as it was.
  layout::DirEntryBytes(sector, slot)[layout::direntry::Name] = layout::kEntryDeleted;
}

// A new entry as DOS writes it: created, written and last read at once.
DirEntry NewEntry(std::span<const uint8_t, layout::kShortNameSize> name, uint8_t attribute,
                  uint16_t date, uint16_t time) {
  // The size and first cluster are left as a default DirEntry holds them. Callers that give the
  // entry a chain set it later through SetFirstCluster or StoreEntry.
  DirEntry e;
  std::copy(name.begin(), name.end(), e.name.begin());
  e.attribute = attribute;
  e.createTime = time;
  e.createDate = date;
  e.accessDate = date;
  e.time = time;
  e.date = date;
  return e;
}

// What makes the parameter block's own fields impossible for a DOS FAT
// volume, or nothing.
std::string FieldProblem(const layout::BiosParameterBlock& bpb, uint32_t fatSize) {
  if (!layout::IsFatSectorSize(bpb.bytesPerSector)) {
    return "the boot sector gives " + std::to_string(bpb.bytesPerSector) +
           " bytes a sector, not 512, 1024, 2048 or 4096";
  }
  // The sectors per cluster must be a single bit no larger than 128, so 1, 2, 4 … 128 pass and 0,
  // 3 or 255 fail.
  if (!PowerOfTwo(bpb.sectorsPerCluster) || bpb.sectorsPerCluster > 128) {
    return "the boot sector gives " + std::to_string(bpb.sectorsPerCluster) + " sectors a cluster";
  }
  if (bpb.reservedSectors == 0) {
    return "the boot sector reserves no sector for itself";
  }
  if (bpb.fatCount == 0 || bpb.fatCount > 4) {
    return "the boot sector gives " + std::to_string(bpb.fatCount) + " FATs";
  }
  // A media byte of 0 is let through, as well as any of F0h or more.
  if (bpb.mediaDescriptor < 0xF0 && bpb.mediaDescriptor != 0) {
    return "the boot sector's media byte is not a DOS one";
  }
  // `fatSize` is the 16-bit FAT size, or FAT32's when that one is 0. If both are 0, or the volume
  // has no sectors, the layout could not place any data.
  if (bpb.Sectors() == 0 || fatSize == 0) {
    return "the boot sector gives the volume no sectors or no FAT";
  }
  return {};
}

}  // namespace

namespace {

// The layout's counts are in the disk's 512-byte sectors: a volume of larger
// logical sectors has each of its counts multiplied by `scale`. False when
// the volume is then too large to count.
bool ScaleToDiskSectors(FatLayout& fat, uint32_t scale, std::string& why) {
  // The product is taken in 64 bits so that an overflow of the 32-bit field can be seen. For
  // example, 2048-byte sectors give a scale of 4, and a volume of 0x50000000 logical sectors then
  // needs more than 32 bits.
  const uint64_t total = uint64_t(fat.totalSectors) * scale;
  if (total > 0xFFFFFFFFull) {
    why = "the volume has more sectors than can be counted";
    return false;
  }
  fat.totalSectors = static_cast<uint32_t>(total);
  fat.sectorsPerCluster *= scale;
  fat.reservedSectors *= scale;
  fat.fatSectors *= scale;
  fat.fsInfoSector *= scale;
  fat.firstRootSector *= scale;
  fat.firstDataSector *= scale;
  // The root directory is read only as far as its entries go.
  fat.rootSectors = (fat.rootEntries * kDirEntrySize + kSectorSize - 1) / kSectorSize;
  return true;
}

}  // namespace

// Fills `fat` on success, or gives false with a sentence in `why`. `available` is the number of
// disk sectors the volume may use, and 0 means unknown. Every count is worked out in the volume's
// logical sectors and then scaled once at the end.
bool ParseFatBootSector(std::span<const uint8_t, kSectorSize> s, uint64_t available, FatLayout& fat,
                        std::string& why) {
  fat = FatLayout();
  const layout::BiosParameterBlock bpb = layout::ReadBiosParameterBlock(s);
  // FAT32's fields are there when the 16-bit FAT size is 0.
  const layout::Fat32Extension fat32 = layout::ReadFat32Extension(s);
  const uint32_t perCluster = bpb.sectorsPerCluster;
  const uint32_t reserved = bpb.reservedSectors;
  const uint32_t fats = bpb.fatCount;
  const uint32_t rootEntries = bpb.rootEntries;
  const uint32_t total = bpb.Sectors();
  const uint32_t fat16Size = bpb.sectorsPerFat;
  const uint32_t fatSize = fat16Size != 0 ? fat16Size : fat32.sectorsPerFat;
  why = FieldProblem(bpb, fatSize);
  if (!why.empty()) return false;
  // Counted in the volume's own (logical) sectors until the end.
  const uint32_t sectorBytes = bpb.bytesPerSector;
  const uint32_t scale = sectorBytes / kSectorSize;
  // The count is rounded up to whole sectors: 224 entries of 32 bytes in 512-byte sectors take
  // 7168 / 512 = 14 sectors, and 225 entries would take 15.
  const uint32_t rootSectors = (rootEntries * kDirEntrySize + sectorBytes - 1) / sectorBytes;
  // On a 1.44 MB diskette (1 reserved sector, 2 FATs of 9 sectors, 14 root sectors), data begins
  // at logical sector 33.
  const uint64_t firstData = uint64_t(reserved) + uint64_t(fats) * fatSize + rootSectors;
  if (firstData >= total) {
    why = "the boot sector's FATs and root directory fill the whole volume";
    return false;
  }
  // `available` counts disk sectors, so `firstData` is scaled before the comparison.
  if (available != 0 && firstData * scale >= available) {
    why = "the disk ends before the volume's data begins";
    return false;
  }
  // The same diskette has 2880 sectors of 1 sector a cluster, giving (2880 − 33) / 1 = 2847
  // clusters.
  uint32_t clusters = static_cast<uint32_t>((total - firstData) / perCluster);
  if (clusters == 0) {
    why = "the volume has no data clusters";
    return false;
  }
  // The width of the table follows from the cluster count alone: 2847 clusters give a 12-bit FAT,
  // 4085 up to 65524 give 16 bits, and more give 32.
  fat.fatBits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (fat.fatBits == 32) {
    if (fat16Size != 0 || rootEntries != 0) {
      why = "the boot sector mixes FAT32's fields with those of FAT12/16";
      return false;
    }
    fat.rootCluster = fat32.rootCluster;
    fat.fsInfoSector = fat32.fsInfoSector;
    // An FSInfo sector outside the reserved area becomes 0, and WriteFreeCount then treats the
    // volume as having none.
    if (fat.fsInfoSector >= reserved) fat.fsInfoSector = 0;
  } else if (rootEntries == 0 || fat16Size == 0) {
    why = "the volume has too few clusters for FAT32 and no root directory of FAT12/16";
    return false;
  }
  // A table too short for the clusters leaves the rest of the volume out,
  // as it cannot tell where their chains go.
  const uint64_t tableEntries = uint64_t(fatSize) * sectorBytes * 8 / uint64_t(fat.fatBits);
  if (tableEntries < 3) {
    why = "the FAT has no room for any cluster";
    return false;
  }
  clusters = static_cast<uint32_t>(std::min<uint64_t>(clusters, tableEntries - 2));
  // This keeps the highest cluster number (count + 1) below 0x0FFFFFF8, where Next starts to read
  // an entry as the end of a chain.
  if (fat.fatBits == 32) clusters = std::min<uint32_t>(clusters, 0x0FFFFFF5u);
  // Uses the same size as LoadFat. For 2847 clusters at 12 bits this is 2849 × 12 / 8 = 4273
  // bytes, plus 2 bytes so that the last 12-bit entry can be read as a 16-bit pair.
  const uint64_t tableBytes = (uint64_t(clusters) + 2) * fat.fatBits / 8 + 2;
  if (tableBytes > kMaxTableBytes) {
    why = "the FAT is larger than any DOS volume's";
    return false;
  }
  fat.sectorsPerCluster = perCluster;
  fat.reservedSectors = reserved;
  fat.fatCount = fats;
  fat.fatSectors = fatSize;
  fat.rootEntries = rootEntries;
  fat.totalSectors = total;
  // The root starts right after the reserved sectors and every copy of the FAT. It is still
  // counted in logical sectors here, like the other fields that ScaleToDiskSectors multiplies.
  fat.firstRootSector = reserved + fats * fatSize;
  fat.rootSectors = rootSectors;
  fat.firstDataSector = static_cast<uint32_t>(firstData);
  fat.clusterCount = clusters;
  // FAT32 keeps its root in an ordinary chain, so a root cluster that ValidCluster refuses leaves
  // nothing to list.
  if (fat.fatBits == 32 && !fat.ValidCluster(fat.rootCluster)) {
    why = "the root directory's cluster is outside the volume";
    return false;
  }
  return ScaleToDiskSectors(fat, scale, why);
}

namespace {

bool IsDosPartitionType(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
         type == 0x0E;
}

bool IsExtendedType(uint8_t type) {
  return type == 0x05 || type == 0x0F;
}

}  // namespace

// Gives the DOS partitions in this order: the first usable primary one, then each logical drive of
// the first extended partition in chain order, then the other primaries. Any list is empty when
// sector 0 cannot be read or lacks the boot signature.
std::vector<DosPartition> DosPartitionOrder(
    const std::function<bool(uint64_t lba, std::span<uint8_t, kSectorSize> sector)>& read) {
  std::vector<DosPartition> order;
  std::array<uint8_t, kSectorSize> mbr{};
  if (!read(0, mbr) || !layout::HasBootSignature(mbr)) return order;
  std::vector<layout::PartitionEntry> primaries;
  const layout::PartitionEntry* extended = nullptr;
  std::array<layout::PartitionEntry, layout::kPartitionEntryCount> table{};
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    table[i] = layout::ReadPartitionEntry(mbr, i);
    // A primary entry needs a known type, a nonzero start and a nonzero size. Only the first
    // extended entry with a nonzero start is followed.
    if (IsDosPartitionType(table[i].type) && table[i].rba != 0 && table[i].total != 0)
      primaries.push_back(table[i]);
    if (IsExtendedType(table[i].type) && !extended && table[i].rba != 0) extended = &table[i];
  }
  if (!primaries.empty()) order.push_back({primaries[0].rba, primaries[0].total});
  if (extended) {
    // A logical drive is placed relative to its own record, while the next link is placed relative
    // to the extended partition's start. With a base of 1000 and a link of 500, the record is at
    // 1500, and a drive 63 sectors into it starts at 1563.
    const uint64_t base = extended->rba;
    uint64_t record = base;
    std::vector<uint64_t> seen;
    // The list of records seen, and the limit of 64 links, end a chain of records that points back
    // into itself.
    for (int link = 0; link < 64; ++link) {
      if (std::find(seen.begin(), seen.end(), record) != seen.end()) break;
      seen.push_back(record);
      std::array<uint8_t, kSectorSize> ebr{};
      if (!read(record, ebr)) {
        // A link the disk cannot give (past its end): the logical drive
        // there is kept, at the link's place, so that it is said as unreadable.
        order.push_back({record, 0});
        break;
      }
      // A record without the boot signature ends the chain. So does a second entry that is not an
      // extended type or has no start.
      if (!layout::HasBootSignature(ebr)) break;
      const layout::PartitionEntry logical = layout::ReadPartitionEntry(ebr, 0);
      if (IsDosPartitionType(logical.type) && logical.rba != 0 && logical.total != 0)
        order.push_back({record + logical.rba, logical.total});
      const layout::PartitionEntry next = layout::ReadPartitionEntry(ebr, 1);
      if (!IsExtendedType(next.type) || next.rba == 0) break;
      record = base + next.rba;
    }
  }
  for (size_t i = 1; i < primaries.size(); ++i)
    order.push_back({primaries[i].rba, primaries[i].total});
  return order;
}

// Packs an 8.3 name into 11 space-padded bytes, upper-cased. "readme.txt" becomes "README  TXT".
// "FOO." is accepted with a blank extension. ".", "..", an empty base, more than 8 or 3
// characters, a second dot, a control byte or any refused character gives false.
bool PackShortName(std::string_view name, std::array<uint8_t, layout::kShortNameSize>& packed) {
  packed.fill(' ');
  if (name == "." || name == "..") return false;
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > layout::kShortBaseSize ||
      ext.size() > layout::kShortExtensionSize || ext.find('.') != std::string_view::npos)
    return false;
  // Space and dot are refused inside either part, so "MY FILE" and "A.B.C" cannot be packed.
  static constexpr std::string_view kRefused = "*?/\\|<>:+=;,[]\" .";
  auto put = [&](std::string_view part, size_t at) {
    for (size_t i = 0; i < part.size(); ++i) {
      const auto c = static_cast<unsigned char>(part[i]);
      if (c < 0x20 || kRefused.find(static_cast<char>(c)) != std::string_view::npos) return false;
      packed[at + i] = static_cast<uint8_t>(Upper(static_cast<char>(c)));
    }
    return true;
  };
  if (!put(base, 0) || !put(ext, layout::kShortBaseSize)) return false;
  // E5h in the first byte marks a deleted entry.
  if (packed[0] == layout::kEntryDeleted) packed[0] = layout::kEntryLeadE5;
  return true;
}

FatVolume::FatVolume(BiosDisks& disks, uint8_t drive, uint64_t start, uint64_t sectors)
    : disks_(disks),
      drive_(drive),
      start_(start),
      sectors_(sectors),
      id_((0xFA7ull << 48) | nextVolumeId++) {}

// At most this many sectors are kept in `kept_`. When all slots are taken, the copy least recently
// used is replaced.
constexpr size_t kKeptSectors = 32;

// A sector past the volume's end is refused before the disk is asked. Refresh runs first, so a
// copy kept from before another program's write is never returned. `into` must hold at least one
// 512-byte sector.
int FatVolume::ReadSector(uint64_t sector, std::span<uint8_t> into) {
  if (sectors_ != 0 && sector >= sectors_) return doserr::ReadFault;
  Refresh();
  for (KeptSector& k : kept_) {
    if (k.sector == sector) {
      k.used = ++useClock_;
      std::copy(k.bytes.begin(), k.bytes.end(), into.begin());
      return doserr::Ok;
    }
  }
  const uint8_t rc = disks_.ReadSectors(drive_, start_ + sector, 1, into.first(kSectorSize));
  if (rc != biosstatus::Ok) return DosErrorOfStatus(rc);
  KeptSector* slot = nullptr;
  if (kept_.size() < kKeptSectors) {
    slot = &kept_.emplace_back();
  } else {
    // `used` comes from a clock that grows by one at each hit or fill, so the smallest value marks
    // the copy that went longest unused.
    slot = &*std::min_element(
        kept_.begin(), kept_.end(),
        [](const KeptSector& a, const KeptSector& b) { return a.used < b.used; });
  }
  slot->sector = sector;
  slot->used = ++useClock_;
  std::copy_n(into.begin(), kSectorSize, slot->bytes.begin());
  return doserr::Ok;
}

// A sector past the volume's end answers as a general failure, where the same case in ReadSector
// answers as a read fault.
int FatVolume::WriteSector(uint64_t sector, std::span<const uint8_t> from) {
  if (sectors_ != 0 && sector >= sectors_) return doserr::GeneralFailure;
  const uint8_t rc = WriteRun(sector, 1, from);
  return rc == biosstatus::Ok ? doserr::Ok : DosErrorOfStatus(rc);
}

// Returns the BIOS status itself, and its callers turn it into DOS errors. `writesSeen_` is taken
// after the write, so the next Refresh does not take this volume's own write for another program's
// and drop every kept copy.
uint8_t FatVolume::WriteRun(uint64_t sector, int count, std::span<const uint8_t> from) {
  Refresh();
  const uint8_t rc =
      disks_.WriteSectors(drive_, start_ + sector, count, from.first(size_t(count) * kSectorSize));
  // The kept copies of these sectors go: after a failed write nobody knows
  // what the disk holds, after a good one the disk is read again when needed.
  std::erase_if(kept_, [&](const KeptSector& k) {
    return k.sector >= sector && k.sector < sector + uint64_t(count);
  });
  writesSeen_ = disks_.Writes(drive_);
  return rc;
}

// The drive's write counter is compared with the last value this volume saw. Any difference means
// sectors may have changed under the cache.
void FatVolume::Refresh() {
  const uint64_t writes = disks_.Writes(drive_);
  if (writes == writesSeen_) return;
  // Another program wrote to the disk (a sector editor, a boot record
  // repair): nothing kept from it holds. The FAT goes too, unless this
  // volume is halfway through a change of its own.
  writesSeen_ = writes;
  kept_.clear();
  // While `dirtyFat_` holds sectors, `table_` carries changes that are not yet on disk. Reloading
  // it now would lose them in the middle of an operation.
  if (dirtyFat_.empty()) {
    table_.clear();
    tableLoaded_ = false;
    owners_.clear();
    starts_.clear();
  }
}

// The result is kept in `state_` until the drive's media-change count moves. Then every cache and
// owner map is dropped, `mounts_` grows, and the boot sector is read and parsed again.
int FatVolume::Ready() {
  const uint64_t changes = disks_.MediaChanges(drive_);
  if (checked_ && changes == changesSeen_) return state_;
  checked_ = true;
  changesSeen_ = changes;
  ++mounts_;
  table_.clear();
  tableLoaded_ = false;
  owners_.clear();
  starts_.clear();
  kept_.clear();
  writesSeen_ = disks_.Writes(drive_);
  allocHint_ = 2;
  claimsFat_ = false;
  problem_.clear();
  // A partition the table places where the disk has no sectors holds files
  // nobody can read: an error to say, never a disk without files.
  const uint64_t disk = drive_ >= 0x80 ? disks_.DiskSectors(drive_) : 0;
  shortfall_.clear();
  // For example, a partition at sector 100 of 1000 sectors on a disk of 900 sectors has 800 on the
  // disk, so the note says that its last 200 of 1000 lie past the end.
  if (disk != 0 && sectors_ != 0 && start_ < disk && sectors_ > disk - start_)
    shortfall_ = "the partition's last " + std::to_string(sectors_ - (disk - start_)) + " of " +
                 std::to_string(sectors_) + " sectors lie past the end of the disk";
  if (disk != 0 && start_ >= disk) {
    problem_ = "the partition starts at sector " + std::to_string(start_) +
               ", past the end of the disk (" + std::to_string(disk) + " sectors)";
    claimsFat_ = true;
    state_ = doserr::GeneralFailure;
    return state_;
  }
  std::array<uint8_t, kSectorSize> boot{};
  const uint8_t rc = disks_.ReadSectors(drive_, start_, 1, boot);
  if (rc != biosstatus::Ok) {
    // A partition of a hard disk is there because its table says so: one
    // that cannot be read is an error, not a drive without files.
    claimsFat_ = drive_ >= 0x80;
    problem_ = "its boot sector cannot be read";
    state_ = DosErrorOfStatus(rc);
    return state_;
  }
  // This is decided before parsing: a jump and a FAT sector size are enough to claim FAT. A volume
  // that fails ParseFatBootSector after that is reported with its reason, not as a disk without
  // files.
  claimsFat_ = layout::StartsWithJump(boot) &&
               layout::IsFatSectorSize(layout::ReadBiosParameterBlock(boot).bytesPerSector);
  std::string why;
  if (!ParseFatBootSector(boot, sectors_, fat_, why)) {
    problem_ = why;
    state_ = doserr::GeneralFailure;
    return state_;
  }
  claimsFat_ = true;
  state_ = doserr::Ok;
  return state_;
}

// Reads the first FAT as far as its clusters need, capped at the FAT's size. The 1.44 MB diskette
// needs 4275 bytes, which is 9 sectors. The 4 spare bytes let a 16- or 32-bit read at the last
// entry stay inside `table_`.
int FatVolume::LoadFat() {
  Refresh();
  if (tableLoaded_) return doserr::Ok;
  const uint64_t bytes = (uint64_t(fat_.clusterCount) + 2) * uint64_t(fat_.fatBits) / 8 + 2;
  const uint32_t sectors = static_cast<uint32_t>(
      std::min<uint64_t>((bytes + kSectorSize - 1) / kSectorSize, fat_.fatSectors));
  table_.assign(uint64_t(sectors) * kSectorSize + 4, 0);
  // Read in runs; a sector the first FAT cannot give is taken from a copy.
  constexpr uint32_t kRun = 64;
  // The FAT is read in runs of up to 64 sectors. A run that fails, or that reaches past the
  // volume's known end, is read again one sector at a time, trying each FAT copy in turn through
  // ReadSector.
  for (uint32_t at = 0; at < sectors; at += kRun) {
    const uint32_t n = std::min(kRun, sectors - at);
    std::span<uint8_t> into(table_.data() + uint64_t(at) * kSectorSize, uint64_t(n) * kSectorSize);
    if (disks_.ReadSectors(drive_, start_ + fat_.reservedSectors + at, static_cast<int>(n), into) ==
            biosstatus::Ok &&
        (sectors_ == 0 || fat_.reservedSectors + at + n <= sectors_))
      continue;
    for (uint32_t i = 0; i < n; ++i) {
      int rc = doserr::ReadFault;
      for (uint32_t copy = 0; copy < fat_.fatCount && rc != 0; ++copy)
        rc = ReadSector(fat_.reservedSectors + uint64_t(copy) * fat_.fatSectors + at + i,
                        into.subspan(uint64_t(i) * kSectorSize, kSectorSize));
      // A sector that no copy can give leaves no table at all, so later calls try LoadFat again
      // rather than use a partial one.
      if (rc != 0) {
        table_.clear();
        problem_ = "its FAT cannot be read";
        return rc;
      }
    }
  }
  tableLoaded_ = true;
  return doserr::Ok;
}

// The value written into a chain's last entry, for each width of table. Next reads any value from
// 0xFF8, 0xFFF8 or 0x0FFFFFF8 upward as an end.
uint32_t FatVolume::EndOfChain() const {
  return fat_.fatBits == 12 ? 0xFFF : fat_.fatBits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// Gives 0 in `next` for the end of a chain. A 12-bit entry sits at byte cluster × 3 / 2, written
// as cluster + cluster / 2. Cluster 3 reads bytes 4–5 and takes their top 12 bits, while cluster 2
// reads bytes 3–4 and takes the low 12.
int FatVolume::Next(uint32_t cluster, uint32_t& next) {
  next = 0;
  if (int rc = LoadFat(); rc != 0) return rc;
  if (!fat_.ValidCluster(cluster)) return doserr::ReadFault;
  uint32_t value = 0;
  uint32_t end = 0;
  if (fat_.fatBits == 12) {
    const uint16_t pair = ReadLe16(table_, cluster + cluster / 2);
    value = (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
    end = 0xFF8;
  } else if (fat_.fatBits == 16) {
    value = ReadLe16(table_, uint64_t(cluster) * 2);
    end = 0xFFF8;
  } else {
    // The top 4 bits of a FAT32 entry are not part of the cluster number and are masked away.
    value = ReadLe32(table_, uint64_t(cluster) * 4) & 0x0FFFFFFF;
    end = 0x0FFFFFF8;
  }
  if (value >= end) return doserr::Ok;  // the chain ends here
  // Free, bad or outside the volume: the chain is broken.
  if (!fat_.ValidCluster(value)) return doserr::ReadFault;
  next = value;
  return doserr::Ok;
}

// Changes `table_` alone. A 12-bit write keeps the neighbouring entry's half of the shared byte,
// and a 32-bit write keeps the top 4 bits. For cluster 341 the entry is at byte 511, so sectors 0
// and 1 are both queued. Slack bytes past `fatSectors` are never queued.
int FatVolume::SetNext(uint32_t cluster, uint32_t value) {
  if (int rc = LoadFat(); rc != 0) return rc;
  if (!fat_.ValidCluster(cluster)) return doserr::GeneralFailure;
  uint64_t at = 0, span = 0;
  if (fat_.fatBits == 12) {
    at = cluster + cluster / 2;
    uint16_t pair = ReadLe16(table_, at);
    pair = (cluster & 1) ? static_cast<uint16_t>((pair & 0x000F) | ((value & 0x0FFF) << 4))
                         : static_cast<uint16_t>((pair & 0xF000) | (value & 0x0FFF));
    WriteLe16(table_, at, pair);
    span = 2;
  } else if (fat_.fatBits == 16) {
    at = uint64_t(cluster) * 2;
    WriteLe16(table_, at, static_cast<uint16_t>(value));
    span = 2;
  } else {
    at = uint64_t(cluster) * 4;
    WriteLe32(table_, at, (ReadLe32(table_, at) & 0xF0000000u) | (value & 0x0FFFFFFF));
    span = 4;
  }
  // Every copy of the table gets the sector (two for an entry across a
  // boundary) when the change is done: one write a sector however many
  // clusters a file took.
  for (uint64_t sector = at / kSectorSize; sector <= (at + span - 1) / kSectorSize; ++sector)
    if (sector < fat_.fatSectors) dirtyFat_.push_back(static_cast<uint32_t>(sector));
  return doserr::Ok;
}

// The queue is sorted and made unique, then adjacent sectors are grouped into runs of up to 64,
// and each run is written to every FAT copy. With `past` false, writing stops at the first
// failure; with true, every write is tried. The first error is returned, and the queue is emptied
// in both cases.
int FatVolume::WriteFatSectors(bool past) {
  std::sort(dirtyFat_.begin(), dirtyFat_.end());
  dirtyFat_.erase(std::unique(dirtyFat_.begin(), dirtyFat_.end()), dirtyFat_.end());
  int failed = doserr::Ok;
  for (size_t i = 0; i < dirtyFat_.size() && (past || failed == 0);) {
    size_t j = i + 1;
    while (j < dirtyFat_.size() && dirtyFat_[j] == dirtyFat_[j - 1] + 1 && j - i < 64)
      ++j;
    const uint32_t first = dirtyFat_[i];
    const auto n = static_cast<int>(j - i);
    const std::span<const uint8_t> bytes(table_.data() + uint64_t(first) * kSectorSize,
                                         size_t(n) * kSectorSize);
    for (uint32_t copy = 0; copy < fat_.fatCount && (past || failed == 0); ++copy) {
      const uint64_t lba = fat_.reservedSectors + uint64_t(copy) * fat_.fatSectors + first;
      if (sectors_ != 0 && lba + n > sectors_) {
        if (failed == 0) failed = doserr::GeneralFailure;
        continue;
      }
      const uint8_t status = WriteRun(lba, n, bytes);
      if (status != biosstatus::Ok && failed == 0) failed = DosErrorOfStatus(status);
    }
    i = j;
  }
  dirtyFat_.clear();
  return failed;
}

// The operation's own error comes first, and a failed flush is reported only when the operation
// succeeded. After a failed flush the table may differ from the disk, so it is reloaded next time
// and the free-count change is dropped.
int FatVolume::Flushed(int rc) {
  const int flush = WriteFatSectors(false);
  if (flush != 0) {
    // What the disk did not take is not what the disk holds: read it again when next needed.
    table_.clear();
    tableLoaded_ = false;
    freeDelta_ = 0;
  } else if (freeDelta_ != 0) {
    WriteFreeCount(freeDelta_);
    freeDelta_ = 0;
  }
  return rc != 0 ? rc : flush;
}

// Puts each saved raw value back into the table. It is written with `past` true so that every copy
// gets as much of the old table as the disk takes. The caller's `rc` is returned unchanged.
int FatVolume::PutFatBack(const std::vector<std::pair<uint32_t, uint32_t>>& before, int rc) {
  for (const auto& [cluster, value] : before)
    (void)SetNext(cluster, value);  // in memory only: the cluster was valid a moment ago
  if (WriteFatSectors(true) != 0) {
    // A copy may now hold either: read the table again when next needed.
    table_.clear();
    tableLoaded_ = false;
  }
  return rc;
}

// The change to the free count is collected over one operation, and only Flushed writes it after
// the table itself is written.
void FatVolume::AdjustFreeCount(int64_t delta) {
  freeDelta_ += delta;
}

// Only FAT32 volumes with an FSInfo sector keep a count. An unreadable sector, wrong signatures or
// the unknown value leave it alone and answer Ok. Otherwise the delta is added, so 1000 free with
// −3 becomes 997.
int FatVolume::WriteFreeCount(int64_t delta) {
  if (fat_.fatBits != 32 || fat_.fsInfoSector == 0 || delta == 0) return doserr::Ok;
  std::array<uint8_t, kSectorSize> info{};
  if (ReadSector(fat_.fsInfoSector, info) != 0) return doserr::Ok;
  layout::FsInfo record = layout::ReadFsInfo(info);
  if (record.leadSignature != layout::kFsInfoLeadSignature ||
      record.structureSignature != layout::kFsInfoStructureSignature)
    return doserr::Ok;
  if (record.freeCount == layout::kFsInfoUnknown) return doserr::Ok;  // not kept on this volume
  record.freeCount = static_cast<uint32_t>(int64_t(record.freeCount) + delta);
  layout::WriteFsInfo(info, record);
  return WriteSector(fat_.fsInfoSector, info);
}

// Like Next but with no checks and no LoadFat, so `table_` must be loaded. A free cluster reads as
// 0.
uint32_t FatVolume::RawEntry(uint32_t cluster) const {
  if (fat_.fatBits == 12) {
    const uint16_t pair = ReadLe16(table_, cluster + cluster / 2);
    return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
  }
  if (fat_.fatBits == 16) return ReadLe16(table_, uint64_t(cluster) * 2);
  return ReadLe32(table_, uint64_t(cluster) * 4) & 0x0FFFFFFF;
}

// Searches from `allocHint_`, wrapping around. With 100 clusters (numbers 2–101) and a hint of 99,
// it tries 99, 100 and 101, then 2. The new cluster is marked as an end before `after` is linked
// to it, so no chain ever points at a free cluster.
int FatVolume::Allocate(uint32_t after, uint32_t& cluster) {
  if (int rc = LoadFat(); rc != 0) return rc;
  const uint32_t count = fat_.clusterCount;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = 2 + (allocHint_ - 2 + i) % count;
    if (RawEntry(c) != 0) continue;
    if (int rc = SetNext(c, EndOfChain()); rc != 0) return rc;
    // A cluster freed earlier may still carry its old owner in `owners_`. Without this reset,
    // Claim would report a crossing when the new chain is read.
    if (!owners_.empty()) owners_[c] = 0;  // whatever read it before, it was free
    if (after != 0)
      if (int rc = SetNext(after, c); rc != 0) return rc;
    allocHint_ = c;
    cluster = c;
    AdjustFreeCount(-1);
    return doserr::Ok;
  }
  return doserr::DiskFull;
}

// Each cluster's next link is read before the cluster is zeroed. The step limit of clusterCount +
// 1 ends a looping chain, and a break frees the chain up to that point. The freed count goes to
// the pending free-count change.
int FatVolume::FreeChain(uint32_t first) {
  starts_.erase(first);
  uint32_t cluster = first;
  int64_t freed = 0;
  for (uint32_t steps = 0; fat_.ValidCluster(cluster) && steps <= fat_.clusterCount; ++steps) {
    uint32_t next = 0;
    const int rc = Next(cluster, next);
    if (int w = SetNext(cluster, 0); w != 0) return w;
    ++freed;
    if (rc != 0) break;  // a broken chain is freed as far as it goes
    cluster = next;
  }
  AdjustFreeCount(freed);
  return doserr::Ok;
}

// The FAT12/16 root is the fixed area after the FATs. Any other directory, including the FAT32
// root that cluster 0 stands for, is its chain. The chain is capped at 65536 entries, which with
// 4096-byte clusters is 2097152 / 4096 = 512 clusters.
int FatVolume::DirectorySectors(uint32_t cluster, std::vector<uint64_t>& sectors) {
  sectors.clear();
  if (cluster == 0 && fat_.fatBits != 32) {
    for (uint32_t i = 0; i < fat_.rootSectors; ++i)
      sectors.push_back(fat_.firstRootSector + i);
    return doserr::Ok;
  }
  if (cluster == 0) cluster = fat_.rootCluster;
  const uint64_t maxClusters = (kMaxDirectoryBytes + fat_.ClusterBytes() - 1) / fat_.ClusterBytes();
  std::unordered_set<uint32_t> seen;
  const uint32_t first = cluster;
  while (cluster != 0) {
    if (!fat_.ValidCluster(cluster) || !seen.insert(cluster).second || seen.size() > maxClusters) {
      problem_ = "a directory's chain of clusters loops or leaves the volume";
      return doserr::ReadFault;
    }
    // A directory's clusters are owned by its first cluster with kDirectoryChain added, so a file
    // chain that runs into one gets another owner value from Claim and is refused.
    if (!Claim(cluster, first | kDirectoryChain)) return doserr::ReadFault;
    for (uint32_t i = 0; i < fat_.sectorsPerCluster; ++i)
      sectors.push_back(fat_.ClusterSector(cluster) + i);
    if (int rc = Next(cluster, cluster); rc != 0) {
      problem_ = "a directory's chain of clusters is broken";
      return rc;
    }
  }
  return doserr::Ok;
}

// Lists the live entries in stored order, skipping deleted, long-name and label entries. An end
// marker makes the listing complete and answers Ok, even when the chain breaks later. Otherwise
// the chain's error is returned after the entries before the break.
int FatVolume::List(uint32_t cluster, std::vector<FatEntry>& entries) {
  entries.clear();
  if (state_ == doserr::Ok) problem_.clear();  // what went wrong before is said already
  std::vector<uint64_t> sectors;
  // A chain that breaks still gives the sectors before the break: their
  // entries are listed, and the break is the listing's error.
  const int chain = DirectorySectors(cluster, sectors);
  std::array<uint8_t, kSectorSize> buffer{};
  for (uint64_t sector : sectors) {
    if (int rc = ReadSector(sector, buffer); rc != 0) return rc;
    for (uint32_t slot = 0; slot < kEntriesPerSector; ++slot) {
      const DirEntry e = layout::ReadDirEntry(buffer, slot);
      // Nothing is stored after the first unused entry.
      if (e.name[0] == layout::kEntryNeverUsed) return doserr::Ok;
      const uint8_t attribute = e.attribute;
      if (e.name[0] == layout::kEntryDeleted || layout::IsLongNameAttribute(attribute) ||
          (attribute & dosattr::Volume))
        continue;
      FatEntry entry;
      entry.name = ListedName(e);
      // Only the bits in kAttributeBits are kept, and directories get size 0 whatever their entry
      // stores.
      entry.attribute = attribute & layout::kAttributeBits;
      entry.time = e.time;
      entry.date = e.date;
      entry.firstCluster = e.FirstCluster(fat_.fatBits == 32);
      entry.size = (attribute & dosattr::Directory) ? 0 : e.size;
      // The entry's place (sector and slot) and its directory are what Recheck, StoreEntry and the
      // removing calls use to find it again.
      entry.sector = sector;
      entry.slot = slot;
      entry.directory = cluster;
      entries.push_back(std::move(entry));
    }
  }
  return chain;
}

// The first entry whose listed name matches without regard to case wins. When nothing matches, the
// listing's own error is returned, because a name past a broken chain cannot be ruled out.
int FatVolume::Find(uint32_t cluster, std::string_view name, FatEntry& entry) {
  std::vector<FatEntry> entries;
  const int listed = List(cluster, entries);
  const std::string wanted = UpperName(name);
  for (FatEntry& e : entries) {
    if (UpperName(e.name) == wanted) {
      entry = std::move(e);
      return doserr::Ok;
    }
  }
  // Past a break in the directory's chain the name may still be there.
  return listed != 0 ? listed : doserr::FileNotFound;
}

// `owners_` is built the first time it is needed, one slot a cluster number. The same owner may
// claim a cluster again when a chain is reread; a different owner means two chains share it.
bool FatVolume::Claim(uint32_t cluster, uint32_t first) {
  if (owners_.empty()) owners_.assign(uint64_t(fat_.clusterCount) + 2, 0);
  uint32_t& owner = owners_[cluster];
  if (owner == 0 || owner == first) {
    owner = first;
    return true;
  }
  problem_ = "two chains of clusters cross at cluster " + std::to_string(cluster);
  return false;
}

// `starts_` maps a first cluster to the place of the entry that first reached it. A second entry
// with the same first cluster is refused, while the same entry read again is accepted.
bool FatVolume::ClaimStart(uint32_t first, uint64_t place) {
  const auto [it, added] = starts_.emplace(first, place);
  if (added || it->second == place) return true;
  problem_ = "two files start at cluster " + std::to_string(first);
  return false;
}

// The entry's sector is read again and compared as it is now: same listed name, first cluster and
// directory bit. Anything else, or a dot or empty name, means the place no longer holds the entry
// the caller had.
int FatVolume::Recheck(const FatEntry& entry) {
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  const DirEntry e = layout::ReadDirEntry(buffer, entry.slot);
  // Compared as listed, not as DOS would spell the name: a stored name DOS
  // could not write (lower case, a space, a control byte) is still this entry.
  const bool named = entry.name != "." && entry.name != ".." && !entry.name.empty();
  if (!named || ListedName(e) != entry.name ||
      e.FirstCluster(fat_.fatBits == 32) != entry.firstCluster ||
      (e.attribute & dosattr::Directory) != (entry.attribute & dosattr::Directory))
    return doserr::AccessDenied;  // the place holds another entry now
  return doserr::Ok;
}

// Extends `file.chain` only as far as `clusters`, following the table from the last cluster known.
// Reaching the end sets `chainComplete`; an end before `clusters` answers a read fault. For
// example, position 4500 with 2048-byte clusters needs 3 clusters.
int FatVolume::ChainUpTo(FatOpenFile& file, uint32_t clusters) {
  while (file.chain.size() < clusters && !file.chainComplete) {
    uint32_t next = 0;
    if (file.chain.empty()) {
      next = file.entry.firstCluster;
      // A first cluster of 0 is an empty file: `next` stays 0, and the chain is complete with no
      // clusters.
      if (next != 0 && !fat_.ValidCluster(next)) {
        problem_ = "a file's first cluster lies outside the volume";
        return doserr::ReadFault;
      }
    } else if (int rc = Next(file.chain.back(), next); rc != 0) {
      // The note is set only when the table loaded, so a LoadFat failure keeps its own "FAT cannot
      // be read".
      if (tableLoaded_) problem_ = "a file's chain of clusters is broken";
      return rc;
    }
    if (next == 0) {
      file.chainComplete = true;
      break;
    }
    // A cluster another file's chain went through first is not this file's:
    // the first file read keeps it, this one ends before it.
    if (file.chain.empty() && !ClaimStart(next, file.entry.Place())) return doserr::ReadFault;
    if (!Claim(next, file.entry.firstCluster)) return doserr::ReadFault;
    // A cluster met twice: the chain loops; what came before it is still the
    // file's. A short chain is searched; a long one keeps a map of the volume.
    if (file.chain.size() < 64) {
      if (std::find(file.chain.begin(), file.chain.end(), next) != file.chain.end())
        return Looped();
    } else {
      if (file.seen.empty()) {
        file.seen.assign(uint64_t(fat_.clusterCount) + 2, false);
        for (uint32_t c : file.chain)
          file.seen[c] = true;
      }
      if (file.seen[next]) return Looped();
      file.seen[next] = true;
    }
    file.chain.push_back(next);
  }
  if (file.chain.size() >= clusters) return doserr::Ok;
  problem_ = "a file's chain of clusters is shorter than its size";
  return doserr::ReadFault;
}

int FatVolume::Looped() {
  problem_ = "a file's chain of clusters loops";
  return doserr::ReadFault;
}

// Reads from `file.position` up to the entry's size. With 2048-byte clusters at position 1000 and
// 3000 bytes wanted, 24 bytes come through the cache, then 2 whole sectors go straight into the
// buffer up to the cluster's end, and the next cluster follows.
int FatVolume::Read(FatOpenFile& file, std::span<uint8_t> buffer, size_t& count) {
  count = 0;
  if (state_ == doserr::Ok) problem_.clear();
  const uint32_t size = file.entry.size;
  const uint32_t clusterBytes = fat_.ClusterBytes();
  std::array<uint8_t, kSectorSize> sector{};
  while (count < buffer.size() && file.position < size) {
    const uint32_t index = file.position / clusterBytes;
    if (int rc = ChainUpTo(file, index + 1); rc != 0) return rc;
    const uint32_t within = file.position % clusterBytes;
    const uint64_t lba = fat_.ClusterSector(file.chain[index]) + within / kSectorSize;
    const uint32_t offset = within % kSectorSize;
    const size_t want = std::min<size_t>(buffer.size() - count, size - file.position);
    const uint32_t sectorsLeft = fat_.sectorsPerCluster - within / kSectorSize;
    if (offset == 0 && want >= kSectorSize) {
      // Whole sectors of the cluster go straight into the caller's buffer.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(want / kSectorSize, sectorsLeft));
      // A direct read is checked against the volume's end here, because it does not pass through
      // ReadSector's check.
      if (sectors_ != 0 && lba + n > sectors_) return doserr::ReadFault;
      const uint8_t rc = disks_.ReadSectors(drive_, start_ + lba, static_cast<int>(n),
                                            buffer.subspan(count, size_t(n) * kSectorSize));
      if (rc != biosstatus::Ok) return DosErrorOfStatus(rc);
      count += size_t(n) * kSectorSize;
      file.position += n * kSectorSize;
      continue;
    }
    if (int rc = ReadSector(lba, sector); rc != 0) return rc;
    const size_t n = std::min<size_t>(want, kSectorSize - offset);
    std::copy_n(sector.begin() + offset, n, buffer.begin() + static_cast<std::ptrdiff_t>(count));
    count += n;
    file.position += static_cast<uint32_t>(n);
  }
  return doserr::Ok;
}

// The whole existing chain is read first, so that clusters already past the stored size are
// reused, not lost. ChainUpTo reports a shortfall once the chain ends, which the loop ignores when
// `chainComplete` is set.
int FatVolume::ExtendChain(FatOpenFile& file, uint32_t clusters) {
  // The whole chain as it stands first: clusters past the entry's size are the file's too.
  while (!file.chainComplete) {
    if (int rc = ChainUpTo(file, static_cast<uint32_t>(file.chain.size()) + 1);
        rc != 0 && !file.chainComplete)
      return rc;
  }
  while (file.chain.size() < clusters) {
    uint32_t cluster = 0;
    const uint32_t last = file.chain.empty() ? 0 : file.chain.back();
    if (int rc = Allocate(last, cluster); rc != 0) return rc;
    // An empty file's first cluster is stored in its entry at once, so the new cluster has an
    // owner on disk before any data goes there.
    if (file.chain.empty()) {
      file.entry.firstCluster = cluster;
      if (int rc = StoreEntry(file.entry); rc != 0) return rc;
    }
    file.chain.push_back(cluster);
    if (!file.seen.empty()) file.seen[cluster] = true;
  }
  return doserr::Ok;
}

// The end is computed in 64 bits, and a file may not pass 4 GiB − 1 bytes. With a full disk, what
// fits is written. For example, at position 3000 with 5000 bytes and the chain stuck at 3 clusters
// of 2048, the room is 6144 and 3144 bytes are written.
int FatVolume::WriteData(FatOpenFile& file, std::span<const uint8_t> data, size_t& count) {
  count = 0;
  if (!file.writable) return doserr::AccessDenied;
  if (data.empty()) return doserr::Ok;
  const uint64_t end = uint64_t(file.position) + data.size();
  if (end > 0xFFFFFFFFull) return doserr::DiskFull;
  const uint32_t clusterBytes = fat_.ClusterBytes();
  const uint32_t needed = static_cast<uint32_t>((end + clusterBytes - 1) / clusterBytes);
  int extended = ExtendChain(file, needed);
  // A full disk takes what fits: DOS answers with the shorter count.
  const uint64_t room = uint64_t(file.chain.size()) * clusterBytes;
  // Only a full disk with room left past the position goes on. Any other error, or a full disk
  // with nothing to write into, is returned with a count of 0.
  if (extended != 0 && (extended != doserr::DiskFull || room <= file.position)) return extended;
  const size_t writable =
      static_cast<size_t>(std::min<uint64_t>(data.size(), room - file.position));
  std::array<uint8_t, kSectorSize> sector{};
  while (count < writable) {
    const uint32_t index = file.position / clusterBytes;
    const uint32_t within = file.position % clusterBytes;
    const uint64_t lba = fat_.ClusterSector(file.chain[index]) + within / kSectorSize;
    const uint32_t offset = within % kSectorSize;
    const size_t left = writable - count;
    if (offset == 0 && left >= kSectorSize) {
      // Whole sectors of the cluster in one write (and one journal record).
      const uint32_t n = static_cast<uint32_t>(
          std::min<size_t>(left / kSectorSize, fat_.sectorsPerCluster - within / kSectorSize));
      // Once some bytes are written, a later failure answers Ok with the shorter count, and only a
      // failure on the first piece is an error.
      if (sectors_ != 0 && lba + n > sectors_)
        return count > 0 ? doserr::Ok : doserr::GeneralFailure;
      const uint8_t status =
          WriteRun(lba, static_cast<int>(n), data.subspan(count, size_t(n) * kSectorSize));
      if (status != biosstatus::Ok) return count > 0 ? doserr::Ok : DosErrorOfStatus(status);
      count += size_t(n) * kSectorSize;
      file.position += n * kSectorSize;
      continue;
    }
    const size_t n = std::min<size_t>(left, kSectorSize - offset);
    // Part of a sector: what the rest of it holds stays, or is zero past the file's end.
    const uint64_t sectorStart = uint64_t(file.position) - offset;
    if (sectorStart < file.entry.size) {
      if (int rc = ReadSector(lba, sector); rc != 0) return count > 0 ? doserr::Ok : rc;
    } else {
      sector.fill(0);
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(count), n, sector.begin() + offset);
    if (int rc = WriteSector(lba, sector); rc != 0) return count > 0 ? doserr::Ok : rc;
    count += n;
    file.position += static_cast<uint32_t>(n);
  }
  // The size grows only when the write ends past the old end. A write inside the file leaves the
  // size as it was.
  if (file.position > file.entry.size) {
    file.entry.size = file.position;
    if (int rc = StoreEntry(file.entry); rc != 0) return rc;
  }
  return doserr::Ok;
}

// A length past the size is reached by writing 512-byte pieces of zeros through WriteData, with
// the caller's position kept and put back. A shorter length keeps `keepClusters` clusters: 5000
// bytes of 2048-byte clusters keep (4999 / 2048) + 1 = 3.
int FatVolume::TruncateData(FatOpenFile& file, uint32_t length) {
  if (!file.writable) return doserr::AccessDenied;
  if (length > file.entry.size) {
    // Grows with zeros, as the host's truncate does.
    const uint32_t keep = file.position;
    file.position = file.entry.size;
    std::array<uint8_t, kSectorSize> zeros{};
    while (file.position < length) {
      size_t put = 0;
      const size_t n = std::min<size_t>(zeros.size(), length - file.position);
      if (int rc = WriteData(file, std::span<const uint8_t>(zeros.data(), n), put);
          rc != 0 || put < n) {
        file.position = keep;
        return rc != 0 ? rc : doserr::DiskFull;
      }
    }
    file.position = keep;
    return doserr::Ok;
  }
  const uint32_t clusterBytes = fat_.ClusterBytes();
  const uint32_t keepClusters = length == 0 ? 0 : (length - 1) / clusterBytes + 1;
  // One cluster more than kept is read, so the first cluster to free is known. Its result is
  // ignored because the chain may rightly end at `keepClusters`, and the following check catches a
  // chain that is really too short.
  ChainUpTo(file, keepClusters + 1);
  if (file.chain.size() < keepClusters) return doserr::ReadFault;
  // The emptied entry is stored before its chain is freed, so a failure in between leaves an empty
  // file rather than an entry pointing into freed clusters.
  if (keepClusters == 0) {
    const uint32_t first = file.entry.firstCluster;
    file.entry.firstCluster = 0;
    file.entry.size = 0;
    if (int rc = StoreEntry(file.entry); rc != 0) return rc;
    if (fat_.ValidCluster(first))
      if (int rc = FreeChain(first); rc != 0) return rc;
  } else {
    file.entry.size = length;
    if (int rc = StoreEntry(file.entry); rc != 0) return rc;
    if (file.chain.size() > keepClusters) {
      const uint32_t rest = file.chain[keepClusters];
      // The last kept cluster becomes the chain's end before the rest is freed, so the file's
      // chain never runs into free clusters.
      if (int rc = SetNext(file.chain[keepClusters - 1], EndOfChain()); rc != 0) return rc;
      if (int rc = FreeChain(rest); rc != 0) return rc;
    }
  }
  file.chain.resize(keepClusters);
  file.seen.clear();  // made again from the chain when it grows long
  file.chainComplete = true;
  file.entry.size = length;
  return doserr::Ok;
}

// Reads the sector, replaces one entry and writes the whole sector back. The other entries in it
// stay as the read found them.
int FatVolume::PutEntry(uint64_t sector, uint32_t slot, const DirEntry& entry) {
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(sector, buffer); rc != 0) return rc;
  layout::WriteDirEntry(buffer, slot, entry);
  return WriteSector(sector, buffer);
}

// Only the first cluster and (for files) the size are taken from `entry`. The name, attributes and
// times on disk stay as they are.
int FatVolume::StoreEntry(const FatEntry& entry) {
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  DirEntry e = layout::ReadDirEntry(buffer, entry.slot);
  e.SetFirstCluster(entry.firstCluster, fat_.fatBits == 32);
  if (!(e.attribute & dosattr::Directory)) e.size = entry.size;
  layout::WriteDirEntry(buffer, entry.slot, e);
  return WriteSector(entry.sector, buffer);
}

// Gives the first never-used or deleted slot. A full directory grows by one zeroed cluster linked
// after its last, and the zeros make every slot of it read as never used.
int FatVolume::FreeSlot(uint32_t directory, uint64_t& sector, uint32_t& slot) {
  std::vector<uint64_t> sectors;
  if (int rc = DirectorySectors(directory, sectors); rc != 0) return rc;
  std::array<uint8_t, kSectorSize> buffer{};
  for (uint64_t s : sectors) {
    if (int rc = ReadSector(s, buffer); rc != 0) return rc;
    for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
      const uint8_t first = layout::DirEntryBytes(buffer, i)[layout::direntry::Name];
      if (first == layout::kEntryNeverUsed || first == layout::kEntryDeleted) {
        sector = s;
        slot = i;
        return doserr::Ok;
      }
    }
  }
  // The fixed root cannot grow; DOS answers a full root with "access denied".
  if (directory == 0 && fat_.fatBits != 32) return doserr::AccessDenied;
  // A directory already at 65536 entries does not grow. Below that, its last cluster is worked
  // back from its last sector: with data at 500 and 4 sectors a cluster, sector 519 is cluster 19
  // / 4 + 2 = 6.
  if (sectors.size() * kSectorSize >= kMaxDirectoryBytes) return doserr::AccessDenied;
  const uint32_t lastCluster =
      static_cast<uint32_t>((sectors.back() - fat_.firstDataSector) / fat_.sectorsPerCluster + 2);
  uint32_t cluster = 0;
  if (int rc = Allocate(lastCluster, cluster); rc != 0) return rc;
  buffer.fill(0);
  for (uint32_t i = 0; i < fat_.sectorsPerCluster; ++i)
    if (int rc = WriteSector(fat_.ClusterSector(cluster) + i, buffer); rc != 0) return rc;
  sector = fat_.ClusterSector(cluster);
  slot = 0;
  return doserr::Ok;
}

// Refuses a name PackShortName cannot pack (path not found) and a name already present (file
// exists), and passes on any other listing error. The entry is written with no chain and size 0;
// the returned name is upper case.
int FatVolume::CreateEntry(uint32_t directory, std::string_view name, uint8_t attribute,
                           uint16_t date, uint16_t time, FatEntry& created) {
  std::array<uint8_t, layout::kShortNameSize> packed{};
  if (!PackShortName(name, packed)) return doserr::PathNotFound;
  FatEntry existing;
  if (int rc = Find(directory, name, existing); rc == 0)
    return doserr::FileExists;
  else if (rc != doserr::FileNotFound)
    return rc;
  uint64_t sector = 0;
  uint32_t slot = 0;
  if (int rc = FreeSlot(directory, sector, slot); rc != 0) return rc;
  if (int rc = PutEntry(sector, slot, NewEntry(packed, attribute, date, time)); rc != 0) return rc;
  created = FatEntry();
  created.name = UpperName(name);
  created.attribute = attribute;
  created.date = date;
  created.time = time;
  created.sector = sector;
  created.slot = slot;
  created.directory = directory;
  return doserr::Ok;
}

// A name already present answers access denied. The new cluster, unlinked and marked as an end,
// gets its sectors zeroed and its first sector holding "." and "..". It is written before the
// directory's entry exists, and freed again if the entry cannot be made.
int FatVolume::MakeDirectoryEntry(uint32_t directory, std::string_view name, uint16_t date,
                                  uint16_t time) {
  std::array<uint8_t, layout::kShortNameSize> packed{};
  if (!PackShortName(name, packed)) return doserr::PathNotFound;
  FatEntry existing;
  if (int rc = Find(directory, name, existing); rc == 0)
    return doserr::AccessDenied;
  else if (rc != doserr::FileNotFound)
    return rc;
  uint32_t cluster = 0;
  if (int rc = Allocate(0, cluster); rc != 0) return rc;
  std::array<uint8_t, kSectorSize> buffer{};
  for (uint32_t i = 1; i < fat_.sectorsPerCluster; ++i)
    if (int rc = WriteSector(fat_.ClusterSector(cluster) + i, buffer); rc != 0) return rc;
  // "." is the directory itself, ".." its parent (0 for the root, on FAT32 too).
  const uint32_t parent = (fat_.fatBits == 32 && directory == fat_.rootCluster) ? 0 : directory;
  for (uint32_t i = 0; i < 2; ++i) {
    std::array<uint8_t, layout::kShortNameSize> dots;
    dots.fill(' ');
    dots[0] = '.';
    if (i == 1) dots[1] = '.';
    DirEntry e = NewEntry(dots, dosattr::Directory, date, time);
    e.SetFirstCluster(i == 0 ? cluster : parent, fat_.fatBits == 32);
    layout::WriteDirEntry(buffer, i, e);
  }
  if (int rc = WriteSector(fat_.ClusterSector(cluster), buffer); rc != 0) return rc;
  FatEntry created;
  if (int rc = CreateEntry(directory, name, dosattr::Directory, date, time, created); rc != 0) {
    FreeChain(cluster);
    return rc;
  }
  created.firstCluster = cluster;
  return StoreEntry(created);
}

// Deletes the long-name parts before a short entry, matching them by the short name's checksum. It
// walks backwards through up to 20 slots across sectors, writing each changed sector before
// loading the next. A directory or sector that cannot be read leaves the long name and answers Ok.
int FatVolume::KillLongName(const FatEntry& entry) {
  std::vector<uint64_t> sectors;
  if (DirectorySectors(entry.directory, sectors) != 0) return doserr::Ok;
  const auto at = std::find(sectors.begin(), sectors.end(), entry.sector);
  if (at == sectors.end()) return doserr::Ok;
  std::array<uint8_t, kSectorSize> buffer{};
  if (ReadSector(entry.sector, buffer) != 0) return doserr::Ok;
  const uint8_t sum = layout::ShortNameChecksum(layout::ReadDirEntry(buffer, entry.slot).name);
  // The parts of a long name stand right before its short entry, perhaps in earlier sectors.
  int64_t index = (at - sectors.begin()) * int64_t(kEntriesPerSector) + entry.slot - 1;
  uint64_t loaded = entry.sector;
  bool dirty = false;
  for (int parts = 0; index >= 0 && parts < 20; --index, ++parts) {
    const uint64_t s = sectors[static_cast<size_t>(index / kEntriesPerSector)];
    if (s != loaded) {
      if (dirty)
        if (int rc = WriteSector(loaded, buffer); rc != 0) return rc;
      dirty = false;
      if (ReadSector(s, buffer) != 0) return doserr::Ok;
      loaded = s;
    }
    const auto slot = static_cast<size_t>(index % kEntriesPerSector);
    const layout::LongNameEntry part =
        layout::ParseLongNameEntry(layout::DirEntryBytes(buffer, slot));
    if (part.order == layout::kEntryDeleted || !layout::IsLongNameAttribute(part.attribute) ||
        part.checksum != sum)
      break;
    MarkDeleted(buffer, slot);
    dirty = true;
  }
  if (dirty) return WriteSector(loaded, buffer);
  return doserr::Ok;
}

// Deletes the long name, then marks the short entry. The chain in the table is left untouched for
// the caller to free or keep.
int FatVolume::RemoveEntryOnly(const FatEntry& entry) {
  if (int rc = KillLongName(entry); rc != 0) return rc;
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  MarkDeleted(buffer, entry.slot);
  return WriteSector(entry.sector, buffer);
}

// Renames within the same directory, keeping every field but the name. A match at the entry's own
// place is allowed, so a change of case passes. The long name is dropped because its checksum
// would no longer match.
int FatVolume::Rename(const FatEntry& entry, std::string_view newName) {
  std::array<uint8_t, layout::kShortNameSize> packed{};
  if (!PackShortName(newName, packed)) return doserr::PathNotFound;
  if (int rc = Recheck(entry); rc != 0) return rc;
  FatEntry existing;
  if (int rc = Find(entry.directory, newName, existing); rc == 0) {
    if (existing.Place() != entry.Place()) return doserr::AccessDenied;
  } else if (rc != doserr::FileNotFound) {
    return rc;
  }
  if (int rc = KillLongName(entry); rc != 0) return rc;
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  DirEntry renamed = layout::ReadDirEntry(buffer, entry.slot);
  renamed.name = packed;
  layout::WriteDirEntry(buffer, entry.slot, renamed);
  return WriteSector(entry.sector, buffer);
}

// Moves an entry to another directory. The new entry is written before the old one is deleted, so
// a failure between the two leaves the file reachable under its old name.
int FatVolume::MoveEntry(const FatEntry& entry, uint32_t directory, std::string_view newName) {
  if (directory == entry.directory) return Rename(entry, newName);
  std::array<uint8_t, layout::kShortNameSize> packed{};
  if (!PackShortName(newName, packed)) return doserr::PathNotFound;
  if (int rc = Recheck(entry); rc != 0) return rc;
  // A directory that moved would need its ".." rewritten; DOS does not move directories either.
  if (entry.attribute & dosattr::Directory) return doserr::AccessDenied;
  FatEntry existing;
  if (int rc = Find(directory, newName, existing); rc == 0)
    return doserr::AccessDenied;
  else if (rc != doserr::FileNotFound)
    return rc;
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  DirEntry record = layout::ReadDirEntry(buffer, entry.slot);
  record.name = packed;
  uint64_t sector = 0;
  uint32_t slot = 0;
  if (int rc = FreeSlot(directory, sector, slot); rc != 0) return rc;
  if (int rc = PutEntry(sector, slot, record); rc != 0) return rc;
  // The chain now belongs to the entry at its new place.
  FatEntry moved = entry;
  moved.sector = sector;
  moved.slot = slot;
  // `starts_` now names the new place for the first cluster, so ClaimStart accepts the moved entry
  // when its chain is read.
  if (auto it = starts_.find(entry.firstCluster);
      it != starts_.end() && it->second == entry.Place())
    it->second = moved.Place();
  if (int rc = KillLongName(entry); rc != 0) return rc;
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  MarkDeleted(buffer, entry.slot);
  return WriteSector(entry.sector, buffer);
}

// Only the read-only, hidden, system and archive bits come from the caller. The directory and
// label bits stay as stored.
int FatVolume::SetAttribute(const FatEntry& entry, uint8_t attribute) {
  if (int rc = Recheck(entry); rc != 0) return rc;
  std::array<uint8_t, kSectorSize> buffer{};
  if (int rc = ReadSector(entry.sector, buffer); rc != 0) return rc;
  DirEntry e = layout::ReadDirEntry(buffer, entry.slot);
  // The directory and label bits are the entry's kind, not for the caller to change.
  e.attribute = static_cast<uint8_t>(
      (e.attribute & (dosattr::Directory | dosattr::Volume)) |
      (attribute & (dosattr::ReadOnly | dosattr::Hidden | dosattr::System | dosattr::Archive)));
  layout::WriteDirEntry(buffer, entry.slot, e);
  return WriteSector(entry.sector, buffer);
}

}  // namespace qmx::pc

namespace qmx::pc {

// The changes: each done, then the table's changed sectors written to every copy.
int FatVolume::Write(FatOpenFile& file, std::span<const uint8_t> data, size_t& count) {
  return Flushed(WriteData(file, data, count));
}
// Shrinking frees clusters in `table_` alone; Flushed writes the table and adds the freed count to
// FSInfo.
int FatVolume::Truncate(FatOpenFile& file, uint32_t length) {
  return Flushed(TruncateData(file, length));
}
// A new entry takes no cluster, but a root or directory that had to grow for it changed the table,
// which Flushed writes.
int FatVolume::Create(uint32_t directory, std::string_view name, uint8_t attribute, uint16_t date,
                      uint16_t time, FatEntry& created) {
  return Flushed(CreateEntry(directory, name, attribute, date, time, created));
}
// The new directory's cluster, and any cluster its parent grew by, reach every FAT copy only
// through Flushed.
int FatVolume::MakeDirectory(uint32_t directory, std::string_view name, uint16_t date,
                             uint16_t time) {
  return Flushed(MakeDirectoryEntry(directory, name, date, time));
}
// Moving to another directory may grow that directory by a cluster, so the table is flushed here
// too.
int FatVolume::Move(const FatEntry& entry, uint32_t directory, std::string_view newName) {
  return Flushed(MoveEntry(entry, directory, newName));
}

}  // namespace qmx::pc
