/*
 * Serves a DOS drive from a FAT volume. Each Drive call checks that the volume is ready, then
 * turns the path into lookups through Locate, which walks directory clusters from the root
 * (cluster 0) one name at a time. FatDirectory and FatFile act on entries already found: a listed
 * FindEntry carries the volume's Id and the entry's place, and PlacedEntry rebuilds the volume
 * entry from it for Recheck to confirm. Both remember the volume's MountCount at opening and give
 * InvalidHandle once it changes. Directory walks keep the clusters above them so a damaged volume
 * cannot lead them round in a loop.
 */
#include "pc/fatdrive.h"

#include <algorithm>
#include <ctime>

#include "pc/doserror.h"
#include "pc/fatvolume.h"

namespace qmx::pc {
namespace {

// device is the volume's Id and inode the entry's Place(); PlacedEntry decodes that inode to reach
// the same slot, and FatFile::Identify gives the same pair.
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
  // Reads the inode as one more than the slot's index counted across sectors of 32-byte entries:
  // with 512-byte sectors (16 entries), inode 35 is sector 2, slot 2.
  e.sector = (listed.inode - 1) / (layout::kSectorSize / 32);
  e.slot = static_cast<uint32_t>((listed.inode - 1) % (layout::kSectorSize / 32));
  e.directory = directory;
  return e;
}

void Now(uint16_t& date, uint16_t& time) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  date = PackDosDate(now);
  time = PackDosTime(now);
}

// An open file of the volume. Every sector is written through as it
// changes; a file opened before the diskette was changed is not there any more.
class FatFile final : public DriveFile {
 public:
  // mount is the volume's MountCount when the file was opened; Ready compares against it.
  FatFile(std::shared_ptr<FatVolume> volume, const FatEntry& entry, uint64_t mount, bool writable,
          bool chainComplete) {
    open_.volume = std::move(volume);
    open_.entry = entry;
    open_.mount = mount;
    open_.writable = writable;
    open_.chainComplete = chainComplete;
  }

  int Read(std::span<uint8_t> buffer, size_t& count) override {
    if (int rc = Ready(); rc != 0) return rc;
    return open_.volume->Read(open_, buffer, count);
  }
  int ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) override {
    if (int rc = Ready(); rc != 0) return rc;
    if (offset > 0xFFFFFFFFull) return doserr::Ok;
    // The volume reads at open_.position, so the offset is swapped in and the old position put
    // back afterwards, even when the read fails; Read's position is left untouched.
    const uint32_t position = open_.position;
    open_.position = static_cast<uint32_t>(offset);
    const int rc = open_.volume->Read(open_, buffer, count);
    open_.position = position;
    return rc;
  }
  int Write(std::span<const uint8_t> data, size_t& count) override {
    if (int rc = Ready(); rc != 0) return rc;
    return open_.volume->Write(open_, data, count);
  }
  int Seek(int64_t offset, SeekFrom from, uint32_t* position) override {
    // End counts from the entry's size. Example: with size 100, offset -10 from End gives 90; a
    // result below 0 or past 0xFFFFFFFF is refused and the position kept, while one past the end
    // is allowed.
    const int64_t base = from == SeekFrom::Start     ? 0
                         : from == SeekFrom::Current ? open_.position
                                                     : open_.entry.size;
    const int64_t at = base + offset;
    if (at < 0 || at > 0xFFFFFFFFll) return doserr::InvalidParameter;
    open_.position = static_cast<uint32_t>(at);
    if (position) *position = open_.position;
    return doserr::Ok;
  }
  int Length(uint32_t& length) override {
    // From the entry copy held in open_, the same one passed to the volume's Write and Truncate.
    length = open_.entry.size;
    return doserr::Ok;
  }
  int GetDateTime(uint16_t& date, uint16_t& time) override {
    date = open_.entry.date;
    time = open_.entry.time;
    return doserr::Ok;
  }
  int OpenedState(uint32_t& length, uint16_t& date) override {
    length = open_.entry.size;
    date = open_.entry.date;
    return doserr::Ok;
  }
  // Sectors are written through as they change, so committing only checks the volume.
  int Commit() override { return Ready(); }
  int Truncate(uint32_t length) override {
    if (int rc = Ready(); rc != 0) return rc;
    return open_.volume->Truncate(open_, length);
  }
  int Close() override { return doserr::Ok; }
  bool Identify(uint64_t& device, uint64_t& inode) const override {
    device = open_.volume->Id();
    // The same device and inode ListedEntry gives, so FatDirectory::Names can compare an open file
    // with a name.
    inode = open_.entry.Place();
    return true;
  }

 private:
  // 0 when the file's volume is still the one it was opened on.
  int Ready() const {
    if (int rc = open_.volume->Ready(); rc != 0) return rc;
    // A changed diskette raises MountCount, which turns every later call on this file into
    // InvalidHandle.
    return open_.volume->MountCount() == open_.mount ? doserr::Ok : doserr::InvalidHandle;
  }

  FatOpenFile open_;
};

// A new file of a unique 8.3 name in the directory.
int CreateTemporaryIn(const std::shared_ptr<FatVolume>& volume, uint32_t directory,
                      std::unique_ptr<DriveFile>& file, std::string& name) {
  // Up to 100 fresh names: a taken one is retried and any other error returned. "QMX" plus five
  // characters is an eight-character name with no extension.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TemporaryName("QMX", 5);
    uint16_t date = 0, time = 0;
    Now(date, time);
    FatEntry e;
    const int rc = volume->Create(directory, candidate, dosattr::Archive, date, time, e);
    if (rc == doserr::FileExists) continue;
    if (rc != 0) return rc;
    // Opened writable with the current MountCount; the last flag is true, as for any file Create
    // makes.
    file = std::make_unique<FatFile>(volume, e, volume->MountCount(), true, true);
    name = candidate;
    return doserr::Ok;
  }
  return doserr::FileExists;
}

// An open directory of the volume: its first cluster (0: the root) and the
// clusters of the directories above it, so a directory that names one of
// them as its subdirectory is not walked round in a circle.
class FatDirectory final : public DriveDirectory {
 public:
  FatDirectory(std::shared_ptr<FatVolume> volume, uint64_t mount, uint32_t cluster, uint64_t inode,
               std::vector<uint32_t> above)
      : volume_(std::move(volume)),
        mount_(mount),
        cluster_(cluster),
        inode_(inode),
        above_(std::move(above)) {}

  uint64_t Device() const override { return volume_->Id(); }
  uint64_t Inode() const override { return inode_; }

  int OpenSubdirectory(const FindEntry& entry, std::unique_ptr<DriveDirectory>& child) override;
  int List(uint8_t attributeMask, FindState& state) override;
  int StatAt(std::string_view name, FindEntry& entry) override;
  int OpenAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) override;
  int DeleteAt(const FindEntry& entry) override;
  std::string DeleteNote() const override { return volume_->RemoveNote(); }
  // Each cluster filled with entries, plus the fixed root area. Example: 2000 clusters of 2048
  // bytes with 32-byte entries give 2000 × 64 + 224 root entries = 128224.
  uint64_t EntryCapacity() const override {
    const FatLayout& fat = volume_->Layout();
    return uint64_t(fat.clusterCount) * (fat.ClusterBytes() / layout::kDirEntrySize) +
           fat.rootEntries;
  }
  int SpellingAt(std::string_view name, std::string& spelled) override {
    FindEntry entry;
    if (int rc = StatAt(name, entry); rc != 0) return rc;
    spelled = entry.name;
    return doserr::Ok;
  }
  int OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                     bool& created) override;
  int CreateTemporaryAt(std::unique_ptr<DriveFile>& file, std::string& name) override {
    return CreateTemporaryIn(volume_, cluster_, file, name);
  }
  int RenameAt(std::string_view from, std::string_view to) override;
  int RemoveAt(std::string_view name) override;
  bool Names(std::string_view name, uint64_t device, uint64_t inode) override {
    FindEntry entry;
    // Since inode is the entry's place, a different entry now under this name fails the test even
    // if its contents match.
    return StatAt(name, entry) == 0 && entry.device == device && entry.inode == inode;
  }

 private:
  // 0 while the directory's volume is the one it was opened on (the same diskette).
  int Ready() const {
    if (int rc = volume_->Ready(); rc != 0) return rc;
    return volume_->MountCount() == mount_ ? doserr::Ok : doserr::InvalidHandle;
  }

  std::shared_ptr<FatVolume> volume_;
  uint64_t mount_;
  uint32_t cluster_;
  uint64_t inode_;
  std::vector<uint32_t> above_;
};

int FatDirectory::OpenSubdirectory(const FindEntry& entry, std::unique_ptr<DriveDirectory>& child) {
  if (int rc = Ready(); rc != 0) return rc;
  FatVolume& volume = *volume_;
  const FatEntry e = PlacedEntry(entry, cluster_);
  // The listed entry must still be what Recheck finds at its place; "." and ".." would lead back
  // up.
  if (!(entry.attribute & dosattr::Directory) || entry.name == "." || entry.name == ".." ||
      volume.Recheck(e) != 0)
    return doserr::PathNotFound;
  // A directory that names itself, the root or one above it as its
  // subdirectory would be walked for ever.
  const uint32_t cluster = e.firstCluster;
  const FatLayout& fat = volume.Layout();
  // Refused: an invalid cluster, this directory's own, the FAT32 root's, or any above. Example:
  // walking root → A (5) → B (9), B's above is {0, 5}, so a B that names 5 is refused.
  if (!fat.ValidCluster(cluster) || cluster == cluster_ ||
      (fat.fatBits == 32 && cluster == fat.rootCluster) ||
      std::find(above_.begin(), above_.end(), cluster) != above_.end())
    return doserr::PathNotFound;
  std::vector<uint32_t> above = above_;
  // The child's chain is this one's plus this directory, matching what OpenDirectory builds.
  above.push_back(cluster_);
  child = std::make_unique<FatDirectory>(volume_, mount_, cluster, e.Place(), std::move(above));
  return doserr::Ok;
}

int FatDirectory::List(uint8_t attributeMask, FindState& state) {
  if (int rc = Ready(); rc != 0) return rc;
  std::vector<FatEntry> entries;
  const int listed = volume_->List(cluster_, entries);
  // A listing that failed after some entries is kept: the failure becomes the search's end code,
  // with the volume's Problem, so FindState::Next yields the entries first and the error last.
  if (listed != 0 && entries.empty()) return listed;
  std::vector<FindEntry> matches;
  for (const FatEntry& e : entries) {
    // No wildcard here, and "." and ".." are always dropped, unlike in Drive::Find.
    if (e.name == "." || e.name == ".." || HiddenBy(e.attribute, attributeMask)) continue;
    matches.push_back(ListedEntry(*volume_, e));
  }
  state.Start(std::move(matches), listed, listed != 0 ? volume_->Problem() : std::string());
  return doserr::Ok;
}

int FatDirectory::StatAt(std::string_view name, FindEntry& entry) {
  if (int rc = Ready(); rc != 0) return rc;
  FatEntry e;
  if (int rc = volume_->Find(cluster_, name, e); rc != 0) return rc;
  entry = ListedEntry(*volume_, e);
  return doserr::Ok;
}

int FatDirectory::OpenAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) {
  if (int rc = Ready(); rc != 0) return rc;
  const FatEntry e = PlacedEntry(entry, cluster_);
  // Directories and entries that Recheck no longer confirms are refused with AccessDenied.
  if ((entry.attribute & dosattr::Directory) || volume_->Recheck(e) != 0)
    return doserr::AccessDenied;
  // Opened read-only, with the mount count the directory was opened with.
  file = std::make_unique<FatFile>(volume_, e, mount_, false, false);
  return doserr::Ok;
}

int FatDirectory::DeleteAt(const FindEntry& entry) {
  if (int rc = Ready(); rc != 0) return rc;
  // Read-only and directory entries are refused before the volume is touched.
  if (entry.attribute & (dosattr::Directory | dosattr::ReadOnly)) return doserr::AccessDenied;
  return volume_->Remove(PlacedEntry(entry, cluster_));
}

int FatDirectory::OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                                 bool& created) {
  created = false;
  if (int rc = Ready(); rc != 0) return rc;
  FatVolume& volume = *volume_;
  FatEntry e;
  const int found = volume.Find(cluster_, name, e);
  // Only a missing name creates a file; any other lookup error is returned, and an existing
  // directory or read-only file is refused.
  if (found == doserr::FileNotFound) {
    uint16_t date = 0, time = 0;
    Now(date, time);
    if (int rc = volume.Create(cluster_, name, dosattr::Archive, date, time, e); rc != 0) return rc;
    created = true;
  } else if (found != 0) {
    return found;
  } else if (e.attribute & (dosattr::Directory | dosattr::ReadOnly)) {
    return doserr::AccessDenied;
  }
  // Writable either way; the last flag says whether the file was just created.
  file = std::make_unique<FatFile>(volume_, e, mount_, true, created);
  return doserr::Ok;
}

int FatDirectory::RenameAt(std::string_view from, std::string_view to) {
  if (int rc = Ready(); rc != 0) return rc;
  FatVolume& volume = *volume_;
  FatEntry source, target;
  if (int rc = volume.Find(cluster_, from, source); rc != 0) return rc;
  // A different entry under the new name is removed first, unless it is a directory; the same
  // place means a rename of the entry onto itself.
  if (int rc = volume.Find(cluster_, to, target); rc == 0 && target.Place() != source.Place()) {
    if (target.attribute & dosattr::Directory) return doserr::AccessDenied;
    if (int removed = volume.Remove(target); removed != 0) return removed;
  } else if (rc != 0 && rc != doserr::FileNotFound) {
    return rc;
  }
  return volume.Rename(source, to);
}

int FatDirectory::RemoveAt(std::string_view name) {
  if (int rc = Ready(); rc != 0) return rc;
  FatEntry e;
  if (int rc = volume_->Find(cluster_, name, e); rc != 0) return rc;
  if (e.attribute & dosattr::Directory) return doserr::AccessDenied;
  return volume_->Remove(e);
}

}  // namespace

struct FatDrive::Place {
  bool root = false;
  FatEntry entry;               // what the path names, when it exists
  uint32_t parent = 0;          // the directory holding the last name
  std::vector<uint32_t> above;  // the directories on the way to `parent`
  std::string lastName;         // the last name, when it is missing
};

// Only a volume that is not ready and whose first sector claims no FAT falls through to the
// file-less drive; a FAT volume that fails to read still answers here with its error.
Drive& FatDrive::Answering() {
  // A disk whose first sector is no DOS boot sector holds no files DOS can see.
  if (volume_->Ready() != 0 && !volume_->ClaimsFat()) return noFiles_->Answering();
  return *this;
}

std::string FatDrive::VolumeShortfall() {
  return volume_->Ready() == 0 ? volume_->Shortfall() : std::string();
}

std::string FatDrive::VolumeProblem() {
  // Only looked at, not read: asking must not change what it says.
  volume_->Ready();
  // Problem is given only for a disk that claims FAT; any other disk has no volume to report on.
  return volume_->ClaimsFat() ? volume_->Problem() : std::string();
}

void FatDrive::Spell(DrivePath& path) {
  // asSpelled is cleared and not set again, so requests look every name up once more.
  path.asSpelled = false;
  if (volume_->Ready() != 0) return;
  uint32_t cluster = 0;
  for (std::string& part : path.parts) {
    FatEntry e;
    if (volume_->Find(cluster, part, e) != 0) return;
    part = e.name;
    // A file, or a directory whose first cluster is 0, ends the walk: there is nothing below it to
    // spell.
    if (!(e.attribute & dosattr::Directory) || e.firstCluster == 0) return;
    cluster = e.firstCluster;
  }
}

int FatDrive::Locate(const DrivePath& path, Place& place) const {
  // Starts from a fresh Place, so fields left by an earlier call never carry over.
  place = Place();
  const std::vector<std::string>& parts = path.parts;
  place.root = parts.empty();
  uint32_t cluster = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    FatEntry e;
    const int rc = volume_->Find(cluster, parts[i], e);
    // parent is the directory just searched. Example: \A\B\C with A at cluster 5 and B at 9 ends
    // with parent 9 and above {0, 5}; a missing C gives FileNotFound with lastName "C", and a
    // missing A or B gives PathNotFound.
    place.parent = cluster;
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
    // A non-directory on the way, a cluster of 0, a self-reference or a cluster already walked is
    // PathNotFound, so a damaged volume cannot loop the walk.
    if (!(e.attribute & dosattr::Directory) || next == 0 || next == cluster ||
        std::find(place.above.begin(), place.above.end(), next) != place.above.end())
      return doserr::PathNotFound;
    place.above.push_back(cluster);
    cluster = next;
  }
  return doserr::Ok;
}

int FatDrive::Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
                      bool* exists) {
  // exists stays true except when only the last name is missing and that is allowed; a missing
  // middle name is still PathNotFound.
  if (exists) *exists = true;
  host.clear();  // a FAT drive has no host paths
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  const int rc = Locate(path, place);
  if (rc == doserr::FileNotFound && lastMayBeMissing) {
    if (exists) *exists = false;
    return doserr::Ok;
  }
  return rc;
}

bool FatDrive::Identify(const DrivePath& path, uint64_t& device, uint64_t& inode) {
  Place place;
  if (volume_->Ready() != 0 || Locate(path, place) != 0) return false;
  device = volume_->Id();
  // The root has no entry and takes inode 0, the same inode OpenDirectory gives the root's
  // FatDirectory.
  inode = place.root ? 0 : place.entry.Place();
  return true;
}

int FatDrive::EnterDirectory(const DrivePath& path) {
  std::string host;
  // A missing last name is reported as PathNotFound.
  if (int rc = Resolve(path, false, host, nullptr); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  uint8_t attributes = 0;
  if (GetAttributes(path, attributes) != 0 || !(attributes & dosattr::Directory))
    return doserr::PathNotFound;
  return doserr::Ok;
}

int FatDrive::Find(const DrivePath& directory, std::string_view wildcard, uint8_t attributeMask,
                   FindState& state) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  uint32_t cluster = 0;
  if (!directory.parts.empty()) {
    Place place;
    if (int rc = Locate(directory, place); rc != 0)
      return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
    // A path to a file, or to a directory with first cluster 0, cannot be searched.
    if (!(place.entry.attribute & dosattr::Directory) || place.entry.firstCluster == 0)
      return doserr::PathNotFound;
    cluster = place.entry.firstCluster;
  }
  std::vector<FatEntry> entries;
  const int listed = volume_->List(cluster, entries);
  if (listed != 0 && entries.empty()) return listed;
  std::vector<FindEntry> matches;
  for (const FatEntry& e : entries) {
    // "." and ".." are kept when they match and the mask allows directories.
    if (!WildcardMatch(wildcard, e.name) || HiddenBy(e.attribute, attributeMask)) continue;
    matches.push_back(ListedEntry(*volume_, e));
  }
  state.Start(std::move(matches), listed, listed != 0 ? volume_->Problem() : std::string());
  return doserr::Ok;
}

int FatDrive::Open(const DrivePath& path, OpenMode mode, std::unique_ptr<DriveFile>& file) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  if (int rc = Locate(path, place); rc != 0) return rc;
  // The root and directories cannot be opened as files, and any write mode on a read-only file is
  // refused.
  if (place.root || (place.entry.attribute & dosattr::Directory)) return doserr::AccessDenied;
  const bool writable = mode != OpenMode::Read;
  if (writable && (place.entry.attribute & dosattr::ReadOnly)) return doserr::AccessDenied;
  file = std::make_unique<FatFile>(volume_, place.entry, volume_->MountCount(), writable, false);
  return doserr::Ok;
}

int FatDrive::Create(const DrivePath& path, bool mustBeNew, std::unique_ptr<DriveFile>& file) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  const int found = Locate(path, place);
  if (found == doserr::Ok) {
    if (mustBeNew) return doserr::FileExists;
    // Truncating an existing file goes through Open, so directories and read-only files are
    // refused there.
    if (int rc = Open(path, OpenMode::ReadWrite, file); rc != 0) return rc;
    return file->Truncate(0);  // the file stays open when this fails
  }
  // A missing middle name or a read error is returned; only a missing last name is created, in the
  // directory where Locate stopped.
  if (found != doserr::FileNotFound) return found;
  uint16_t date = 0, time = 0;
  Now(date, time);
  FatEntry created;
  if (int rc = volume_->Create(place.parent, place.lastName, dosattr::Archive, date, time, created);
      rc != 0)
    return rc;
  file = std::make_unique<FatFile>(volume_, created, volume_->MountCount(), true, true);
  return doserr::Ok;
}

int FatDrive::CreateTemporary(const DrivePath& directory, std::unique_ptr<DriveFile>& file,
                              std::string& name) {
  std::unique_ptr<DriveDirectory> dir;
  // Goes through OpenDirectory so the root and subdirectories share CreateTemporaryIn; the file
  // keeps its own reference to the volume after dir is dropped.
  if (int rc = OpenDirectory(directory, dir); rc != 0) return rc;
  return dir->CreateTemporaryAt(file, name);
}

int FatDrive::Delete(const DrivePath& path) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  if (int rc = Locate(path, place); rc != 0) return rc;
  // Directories and read-only files are refused, and the root has no entry to remove.
  if (place.root || (place.entry.attribute & (dosattr::Directory | dosattr::ReadOnly)))
    return doserr::AccessDenied;
  return volume_->Remove(place.entry);
}

int FatDrive::Rename(const DrivePath& from, Drive& toDrive, const DrivePath& to, bool replacing) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place source;
  if (int rc = Locate(from, source); rc != 0) return rc;
  if (source.root) return doserr::AccessDenied;
  if (&toDrive != this) return doserr::AccessDenied;  // not the same drive
  Place target;
  const int found = Locate(to, target);
  if (found == doserr::Ok) {
    if (target.root) return doserr::AccessDenied;
    if (target.entry.Place() != source.entry.Place()) {
      // Replacing a different entry needs the replacing flag and a target that is not a directory;
      // the old target is removed before the move.
      if (!replacing || (target.entry.attribute & dosattr::Directory)) return doserr::AccessDenied;
      if (int rc = volume_->Remove(target.entry); rc != 0) return rc;
      // The directory changed under the old entry's listing only past it: its place holds.
    }
    // The new name is taken from `to` as given, not from the existing entry's spelling.
    return volume_->Move(source.entry, target.parent, to.parts.back());
  }
  if (found != doserr::FileNotFound) return found;
  // A missing target moves the entry into the directory where Locate stopped, under the missing
  // name; a missing middle name was already returned above.
  return volume_->Move(source.entry, target.parent, target.lastName);
}

int FatDrive::GetAttributes(const DrivePath& path, uint8_t& attributes) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  if (int rc = Locate(path, place); rc != 0) return rc;
  // The root has no entry and reports just Directory.
  attributes = place.root ? dosattr::Directory : place.entry.attribute;
  return doserr::Ok;
}

int FatDrive::SetAttributes(const DrivePath& path, uint8_t attributes) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  if (int rc = Locate(path, place); rc != 0) return rc;
  if (place.root) return doserr::AccessDenied;
  return volume_->SetAttribute(place.entry, attributes);
}

int FatDrive::MakeDirectory(const DrivePath& path) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  const int found = Locate(path, place);
  // Anything already there, file or directory, refuses the new directory.
  if (found == doserr::Ok) return doserr::AccessDenied;
  if (found != doserr::FileNotFound) return found;
  uint16_t date = 0, time = 0;
  Now(date, time);
  // Created in the directory holding the missing last name, stamped with the current time.
  return volume_->MakeDirectory(place.parent, place.lastName, date, time);
}

int FatDrive::OpenDirectory(const DrivePath& path, std::unique_ptr<DriveDirectory>& dir) {
  if (int rc = volume_->Ready(); rc != 0) return rc;
  Place place;
  if (int rc = Locate(path, place); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  if (place.root) {
    dir = std::make_unique<FatDirectory>(volume_, volume_->MountCount(), 0, 0,
                                         std::vector<uint32_t>());
    return doserr::Ok;
  }
  if (!(place.entry.attribute & dosattr::Directory) || place.entry.firstCluster == 0)
    return doserr::PathNotFound;
  // The clusters walked plus the parent make the same chain OpenSubdirectory builds, so a
  // directory opened by path guards against the same loops.
  std::vector<uint32_t> above = std::move(place.above);
  above.push_back(place.parent);
  dir = std::make_unique<FatDirectory>(volume_, volume_->MountCount(), place.entry.firstCluster,
                                       place.entry.Place(), std::move(above));
  return doserr::Ok;
}

}  // namespace qmx::pc
