// The DOS file services on drives whose files are in a FAT volume of a BIOS
// disk (pc/fatvolume.h): the same requests as on host directories, answered
// from the volume's directories and clusters.
#include <algorithm>
#include <ctime>

#include "pc/doserror.h"
#include "pc/dosfs.h"
#include "pc/fatvolume.h"

namespace qmx::pc {
namespace {

// Copies a volume entry into the form a listing hands out: the device is the volume's Id and the
// inode is the entry's Place() on the volume, which PlacedEntry turns back into a sector and slot;
// firstCluster is kept so the entry can be rebuilt and rechecked later.
FindEntry ListedEntry(const FatVolume& volume, const FatEntry& e) {
  FindEntry entry;
  entry.attribute = e.attribute;
  entry.time = e.time;
  entry.date = e.date;
  entry.size = e.size;
  entry.name = e.name;
  entry.device = volume.Id();
  entry.inode = e.Place();
  entry.firstCluster = e.firstCluster;
  return entry;
}

// The volume's entry that a listing gave, at the place it was listed.
FatEntry PlacedEntry(const FindEntry& listed, uint32_t directory) {
  FatEntry e;
  e.name = listed.name;
  e.attribute = listed.attribute;
  e.time = listed.time;
  e.date = listed.date;
  e.size = listed.size;
  e.firstCluster = listed.firstCluster;
  // Reads the inode as one more than the slot's number counted over the directory's sectors,
  // kSectorSize / 32 slots a sector. If kSectorSize were 512, sixteen 32-byte slots fit, and inode
  // 35 gives sector 34 / 16 = 2 and slot 34 % 16 = 2.
  e.sector = (listed.inode - 1) / (layout::kSectorSize / 32);
  e.slot = static_cast<uint32_t>((listed.inode - 1) % (layout::kSectorSize / 32));
  // The cluster of the directory that was listed, supplied by the caller (0 for the root, where
  // resolution starts).
  e.directory = directory;
  return e;
}

// The host's current time, packed as DOS date and time words, stamped on every entry created
// below.
void Now(uint16_t& date, uint16_t& time) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  date = PackDosDate(now);
  time = PackDosTime(now);
}

// An entry that is Hidden, System or a Directory is left out unless the mask holds each of those
// bits it carries. For example, attribute Hidden|Directory with mask Directory leaves Hidden
// uncovered, so it is hidden; ReadOnly and Archive never hide an entry.
bool HiddenBy(uint8_t attribute, uint8_t mask) {
  const uint8_t special = attribute & (dosattr::Hidden | dosattr::System | dosattr::Directory);
  return (special & ~mask) != 0;
}

}  // namespace

int DosFs::FatOf(int drive, FatVolume*& volume) const {
  // Cleared first so that no failing path leaves the caller a pointer from an earlier call.
  volume = nullptr;
  const DriveMount* mount = MountOf(drive);
  // kNotFat for a drive that is not mounted or has no FAT volume behind it.
  if (!mount || !mount->volume) return kNotFat;
  if (int rc = mount->volume->Ready(); rc != 0) {
    // A disk whose first sector is no DOS boot sector holds no files DOS can see.
    return mount->volume->ClaimsFat() ? rc : kNotFat;
  }
  // Reached only when the volume reports itself ready.
  volume = mount->volume.get();
  return doserr::Ok;
}

// The drive comes from the letter before a colon, upper-cased by subtracting 32 ("c:\X" gives 'C'
// - 'A' = 2), else the current drive; FatOf must succeed before FullPath expands the path into
// `full`.
int DosFs::FatPath(std::string_view path, FatVolume*& volume, std::string& full) const {
  volume = nullptr;
  int drive = currentDrive_;
  if (path.size() >= 2 && path[1] == ':') {
    const char c = path[0];
    drive = (c >= 'a' && c <= 'z' ? c - 32 : c) - 'A';
  }
  if (const int rc = FatOf(drive, volume); rc != doserr::Ok) return rc;
  return FullPath(path, full);
}

std::string DosFs::VolumeProblem(std::string_view path) const {
  // An empty path names nothing to ask about.
  if (path.empty()) return {};
  int drive = currentDrive_;
  if (path.size() >= 2 && path[1] == ':') drive = (path[0] >= 'a' ? path[0] - 32 : path[0]) - 'A';
  // Only looked at, not read: asking must not change what it says.
  const DriveMount* mount = MountOf(drive);
  if (!mount || !mount->volume) return {};
  mount->volume->Ready();
  // A disk whose boot sector is no DOS one reports no problem, since it holds no files DOS can
  // see.
  return mount->volume->ClaimsFat() ? mount->volume->Problem() : std::string();
}

// Gives each component the volume's spelling, walking down from the root (cluster 0). It stops
// quietly at the first name not found, at a file, or at a directory whose first cluster is 0,
// leaving the remaining parts as given.
void DosFs::FatSpell(FatVolume& volume, std::vector<std::string>& parts) const {
  uint32_t cluster = 0;
  for (std::string& part : parts) {
    FatEntry e;
    if (volume.Find(cluster, part, e) != 0) return;
    part = e.name;
    if (!(e.attribute & dosattr::Directory) || e.firstCluster == 0) return;
    cluster = e.firstCluster;
  }
}

// Walks the components below the drive letter from the root. On success the entry is filled; on a
// missing last name, parent and lastName say where a new entry would go; `above` holds the
// clusters of every directory passed. For "C:\A\B" where A starts at cluster 7, B is searched in 7
// with parent 7 and above {0}.
int DosFs::FatResolve(FatVolume& volume, std::string_view full, FatPlace& place) const {
  place = FatPlace();
  const std::vector<std::string> parts = SplitComponents(full.substr(std::min<size_t>(2, full.size())));
  place.root = parts.empty();
  uint32_t cluster = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    FatEntry e;
    const int rc = volume.Find(cluster, parts[i], e);
    place.parent = cluster;
    // Only the last component's absence is FileNotFound; a missing directory on the way is
    // PathNotFound, so creating callers can tell the two apart.
    if (rc == doserr::FileNotFound) {
      place.lastName = parts[i];
      return last ? doserr::FileNotFound : doserr::PathNotFound;
    }
    if (rc != 0) return rc;
    if (last) {
      place.entry = std::move(e);
      return doserr::Ok;
    }
    const uint32_t next = e.firstCluster;
    // A file, a cluster of 0, the current cluster, or any cluster already passed would end the
    // walk or send it round a loop in a damaged directory tree.
    if (!(e.attribute & dosattr::Directory) || next == 0 || next == cluster ||
        std::find(place.above.begin(), place.above.end(), next) != place.above.end())
      return doserr::PathNotFound;
    place.above.push_back(cluster);
    cluster = next;
  }
  return doserr::Ok;
}

int DosFs::FatOpen(FatVolume& volume, std::string_view full, OpenMode mode, DosFile& file) {
  FatPlace place;
  if (int rc = FatResolve(volume, full, place); rc != 0) return rc;
  // The root and directories cannot be opened as files.
  if (place.root || (place.entry.attribute & dosattr::Directory)) return doserr::AccessDenied;
  const bool writable = mode != OpenMode::Read;
  if (writable && (place.entry.attribute & dosattr::ReadOnly)) return doserr::AccessDenied;
  auto open = std::make_shared<FatOpenFile>();
  open->volume = volume.shared_from_this();
  open->entry = place.entry;
  // The mount count at open is recorded so FatReady can refuse the handle once the medium has
  // changed.
  open->mount = volume.MountCount();
  open->writable = writable;
  // Drops whatever the handle held before it takes the new open file.
  file = DosFile();
  file.fat_ = std::move(open);
  return doserr::Ok;
}

int DosFs::FatCreate(FatVolume& volume, std::string_view full, bool mustBeNew, DosFile& file) {
  FatPlace place;
  const int found = FatResolve(volume, full, place);
  if (found == doserr::Ok) {
    // DOS 5Bh refuses an existing name; DOS 3Ch opens it for writing and cuts it to nothing, so a
    // read-only file fails in FatOpen with AccessDenied.
    if (mustBeNew) return doserr::FileExists;
    if (int rc = FatOpen(volume, full, OpenMode::ReadWrite, file); rc != 0) return rc;
    return file.Truncate(0);
  }
  // A missing directory on the way (PathNotFound) or a read error stops the creation.
  if (found != doserr::FileNotFound) return found;
  uint16_t date = 0, time = 0;
  Now(date, time);
  FatEntry created;
  // The new entry goes into the directory resolution stopped in, with the name as the caller
  // spelled it and the Archive attribute.
  if (int rc = volume.Create(place.parent, place.lastName, dosattr::Archive, date, time, created); rc != 0) return rc;
  auto open = std::make_shared<FatOpenFile>();
  open->volume = volume.shared_from_this();
  open->entry = created;
  open->mount = volume.MountCount();
  open->writable = true;
  open->chainComplete = true;
  file = DosFile();
  file.fat_ = std::move(open);
  return doserr::Ok;
}

int DosFs::FatDelete(FatVolume& volume, std::string_view full) {
  FatPlace place;
  if (int rc = FatResolve(volume, full, place); rc != 0) return rc;
  // The root, directories and read-only files are refused with AccessDenied.
  if (place.root || (place.entry.attribute & (dosattr::Directory | dosattr::ReadOnly))) return doserr::AccessDenied;
  return volume.Remove(place.entry);
}

int DosFs::FatRename(FatVolume& volume, std::string_view full, std::string_view to, bool replacing) {
  FatPlace from;
  if (int rc = FatResolve(volume, full, from); rc != 0) return rc;
  if (from.root) return doserr::AccessDenied;
  std::string fullTo;
  if (int rc = FullPath(to, fullTo); rc != 0) return rc;
  // Both full paths begin with their drive letter; a target on another letter cannot be moved to
  // within this volume.
  if (fullTo.empty() || fullTo[0] != full[0]) return doserr::AccessDenied;  // not the same drive
  FatPlace target;
  const int found = FatResolve(volume, fullTo, target);
  if (found == doserr::Ok) {
    if (target.root) return doserr::AccessDenied;
    // The same place means both names resolve to one entry, for instance spellings that differ
    // only in case, so nothing is removed.
    if (target.entry.Place() != from.entry.Place()) {
      if (!replacing || (target.entry.attribute & dosattr::Directory)) return doserr::AccessDenied;
      if (int rc = volume.Remove(target.entry); rc != 0) return rc;
      // The directory changed under the old entry's listing only past it: its place holds.
    }
    // The new name is the last component of the expanded target path.
    return volume.Move(from.entry, target.parent, SplitComponents(fullTo).back());
  }
  if (found != doserr::FileNotFound) return found;
  // A missing target takes the name as given, in the directory its resolution reached.
  return volume.Move(from.entry, target.parent, target.lastName);
}

int DosFs::FatGetAttributes(FatVolume& volume, std::string_view full, uint8_t& attributes) {
  FatPlace place;
  if (int rc = FatResolve(volume, full, place); rc != 0) return rc;
  // The root has no entry of its own, so it answers as a bare directory.
  attributes = place.root ? dosattr::Directory : place.entry.attribute;
  return doserr::Ok;
}

int DosFs::FatSetAttributes(FatVolume& volume, std::string_view full, uint8_t attributes) {
  FatPlace place;
  if (int rc = FatResolve(volume, full, place); rc != 0) return rc;
  if (place.root) return doserr::AccessDenied;
  return volume.SetAttribute(place.entry, attributes);
}

int DosFs::FatMakeDirectory(FatVolume& volume, std::string_view full) {
  FatPlace place;
  const int found = FatResolve(volume, full, place);
  // Any existing name, file or directory, blocks the new directory.
  if (found == doserr::Ok) return doserr::AccessDenied;
  if (found != doserr::FileNotFound) return found;
  uint16_t date = 0, time = 0;
  Now(date, time);
  return volume.MakeDirectory(place.parent, place.lastName, date, time);
}

int DosFs::FatFindFirst(FatVolume& volume, std::string_view full, uint8_t attributeMask, FindState& state) {
  // Splits the expanded pattern at its last backslash: "C:\DOS\*.COM" gives wildcard "*.COM" and
  // directory "C:\DOS\". A directory of only three characters, "C:\", is the root and keeps
  // cluster 0.
  const size_t cut = full.rfind('\\');
  const std::string wildcard(full.substr(cut + 1));
  const std::string_view directory = full.substr(0, cut + 1);
  uint32_t cluster = 0;
  if (directory.size() > 3) {
    FatPlace place;
    if (int rc = FatResolve(volume, directory.substr(0, directory.size() - 1), place); rc != 0)
      return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
    if (!(place.entry.attribute & dosattr::Directory) || place.entry.firstCluster == 0) return doserr::PathNotFound;
    cluster = place.entry.firstCluster;
  }
  std::vector<FatEntry> entries;
  const int listed = volume.List(cluster, entries);
  // A listing that failed after reading some entries still yields them; the error and the volume's
  // Problem text are kept with the state. Only a failure with nothing read is returned at once.
  if (listed != 0 && entries.empty()) return listed;
  state.end_ = listed;
  if (listed != 0) state.endProblem_ = volume.Problem();
  for (const FatEntry& e : entries) {
    // No name is skipped here, unlike FatListDirectory: "." and ".." are offered when the wildcard
    // matches them.
    if (!WildcardMatch(wildcard, e.name) || HiddenBy(e.attribute, attributeMask)) continue;
    state.matches_.push_back(ListedEntry(volume, e));
  }
  // FindNext hands out the first match, or the end.
  return FindNext(state);
}

int DosFs::FatOpenDirectory(FatVolume& volume, std::string_view full, DosDir& dir) {
  FatPlace place;
  // A missing last name is a missing path when a directory is wanted.
  if (int rc = FatResolve(volume, full, place); rc != 0) return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  dir = DosDir();
  dir.volume_ = volume.shared_from_this();
  dir.volumeMount_ = volume.MountCount();
  dir.device_ = volume.Id();
  dir.open_ = true;
  // The root keeps cluster 0 and an empty `above`.
  if (place.root) return doserr::Ok;
  if (!(place.entry.attribute & dosattr::Directory) || place.entry.firstCluster == 0) {
    dir = DosDir();
    return doserr::PathNotFound;
  }
  dir.cluster_ = place.entry.firstCluster;
  dir.inode_ = place.entry.Place();
  dir.above_ = place.above;
  // `above` then holds every cluster from the root down to the parent: for "C:\A\B" with A at 7,
  // it is {0, 7}. FatOpenSubdirectory refuses any of them as a child.
  dir.above_.push_back(place.parent);
  return doserr::Ok;
}

namespace {

// 0 while the directory's volume is the one it was opened on (the same diskette).
int DirectoryReady(const std::shared_ptr<FatVolume>& volume, uint64_t mount) {
  // InvalidHandle when the mount count differs from the one recorded at open, so a directory
  // opened on one medium never reads another.
  if (int rc = volume->Ready(); rc != 0) return rc;
  return volume->MountCount() == mount ? doserr::Ok : doserr::InvalidHandle;
}

}  // namespace

int DosFs::FatOpenSubdirectory(const DosDir& parent, const FindEntry& entry, DosDir& child) {
  // Reset first, so every failure leaves the child closed.
  child = DosDir();
  if (int rc = DirectoryReady(parent.volume_, parent.volumeMount_); rc != 0) return rc;
  FatVolume& volume = *parent.volume_;
  const FatEntry e = PlacedEntry(entry, parent.cluster_);
  // Recheck compares the entry rebuilt from the listing with what the volume now holds at that
  // place; a nonzero answer means the listed directory is no longer there.
  if (!(entry.attribute & dosattr::Directory) || entry.name == "." || entry.name == ".." || volume.Recheck(e) != 0)
    return doserr::PathNotFound;
  // A directory that names itself, the root or one above it as its
  // subdirectory would be walked for ever.
  const uint32_t cluster = e.firstCluster;
  const FatLayout& fat = volume.Layout();
  // On FAT32 the root is a cluster chain of its own, so its cluster is refused alongside the
  // parent and every directory above.
  if (!fat.ValidCluster(cluster) || cluster == parent.cluster_ || (fat.fatBits == 32 && cluster == fat.rootCluster) ||
      std::find(parent.above_.begin(), parent.above_.end(), cluster) != parent.above_.end())
    return doserr::PathNotFound;
  child.volume_ = parent.volume_;
  // The child keeps the parent's mount count rather than reading it anew, so a change of medium
  // since the parent was opened is still caught.
  child.volumeMount_ = parent.volumeMount_;
  child.device_ = volume.Id();
  child.inode_ = e.Place();
  child.cluster_ = cluster;
  child.above_ = parent.above_;
  child.above_.push_back(parent.cluster_);
  child.open_ = true;
  return doserr::Ok;
}

int DosFs::FatListDirectory(const DosDir& dir, uint8_t attributeMask, FindState& state) {
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  std::vector<FatEntry> entries;
  const int listed = dir.volume_->List(dir.cluster_, entries);
  if (listed != 0 && entries.empty()) return listed;
  state.end_ = listed;
  if (listed != 0) state.endProblem_ = dir.volume_->Problem();
  for (const FatEntry& e : entries) {
    // "." and ".." are dropped so a walk never lists the directory itself or its parent as a
    // child.
    if (e.name == "." || e.name == ".." || HiddenBy(e.attribute, attributeMask)) continue;
    state.matches_.push_back(ListedEntry(*dir.volume_, e));
  }
  return FindNext(state);
}

int DosFs::FatStatAt(const DosDir& dir, std::string_view name, FindEntry& entry) {
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  FatEntry e;
  // Looked up by name in the directory as it now stands, so no recheck of an older listing is
  // needed.
  if (int rc = dir.volume_->Find(dir.cluster_, name, e); rc != 0) return rc;
  entry = ListedEntry(*dir.volume_, e);
  return doserr::Ok;
}

int DosFs::FatOpenAt(const DosDir& dir, const FindEntry& entry, DosFile& file) {
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  const FatEntry e = PlacedEntry(entry, dir.cluster_);
  // The listed attribute decides that a directory is refused, and Recheck that the entry at the
  // listed place is still the one listed.
  if ((entry.attribute & dosattr::Directory) || dir.volume_->Recheck(e) != 0) return doserr::AccessDenied;
  auto open = std::make_shared<FatOpenFile>();
  open->volume = dir.volume_;
  open->entry = e;
  open->mount = dir.volumeMount_;
  file = DosFile();
  file.fat_ = std::move(open);
  return doserr::Ok;
}

int DosFs::FatDeleteAt(const DosDir& dir, const FindEntry& entry) {
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  // The checks go by the attributes the listing gave; the entry is rebuilt at its listed place for
  // Remove.
  if (entry.attribute & (dosattr::Directory | dosattr::ReadOnly)) return doserr::AccessDenied;
  return dir.volume_->Remove(PlacedEntry(entry, dir.cluster_));
}

int DosFs::FatOpenOrCreateAt(const DosDir& dir, std::string_view name, DosFile& file, bool& created) {
  // Stays false unless Create succeeds.
  created = false;
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  FatVolume& volume = *dir.volume_;
  FatEntry e;
  const int found = volume.Find(dir.cluster_, name, e);
  if (found == doserr::FileNotFound) {
    uint16_t date = 0, time = 0;
    Now(date, time);
    if (int rc = volume.Create(dir.cluster_, name, dosattr::Archive, date, time, e); rc != 0) return rc;
    created = true;
  } else if (found != 0) {
    return found;
  } else if (e.attribute & (dosattr::Directory | dosattr::ReadOnly)) {
    return doserr::AccessDenied;
  }
  auto open = std::make_shared<FatOpenFile>();
  open->volume = dir.volume_;
  open->entry = e;
  open->mount = dir.volumeMount_;
  open->writable = true;
  // chainComplete is set only when the entry was made by this call.
  open->chainComplete = created;
  file = DosFile();
  file.fat_ = std::move(open);
  return doserr::Ok;
}

int DosFs::FatCreateTemporary(FatVolume& volume, uint32_t directory, DosFile& file, std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Seeded once from the time, then shared by every call of this function.
  static uint64_t state = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = "QMX";
    for (int i = 0; i < 5; ++i) {
      // One linear congruential step; bits 33 and up pick one of the 36 characters (sizeof kChars
      // less its terminator). Each name is "QMX" and five of them, eight characters in all.
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      candidate += kChars[(state >> 33) % (sizeof kChars - 1)];
    }
    uint16_t date = 0, time = 0;
    Now(date, time);
    FatEntry e;
    const int rc = volume.Create(directory, candidate, dosattr::Archive, date, time, e);
    // A name already taken is tried again with fresh characters; any other error ends the attempt.
    // After 100 taken names FileExists is returned.
    if (rc == doserr::FileExists) continue;
    if (rc != 0) return rc;
    auto open = std::make_shared<FatOpenFile>();
    open->volume = volume.shared_from_this();
    open->entry = e;
    open->mount = volume.MountCount();
    open->writable = true;
    open->chainComplete = true;
    file = DosFile();
    file.fat_ = std::move(open);
    name = candidate;
    return doserr::Ok;
  }
  return doserr::FileExists;
}

int DosFs::FatRenameAt(const DosDir& dir, std::string_view from, std::string_view to) {
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  FatVolume& volume = *dir.volume_;
  FatEntry source, target;
  if (int rc = volume.Find(dir.cluster_, from, source); rc != 0) return rc;
  // An existing target at another place is removed first, unless it is a directory; the same place
  // is the source itself under another spelling and is left alone.
  if (int rc = volume.Find(dir.cluster_, to, target); rc == 0 && target.Place() != source.Place()) {
    if (target.attribute & dosattr::Directory) return doserr::AccessDenied;
    if (int removed = volume.Remove(target); removed != 0) return removed;
  } else if (rc != 0 && rc != doserr::FileNotFound) {
    return rc;
  }
  return volume.Rename(source, to);
}

int DosFs::FatRemoveAt(const DosDir& dir, std::string_view name) {
  if (int rc = DirectoryReady(dir.volume_, dir.volumeMount_); rc != 0) return rc;
  FatEntry e;
  if (int rc = dir.volume_->Find(dir.cluster_, name, e); rc != 0) return rc;
  // Never a directory, whatever its attributes.
  if (e.attribute & dosattr::Directory) return doserr::AccessDenied;
  return dir.volume_->Remove(e);
}

// ---------------------------------------------------------------- DosFile on a FAT drive

int DosFile::FatReady() const {
  if (int rc = fat_->volume->Ready(); rc != 0) return rc;
  // The same test as DirectoryReady, for an open file: InvalidHandle once the volume's mount count
  // differs from the one recorded at open.
  return fat_->volume->MountCount() == fat_->mount ? doserr::Ok : doserr::InvalidHandle;
}

bool DosFile::FatIdentity(uint64_t& device, uint64_t& inode) const {
  if (!fat_) return false;
  // The same device and inode pair that ListedEntry gives, so an open file can be matched against
  // a listed entry.
  device = fat_->volume->Id();
  inode = fat_->entry.Place();
  return true;
}

}  // namespace qmx::pc
