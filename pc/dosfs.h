// DOS file services (INT 21h) over drive letters mounted on host directories.
//
// Paths are DOS paths: "C:\DIR\FILE.EXT", "\DIR", "FILE.EXT" or "..\X";
// "/" is accepted as a separator as DOS itself accepts it. Names are resolved
// without regard to case and keep the host's spelling: an exact spelling wins,
// otherwise the single name that differs only in case; two or more such names
// are refused (doserr::AmbiguousName) rather than guessed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/criterr.h"
#include "pc/fatvolume.h"

namespace qmx::pc {

enum class DriveKind { Fixed, Removable, Network, CdRom };

// DOS's answer to whether a drive's medium is removable (IOCTL 4408h).
enum class RemovableAnswer {
  Removable,
  Fixed,
  Refused,  // no such drive, a network drive, or a letter with no disk behind it
};

struct DriveMount {
  char letter = 'C';        // 'A'..'Z'
  // Absolute host directory. Empty for a drive that is only a BIOS disk
  // (a diskette or disk image whose files are not read): its root directory
  // exists and holds nothing, so its boot records can still be checked.
  std::string hostRoot;
  DriveKind kind = DriveKind::Fixed;
  int biosDisk = -1;        // BIOS drive number backing this letter, -1 for none
  // The FAT volume of the BIOS disk that holds the drive's files (hostRoot
  // is then empty). A volume the disk does not hold, or one whose boot
  // sector is no DOS one, leaves the drive without files, as above.
  std::shared_ptr<FatVolume> volume{};
};

namespace dosattr {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t Volume = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
}  // namespace dosattr

// Packed DOS date (bits 9-15 year - 1980, 5-8 month, 0-4 day) and time
// (bits 11-15 hour, 5-10 minute, 0-4 seconds / 2) of a host time stamp,
// clamped to the years DOS can hold (1980-2107).
uint16_t PackDosDate(int64_t unixSeconds);
uint16_t PackDosTime(int64_t unixSeconds);
// Both at once.
void PackDosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time);

// What a find first/next leaves in the transfer area.
struct FindEntry {
  uint8_t attribute = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;  // host spelling; may be longer than 8.3 on the host
  // Which host object the name stood for when it was listed: a later open or
  // delete through a directory handle acts only on that same object. For a
  // link to a file, `device`/`inode` are the file's and `linkInode` the link's own.
  uint64_t device = 0;
  uint64_t inode = 0;
  bool link = false;
  uint64_t linkInode = 0;
  // On a FAT drive: `device` names the volume, `inode` the entry's place in
  // its directory, and this its first cluster.
  uint32_t firstCluster = 0;
};

// One search in progress (the state DOS keeps in the disk transfer area).
class FindState {
 public:
  const FindEntry& entry() const { return current_; }
  // Why a listing broke off early (a damaged disk image's directory), "" if it did not.
  const std::string& endProblem() const { return endProblem_; }

 private:
  friend class DosFs;
  std::vector<FindEntry> matches_;
  size_t next_ = 0;
  FindEntry current_;
  // What the search ends with: no more files, or the error that cut a
  // directory's listing short after the entries before it were given.
  int end_ = 0;
  std::string endProblem_;
  // An open host directory's names, each looked at when the search reaches
  // it rather than all before the first is given: a walk that reads files
  // ahead then has the first ones at once. The listing keeps its own
  // descriptor of the directory.
  struct HostListing;
  std::shared_ptr<HostListing> host_;
  uint8_t attributeMask_ = 0;
};

enum class OpenMode { Read, Write, ReadWrite };
enum class SeekFrom { Start, Current, End };

class DosDir;

// An open DOS file handle. Closed by its destructor on every way out.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool IsOpen() const { return fd_ >= 0 || fat_ != nullptr; }
  // Each gives 0 or a DOS error number.
  [[nodiscard]] int Read(std::span<uint8_t> buffer, size_t& count);
  // Reads at `offset` without moving the file position: up to
  // buffer.size() bytes, fewer at the end of the file.
  [[nodiscard]] int ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count);
  [[nodiscard]] int Write(std::span<const uint8_t> data, size_t& count);
  [[nodiscard]] int Seek(int64_t offset, SeekFrom from, uint32_t* position = nullptr);
  [[nodiscard]] int Length(uint32_t& length);
  [[nodiscard]] int GetDateTime(uint16_t& date, uint16_t& time);
  // The length and packed date the file had when it was opened, as the open
  // looked at it (no further call to the host); asked of the host when the
  // handle does not hold them, or once the file was written.
  [[nodiscard]] int OpenedState(uint32_t& length, uint16_t& date);
  [[nodiscard]] int Commit();  // writes the file's data through to the medium
  [[nodiscard]] int Truncate(uint32_t length);
  int Close();
  // Which host object the open file is (as FindEntry's device and inode):
  // false when the handle is closed or the host cannot tell.
  [[nodiscard]] bool Identify(uint64_t& device, uint64_t& inode) const;
  // True when `name` in `dir` is still this open file, not a link, nor another
  // file put there since it was opened.
  bool IsNamedAt(const DosDir& dir, std::string_view name) const;
  int HostDescriptor() const { return fd_; }
  // Takes over an open host descriptor (closed with the handle).
  static DosFile Adopt(int fd) { return DosFile(fd); }
  // Where the file is on a FAT drive (device and inode as a listing gives
  // them); false for a host file.
  bool FatIdentity(uint64_t& device, uint64_t& inode) const;

 private:
  friend class DosFs;
  explicit DosFile(int fd) : fd_(fd) {}
  // A host file whose open looked at it already (see OpenedState).
  DosFile(int fd, uint32_t length, uint16_t date) : fd_(fd), stateKnown_(true), length_(length), date_(date) {}
  // 0 when the open FAT file's volume is still the one it was opened on.
  int FatReady() const;
  // A read that met a descriptor opened without blocking (so that a named
  // pipe put in the file's place could not hold the open up) and was told
  // to wait: the descriptor blocks from then on. False when it cannot.
  bool MakeBlocking();
  // Reads from the file position, or at `*offset` without moving it.
  int HostRead(std::span<uint8_t> buffer, size_t& count, const uint64_t* offset);
  int fd_ = -1;
  bool stateKnown_ = false;
  uint32_t length_ = 0;
  uint16_t date_ = 0;
  std::shared_ptr<FatOpenFile> fat_;  // a file of a FAT drive instead of a host file
};

// An open directory of a DOS drive. The walk, the quarantine and the report
// log work relative to directories opened once: a directory that is renamed
// or swapped for a link afterwards never redirects a read, a copy or a
// deletion. Closed by its destructor.
class DosDir {
 public:
  DosDir() = default;
  ~DosDir();
  DosDir(DosDir&& other) noexcept;
  DosDir& operator=(DosDir&& other) noexcept;
  DosDir(const DosDir&) = delete;
  DosDir& operator=(const DosDir&) = delete;

  bool IsOpen() const { return open_; }
  // -1 for the root of a drive without files, which holds nothing, and for
  // the directories of FAT drives.
  int HostDescriptor() const { return fd_; }
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

 private:
  friend class DosFs;
  friend class DosFile;
  friend class DirectoryLock;
  void Close();
  int fd_ = -1;
  bool open_ = false;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  // A directory of a FAT drive: its volume, first cluster (0: the root) and
  // the clusters of the directories above it, so a directory that names one
  // of them as its subdirectory is not walked round in a circle.
  std::shared_ptr<FatVolume> volume_;
  uint64_t volumeMount_ = 0;
  uint32_t cluster_ = 0;
  std::vector<uint32_t> above_;
};

// Holds an open directory locked against other programs that lock it the
// same way, from construction to destruction (the host's advisory lock: it
// keeps cooperating runs apart, nobody else). The root of a drive without
// files has nothing to lock.
class DirectoryLock {
 public:
  explicit DirectoryLock(const DosDir& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

class DosFs {
 public:
  // Drives that are not ready or write-protected (pc/criterr.h): a request
  // by path first asks there, as DOS meets the drive, and fails with the
  // fault's DOS error when the program's handler does not retry it. Null
  // (the default): no drive fails.
  void SetCriticalErrors(CriticalErrors* critical) { critical_ = critical; }

  // Drive numbers count from 0 = A:.
  [[nodiscard]] int Mount(const DriveMount& mount);  // 0, or a DOS error when the directory is missing
  const DriveMount* MountOf(int drive) const;
  std::vector<DriveMount> Mounts() const;

  int CurrentDrive() const { return currentDrive_; }
  // DOS 0Eh then 19h: 0 when the drive became current, -1 when it did not.
  [[nodiscard]] int SetCurrentDrive(int drive);
  // "\" or "\DIR\SUB" (no drive letter, no trailing backslash); empty when the drive is absent.
  std::string CurrentDirectory(int drive) const;
  // DOS 3Bh: changes the current directory of the path's drive (not the current drive).
  [[nodiscard]] int ChangeDirectory(std::string_view path);

  // Full-path expansion: drive letter, directory from the root, name, with "."
  // and ".." applied. Existing components take the host's spelling. Gives 0, or
  // InvalidDrive when the drive is not mounted, PathNotFound for ".." above the root.
  [[nodiscard]] int FullPath(std::string_view path, std::string& full) const;

  // Host path of an existing DOS path (0), or a DOS error.
  [[nodiscard]] int HostPath(std::string_view path, std::string& host) const;
  // DOS full path of a host path, through the mount with the longest host
  // prefix that contains it. False when no mount contains it.
  [[nodiscard]] bool HostToDos(std::string_view hostPath, std::string& dos) const;

  [[nodiscard]] int Open(std::string_view path, OpenMode mode, DosFile& file);
  // The whole file's bytes: 0, or the DOS error of the open or a read.
  [[nodiscard]] int ReadWholeFile(std::string_view path, std::string& bytes);
  // The same for a file that must stay small (settings, signature lists):
  // a file longer than `limit` bytes is not read and `tooLarge` is set (the
  // result is then 0 and `bytes` empty).
  [[nodiscard]] int ReadWholeFile(std::string_view path, std::string& bytes, size_t limit, bool& tooLarge);
  [[nodiscard]] int Create(std::string_view path, DosFile& file);  // DOS 3Ch: create or truncate
  [[nodiscard]] int CreateNew(std::string_view path, DosFile& file);  // DOS 5Bh: FileExists when it exists
  [[nodiscard]] int Delete(std::string_view path);
  [[nodiscard]] int Rename(std::string_view from, std::string_view to);
  [[nodiscard]] int GetAttributes(std::string_view path, uint8_t& attributes);
  [[nodiscard]] int SetAttributes(std::string_view path, uint8_t attributes);
  [[nodiscard]] int MakeDirectory(std::string_view path);
  // True when the path names an existing file or directory.
  bool Exists(std::string_view path) const;
  // DOS 5Ah: creates a new file of a unique name in the directory; `path` gets its full name.
  [[nodiscard]] int CreateTemporary(std::string_view directory, DosFile& file, std::string& path);
  // Rename that replaces an existing file of the new name in one step, so
  // there is never a moment without a complete file of that name.
  [[nodiscard]] int RenameReplacing(std::string_view from, std::string_view to);
  // Same host file (after resolution), whatever the spelling of the two paths.
  bool SameFile(std::string_view a, std::string_view b) const;
  // Which host object an existing DOS path stands for (as FindEntry's device
  // and inode, a link followed): false when it names nothing.
  [[nodiscard]] bool Identify(std::string_view path, uint64_t& device, uint64_t& inode) const;

  // What is wrong with the FAT volume of the path's drive: why it cannot be
  // read at all ("the boot sector gives 0 sectors a cluster"), or why the
  // last file or directory read there ended early (a chain that loops or
  // crosses another file's). "" when nothing is or the drive has none.
  std::string VolumeProblem(std::string_view path) const;

  // Generic IOCTL 4408h: whether the drive's medium is removable.
  [[nodiscard]] RemovableAnswer IoctlIsRemovable(int drive) const;
  // Generic IOCTL 4409h: the device attribute word (bit 12 set for a remote
  // drive; CD-ROM extension drives answer as remote), or -1 when refused.
  [[nodiscard]] int IoctlDeviceAttributes(int drive, uint16_t& attributes) const;

  // DOS 4Eh/4Fh. The pattern's last component may hold '*' and '?'. Entries
  // come in name order so that runs repeat. Give 0, or NoMoreFiles /
  // FileNotFound / PathNotFound.
  [[nodiscard]] int FindFirst(std::string_view pattern, uint8_t attributeMask, FindState& state);
  [[nodiscard]] int FindNext(FindState& state);

  // Directory handles. Only OpenDirectory goes by a path (as the user named
  // it); everything else works inside an open directory and never follows a
  // link to another directory. Each gives 0 or a DOS error.
  [[nodiscard]] int OpenDirectory(std::string_view path, DosDir& dir);
  // The subdirectory `entry` of a listing of `parent`: a link is not
  // followed, and a directory that is no longer the one listed is refused
  // (PathNotFound).
  [[nodiscard]] int OpenSubdirectory(const DosDir& parent, const FindEntry& entry, DosDir& child);
  // Every entry of the directory ("*.*"), as FindFirst lists them, names
  // holding a backslash included: here they need no path. Continue with FindNext.
  [[nodiscard]] int ListDirectory(const DosDir& dir, uint8_t attributeMask, FindState& state);
  // The entry for one name of the directory (the host's spelling), as a listing gives it.
  [[nodiscard]] int StatAt(const DosDir& dir, std::string_view name, FindEntry& entry);
  // Opens the listed file for reading: the same file that was listed, or AccessDenied.
  [[nodiscard]] int OpenAt(const DosDir& dir, const FindEntry& entry, DosFile& file);
  // Deletes the listed name: the same entry that was listed (for a link the
  // link itself), or AccessDenied.
  [[nodiscard]] int DeleteAt(const DosDir& dir, const FindEntry& entry);
  // The host's spelling of a name in the directory, found without regard to
  // case (an exact spelling wins); FileNotFound or AmbiguousName otherwise.
  [[nodiscard]] int SpellingAt(const DosDir& dir, std::string_view name, std::string& spelled);
  // Opens a regular file of the directory for reading and writing, creating
  // it when it is not there (`created` tells which). A final link, a FIFO or
  // a device is refused with AccessDenied, never opened.
  [[nodiscard]] int OpenOrCreateAt(const DosDir& dir, std::string_view name, DosFile& file, bool& created);
  // A new file of a unique name in the directory; `name` gets that name.
  [[nodiscard]] int CreateTemporaryAt(const DosDir& dir, DosFile& file, std::string& name);
  // Renames within the directory, replacing `to` in one step, and writes the
  // directory through to the medium.
  [[nodiscard]] int RenameAt(const DosDir& dir, std::string_view from, std::string_view to);
  // Removes a name of the directory (never a directory).
  [[nodiscard]] int RemoveAt(const DosDir& dir, std::string_view name);

 private:
  // FullPath, also telling whether the whole path exists exactly as spelled.
  int Expand(std::string_view path, std::string& full, bool& asSpelled) const;
  int Resolve(std::string_view fullPath, bool lastMayBeMissing, std::string& host,
              bool* exists) const;
  // 0, or the DOS error of a drive fault met by a request on the drive of
  // `path` (its letter, or the current drive).
  int MeetDrive(std::string_view path, bool write) const;

  // FAT drives (pc/dosfs_fat.cpp). For a path on a drive whose files are
  // in a FAT volume: 0 with the volume and the full path; kNotFat for a
  // path of another drive; or the DOS error of the path or of a volume that
  // claims to be FAT and cannot be read.
  static constexpr int kNotFat = -1;
  int FatPath(std::string_view path, FatVolume*& volume, std::string& full) const;
  // The volume of a drive, as FatPath gives it.
  int FatOf(int drive, FatVolume*& volume) const;
  struct FatPlace {
    bool root = false;
    FatEntry entry;               // what the path names, when it exists
    uint32_t parent = 0;          // the directory holding the last component
    std::vector<uint32_t> above;  // the directories on the way to `parent`
    std::string lastName;         // the last component, when it is missing
  };
  int FatResolve(FatVolume& volume, std::string_view full, FatPlace& place) const;
  int FatOpen(FatVolume& volume, std::string_view full, OpenMode mode, DosFile& file);
  int FatCreate(FatVolume& volume, std::string_view full, bool mustBeNew, DosFile& file);
  int FatDelete(FatVolume& volume, std::string_view full);
  int FatRename(FatVolume& volume, std::string_view full, std::string_view to, bool replacing);
  int FatGetAttributes(FatVolume& volume, std::string_view full, uint8_t& attributes);
  int FatSetAttributes(FatVolume& volume, std::string_view full, uint8_t attributes);
  int FatMakeDirectory(FatVolume& volume, std::string_view full);
  int FatFindFirst(FatVolume& volume, std::string_view full, uint8_t attributeMask, FindState& state);
  int FatOpenDirectory(FatVolume& volume, std::string_view full, DosDir& dir);
  int FatCreateTemporary(FatVolume& volume, uint32_t directory, DosFile& file, std::string& name);
  int FatOpenSubdirectory(const DosDir& parent, const FindEntry& entry, DosDir& child);
  int FatListDirectory(const DosDir& dir, uint8_t attributeMask, FindState& state);
  int FatStatAt(const DosDir& dir, std::string_view name, FindEntry& entry);
  int FatOpenAt(const DosDir& dir, const FindEntry& entry, DosFile& file);
  int FatDeleteAt(const DosDir& dir, const FindEntry& entry);
  int FatOpenOrCreateAt(const DosDir& dir, std::string_view name, DosFile& file, bool& created);
  int FatRenameAt(const DosDir& dir, std::string_view from, std::string_view to);
  int FatRemoveAt(const DosDir& dir, std::string_view name);
  // Existing components of `parts` take the volume's spelling.
  void FatSpell(FatVolume& volume, std::vector<std::string>& parts) const;

  std::vector<DriveMount> mounts_;                  // at most one per letter
  std::vector<std::string> currentDirs_ = std::vector<std::string>(26);
  int currentDrive_ = -1;
  CriticalErrors* critical_ = nullptr;
};

// True when a DOS wildcard pattern ("*.*", "*.COM", "A?C") matches a name,
// without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names between the separators ("\\" or "/") of a DOS path, in order;
// empty ones (doubled or trailing separators) left out.
std::vector<std::string> SplitComponents(std::string_view path);

}  // namespace qmx::pc
