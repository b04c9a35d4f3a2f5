// FAT12, FAT16 and FAT32 volumes of the BIOS disks, as DOS reads and writes
// them: the boot sector's parameter block, the allocation table, directories
// of 32-byte entries with 8.3 names, files as chains of clusters.
//
// Every sector goes through the disk's LBA services (pc/biosdisk.h), so a
// write meets the undo journal and a read-only image as any sector write
// does. Nothing read from the volume is trusted: a chain that loops, leaves
// the volume, runs into a free cluster or into a chain read before for
// another file ends the read with an error (the bytes before the break are
// still given, and a directory lists its entries up to it), a directory is
// at most as long as DOS allows, and every walk is bounded by
// the volume's own cluster count, so a broken volume can neither hang nor
// crash a reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/direntry.h"
#include "layout/sector.h"

namespace qmx::pc {

class BiosDisks;

// Where a volume's parts lie, in the disk's 512-byte sectors from the
// volume's first (a volume of larger logical sectors is counted in these too).
struct FatLayout {
  int fatBits = 0;  // 12, 16 or 32
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t fatSectors = 0;   // of one FAT
  uint32_t rootEntries = 0;  // the fixed root directory of FAT12 and FAT16
  uint32_t rootCluster = 0;  // the root directory's first cluster on FAT32
  uint32_t totalSectors = 0;
  uint32_t fsInfoSector = 0;  // FAT32's free-space record, 0 for none
  uint32_t firstRootSector = 0;
  uint32_t rootSectors = 0;
  uint32_t firstDataSector = 0;
  uint32_t clusterCount = 0;  // data clusters, numbered from 2 to clusterCount + 1

  uint32_t ClusterBytes() const { return sectorsPerCluster * layout::kSectorSize; }
  uint64_t ClusterSector(uint32_t cluster) const {
    return firstDataSector + uint64_t(cluster - 2) * sectorsPerCluster;
  }
  bool ValidCluster(uint32_t cluster) const { return cluster >= 2 && cluster <= clusterCount + 1; }
};

// The volume the boot sector describes, checked against `available`, the
// sectors the disk or partition has for it (0 when not known). False, with
// the reason in words, when it is not a FAT volume that can be read safely.
bool ParseFatBootSector(std::span<const uint8_t, layout::kSectorSize> sector, uint64_t available,
                        FatLayout& fat, std::string& why);

// One short-name entry of a directory, as DOS lists it.
struct FatEntry {
  std::string name;  // "NAME.EXT", as stored (first byte 05h given back as E5h)
  uint8_t attribute = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  uint32_t firstCluster = 0;
  uint64_t sector = 0;     // the volume sector that holds the entry
  uint32_t slot = 0;       // its index within that sector
  uint32_t directory = 0;  // first cluster of the directory listing it (0: the root)
  // A number that names the entry's place on the volume (never 0, which is the root).
  uint64_t Place() const { return sector * layout::kDirEntriesPerSector + slot + 1; }
};

// The 11 bytes of a directory entry's name for a DOS name ("GAME.COM"), upper
// case. False when the name cannot be an 8.3 name.
bool PackShortName(std::string_view name, std::array<uint8_t, layout::kShortNameSize>& packed);

// A DOS partition of a hard disk: its first sector and length.
struct DosPartition {
  uint64_t start = 0;
  uint64_t sectors = 0;
};

// The DOS partitions of a hard disk in the order DOS gives them letters:
// the first primary DOS partition, the logical drives of the extended
// partition's chain in chain order, then the other primary DOS partitions.
// `read` gives one sector of the disk (false when it cannot). The chain is
// followed at most through 64 links and never back to a record already read;
// a link `read` cannot give ends it as a partition at the link's place, of
// unknown length (0), which is then said to be unreadable.
std::vector<DosPartition> DosPartitionOrder(
    const std::function<bool(uint64_t lba, std::span<uint8_t, layout::kSectorSize> sector)>& read);

class FatVolume;

// An open file of a FAT volume: its entry, the clusters read so far, the position.
struct FatOpenFile {
  std::shared_ptr<FatVolume> volume;
  FatEntry entry;
  uint64_t mount = 0;  // the volume's mount count when it was opened
  bool writable = false;
  uint32_t position = 0;
  std::vector<uint32_t> chain;  // the file's clusters, as far as read
  bool chainComplete = false;
  std::vector<bool> seen;  // the clusters of a long `chain`, to find a chain that loops
};

class FatVolume : public std::enable_shared_from_this<FatVolume> {
 public:
  // The volume at sector `start` of BIOS disk `drive`, `sectors` long (0: to
  // the end of the disk). Nothing is read until the volume is first used.
  FatVolume(BiosDisks& disks, uint8_t drive, uint64_t start, uint64_t sectors);

  uint64_t Start() const { return start_; }
  // A number no other volume or host device has, for the identity of entries.
  uint64_t Id() const { return id_; }

  // Reads the boot sector, again after the diskette was changed. 0 when the
  // volume can be used; otherwise a DOS error, and `Problem()` says why.
  int Ready();
  const std::string& Problem() const { return problem_; }
  // What of a partition lies past the end of its disk, in words; "" when
  // nothing does. The part within the disk is read all the same.
  const std::string& Shortfall() const { return shortfall_; }
  // Whether the boot sector claims a FAT volume at all (a DOS jump and 512,
  // 1024, 2048 or 4096 bytes a sector): one that does but is broken is an error to report, one
  // that does not is a disk without files.
  bool ClaimsFat() const { return claimsFat_; }
  uint64_t MountCount() const { return mounts_; }
  const FatLayout& Layout() const { return fat_; }

  // The directory whose first cluster is `cluster` (0: the root), every live
  // short-name entry in the order stored, "." and ".." included; volume
  // labels, long-name parts and deleted entries are left out. 0 or a DOS error.
  int List(uint32_t cluster, std::vector<FatEntry>& entries);
  // The entry of `name` (any case) in the directory: 0, FileNotFound, or a DOS error.
  int Find(uint32_t cluster, std::string_view name, FatEntry& entry);
  // Looks the entry at its place again: 0 when it still holds what `entry` says.
  int Recheck(const FatEntry& entry);

  // Files.
  int Read(FatOpenFile& file, std::span<uint8_t> buffer, size_t& count);
  int Write(FatOpenFile& file, std::span<const uint8_t> data, size_t& count);
  int Truncate(FatOpenFile& file, uint32_t length);

  // Changes, each written through at once.
  int Create(uint32_t directory, std::string_view name, uint8_t attribute, uint16_t date,
             uint16_t time, FatEntry& created);
  int MakeDirectory(uint32_t directory, std::string_view name, uint16_t date, uint16_t time);
  // A file: its entry and the clusters its size needs, never a cluster that
  // another entry's chain (or a directory's) reaches. A file whose chain
  // runs into another's loses its entry alone; `RemoveNote()` then says
  // why (empty after a plain removal). The table is written before the
  // entry, and put back when either write fails, so a failed removal
  // leaves the volume as it was.
  int Remove(const FatEntry& entry);
  const std::string& RemoveNote() const { return removeNote_; }
  int Rename(const FatEntry& entry, std::string_view newName);
  // Moves the entry into another directory under `newName`.
  int Move(const FatEntry& entry, uint32_t directory, std::string_view newName);
  int SetAttribute(const FatEntry& entry, uint8_t attribute);
  // Writes the entry's size and first cluster as `entry` has them.
  int StoreEntry(const FatEntry& entry);

 private:
  int ReadSector(uint64_t sector, std::span<uint8_t> into);
  int WriteSector(uint64_t sector, std::span<const uint8_t> from);
  // Writes `count` whole sectors from volume sector `sector`, keeping the
  // sectors kept in memory true to the disk.
  uint8_t WriteRun(uint64_t sector, int count, std::span<const uint8_t> from);
  // Forgets what was kept in memory when something else wrote to the disk.
  void Refresh();
  int LoadFat();
  int Next(uint32_t cluster, uint32_t& next);
  int SetNext(uint32_t cluster, uint32_t value);
  int Allocate(uint32_t after, uint32_t& cluster);
  int FreeChain(uint32_t first);
  void AdjustFreeCount(int64_t delta);
  int WriteFreeCount(int64_t delta);
  // Writes the FAT sectors changed since the last time to every copy; `rc`
  // is the change's own result, which wins over the flush's.
  int Flushed(int rc);
  int WriteData(FatOpenFile& file, std::span<const uint8_t> data, size_t& count);
  int TruncateData(FatOpenFile& file, uint32_t length);
  int CreateEntry(uint32_t directory, std::string_view name, uint8_t attribute, uint16_t date,
                  uint16_t time, FatEntry& created);
  int MakeDirectoryEntry(uint32_t directory, std::string_view name, uint16_t date, uint16_t time);
  // The clusters a removal frees, or why it frees none.
  struct RemovalPlan {
    std::vector<uint32_t> clusters;
    std::string why;  // why none is freed: the chain meets another, or cannot be told
  };
  int PlanRemoval(const FatEntry& entry, RemovalPlan& plan);
  // Which entry's chain first reaches each cluster (an index into `names`
  // plus one; 0: none), walking every directory from the root but leaving
  // out the entry at `skip`. False when the walk ran past its bound.
  bool MapOtherChains(uint64_t skip, std::vector<uint32_t>& owner, std::vector<std::string>& names);
  // Marks the chain from `first` as reached by `index`, up to a cluster
  // reached already; `steps` counts every cluster looked at.
  void MarkChain(uint32_t first, uint32_t index, std::vector<uint32_t>& owner, uint64_t& steps);
  // The entry and its long-name parts marked deleted.
  int RemoveEntryOnly(const FatEntry& entry);
  // Writes the table's changed sectors to every copy: 0, or the DOS error
  // of the first write that failed (after which the rest are still tried
  // when `past` is set, as when a change is being put back).
  int WriteFatSectors(bool past);
  // Sets the clusters' table entries back to the values they had, writes
  // them, and gives `rc` (the error that made the change fail).
  int PutFatBack(const std::vector<std::pair<uint32_t, uint32_t>>& before, int rc);
  // A cluster's raw table entry.
  uint32_t RawEntry(uint32_t cluster) const;
  int MoveEntry(const FatEntry& entry, uint32_t directory, std::string_view newName);
  // The sectors of a directory, in order (bounded, loops refused).
  int DirectorySectors(uint32_t cluster, std::vector<uint64_t>& sectors);
  int ExtendChain(FatOpenFile& file, uint32_t clusters);
  // Records that `cluster` belongs to the chain starting at `first` (a
  // directory's chain is marked kDirectoryChain). False when another chain
  // reached it first: the two chains cross, and the volume's problem says where.
  bool Claim(uint32_t cluster, uint32_t first);
  // Records that the chain starting at `first` is the file at `place`. False
  // when another entry was read starting at the same cluster.
  bool ClaimStart(uint32_t first, uint64_t place);
  int ChainUpTo(FatOpenFile& file, uint32_t clusters);
  int Looped();
  // A free slot in the directory, growing it by a cluster when it has none.
  int FreeSlot(uint32_t directory, uint64_t& sector, uint32_t& slot);
  int PutEntry(uint64_t sector, uint32_t slot, const layout::DirEntry& entry);
  int KillLongName(const FatEntry& entry);
  uint32_t EndOfChain() const;

  BiosDisks& disks_;
  uint8_t drive_;
  uint64_t start_;
  uint64_t sectors_;
  uint64_t id_;
  bool checked_ = false;
  uint64_t changesSeen_ = 0;
  uint64_t mounts_ = 0;
  int state_ = 0;  // 0 usable, else the DOS error of the last Ready
  bool claimsFat_ = false;
  std::string problem_;
  std::string shortfall_;
  FatLayout fat_;
  std::vector<uint8_t> table_;  // the first FAT, read once when first needed
  bool tableLoaded_ = false;
  uint32_t allocHint_ = 2;
  // Which chain each cluster was first read in (0: none yet), and which entry
  // each chain start was first read through: two files may not share a cluster.
  std::vector<uint32_t> owners_;
  std::unordered_map<uint32_t, uint64_t> starts_;
  std::vector<uint32_t> dirtyFat_;  // FAT sectors changed, not yet written
  // The last directory and part-file sectors read, so that a walk reads each
  // once: listing a directory, then checking each entry before it is opened.
  struct KeptSector {
    uint64_t sector = 0;
    uint64_t used = 0;
    std::array<uint8_t, layout::kSectorSize> bytes{};
  };
  std::vector<KeptSector> kept_;
  uint64_t useClock_ = 0;
  uint64_t writesSeen_ = 0;  // the disk's write count that the kept sectors and the FAT agree with
  int64_t freeDelta_ = 0;    // change of FAT32's free-cluster count, not yet written
  std::string removeNote_;
};

}  // namespace qmx::pc
