// Removing a file from a FAT volume without harming any other: only the
// clusters the file's size needs are freed, and none that another entry's
// chain reaches. A damaged table can make two chains run together (a
// cross-link); freeing the shared part would empty the other file or lose a
// whole directory, so such a file loses its directory entry alone.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "layout/direntry.h"
#include "pc/doserror.h"
#include "pc/dosfs.h"
#include "pc/fatvolume.h"

namespace qmx::pc {
namespace {

using layout::kSectorSize;

// The 8.3 name of a stored entry as DOS shows it.
std::string ShownName(const layout::DirEntry& e) {
  const auto* raw = reinterpret_cast<const char*>(e.name.data());
  std::string base(raw, layout::kShortBaseSize);
  std::string ext(raw + layout::kShortBaseSize, layout::kShortExtensionSize);
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  while (!ext.empty() && ext.back() == ' ')
    ext.pop_back();
  if (!base.empty() && static_cast<uint8_t>(base[0]) == layout::kEntryLeadE5)
    base[0] = static_cast<char>(layout::kEntryDeleted);
  return ext.empty() ? base : base + "." + ext;
}

// "." or "..", which name the directory itself and its parent.
bool IsDotEntry(const layout::DirEntry& e) {
  const std::string name = ShownName(e);
  return name == "." || name == "..";
}

// A directory still to be looked through, with its path on the volume.
struct PendingList {
  uint32_t cluster = 0;  // 0: the root
  std::string path;
};

}  // namespace

void FatVolume::MarkChain(uint32_t first, uint32_t index, std::vector<uint32_t>& owner,
                          uint64_t& steps) {
  // A chain that meets a cluster reached already goes on as that one did.
  for (uint32_t cluster = first; fat_.ValidCluster(cluster) && owner[cluster] == 0;) {
    owner[cluster] = index;
    ++steps;
    uint32_t next = 0;
    if (Next(cluster, next) != 0) break;
    cluster = next;
  }
}

bool FatVolume::MapOtherChains(uint64_t skip, std::vector<uint32_t>& owner,
                               std::vector<std::string>& names) {
  owner.assign(uint64_t(fat_.clusterCount) + 2, 0);
  names.clear();
  // A sound volume's chains are disjoint: each cluster is met about once as
  // a file's and once more when its directory is read. Far more means
  // directories whose chains run together, and the map is given up.
  const uint64_t bound = 4 * (uint64_t(fat_.clusterCount) + 2) + 64;
  const uint64_t maxDirectoryClusters = 65536ull * 32 / fat_.ClusterBytes() + 1;
  const bool fat32 = fat_.fatBits == 32;
  uint64_t steps = 0;
  std::vector<PendingList> pending{{0, ""}};
  std::unordered_set<uint32_t> listed;
  std::array<uint8_t, kSectorSize> buffer{};
  while (!pending.empty()) {
    const PendingList dir = std::move(pending.back());
    pending.pop_back();
    if (!listed.insert(dir.cluster).second) continue;
    names.push_back(dir.path.empty() ? "\\" : dir.path);
    const auto index = static_cast<uint32_t>(names.size());
    std::vector<uint64_t> sectors;
    if (dir.cluster == 0 && !fat32) {
      for (uint32_t i = 0; i < fat_.rootSectors; ++i)
        sectors.push_back(fat_.firstRootSector + i);
    } else {
      uint32_t cluster = dir.cluster == 0 ? fat_.rootCluster : dir.cluster;
      for (uint64_t n = 0; fat_.ValidCluster(cluster) && n < maxDirectoryClusters; ++n) {
        if (++steps > bound) return false;
        if (owner[cluster] == 0) owner[cluster] = index;
        for (uint32_t i = 0; i < fat_.sectorsPerCluster; ++i)
          sectors.push_back(fat_.ClusterSector(cluster) + i);
        if (Next(cluster, cluster) != 0) break;
      }
    }
    for (uint64_t sector : sectors) {
      if (ReadSector(sector, buffer) != 0) continue;
      bool ended = false;
      for (uint32_t slot = 0; slot < layout::kDirEntriesPerSector && !ended; ++slot) {
        const layout::DirEntry e = layout::ReadDirEntry(buffer, slot);
        ended = e.name[0] == layout::kEntryNeverUsed;
        if (ended || e.name[0] == layout::kEntryDeleted || IsDotEntry(e) ||
            layout::IsLongNameAttribute(e.attribute) || (e.attribute & dosattr::Volume) ||
            sector * layout::kDirEntriesPerSector + slot + 1 == skip)
          continue;
        const uint32_t first = e.FirstCluster(fat32);
        if (!fat_.ValidCluster(first)) continue;
        std::string path = dir.path + "\\" + ShownName(e);
        if (e.attribute & dosattr::Directory) {
          pending.push_back({first, std::move(path)});
        } else {
          names.push_back(std::move(path));
          MarkChain(first, static_cast<uint32_t>(names.size()), owner, steps);
        }
      }
      if (ended || steps > bound) break;
    }
    if (steps > bound) return false;
  }
  return true;
}

int FatVolume::PlanRemoval(const FatEntry& entry, RemovalPlan& plan) {
  plan = RemovalPlan();
  if (!fat_.ValidCluster(entry.firstCluster)) return doserr::Ok;
  if (int rc = LoadFat(); rc != 0) return rc;
  std::vector<uint32_t> owner;
  std::vector<std::string> names;
  if (!MapOtherChains(entry.Place(), owner, names)) {
    plan.why = "the volume's chains of clusters run together too much to be followed";
    return doserr::Ok;
  }
  // The clusters the size needs (a file with a first cluster has that one).
  const uint32_t clusterBytes = fat_.ClusterBytes();
  const uint64_t needed =
      std::max<uint64_t>(1, (uint64_t(entry.size) + clusterBytes - 1) / clusterBytes);
  // The whole chain is followed: a part past the size that runs into
  // another chain is a cross-link all the same.
  std::vector<bool> own(owner.size(), false);
  for (uint32_t cluster = entry.firstCluster; fat_.ValidCluster(cluster) && !own[cluster];) {
    if (owner[cluster] != 0) {
      plan.clusters.clear();
      plan.why = "its chain of clusters is shared with " + names[owner[cluster] - 1];
      return doserr::Ok;
    }
    own[cluster] = true;
    if (plan.clusters.size() < needed) plan.clusters.push_back(cluster);
    uint32_t next = 0;
    if (Next(cluster, next) != 0) break;  // a broken chain is freed as far as it goes
    cluster = next;
  }
  return doserr::Ok;
}

int FatVolume::Remove(const FatEntry& entry) {
  removeNote_.clear();
  if (int rc = Recheck(entry); rc != 0) return rc;
  if (entry.attribute & dosattr::Directory) return doserr::AccessDenied;
  RemovalPlan plan;
  if (int rc = PlanRemoval(entry, plan); rc != 0) return rc;
  // The table first, then the entry: a table that cannot be written leaves
  // the entry as it was, and either failure puts the table back.
  std::vector<std::pair<uint32_t, uint32_t>> before;
  for (uint32_t cluster : plan.clusters) {
    before.emplace_back(cluster, RawEntry(cluster));
    if (int rc = SetNext(cluster, 0); rc != 0) return PutFatBack(before, rc);
  }
  if (int rc = WriteFatSectors(false); rc != 0) return PutFatBack(before, rc);
  if (int rc = RemoveEntryOnly(entry); rc != 0) return PutFatBack(before, rc);
  starts_.erase(entry.firstCluster);
  (void)WriteFreeCount(int64_t(plan.clusters.size()));  // only a hint DOS keeps; the table rules
  if (!plan.why.empty()) removeNote_ = plan.why + ", so none of its clusters was freed";
  return doserr::Ok;
}

}  // namespace qmx::pc
