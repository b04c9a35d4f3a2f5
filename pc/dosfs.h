// DOS file services (INT 21h) over drive letters, each mounted on a drive
// (pc/drive.h): a host directory, a FAT volume of a BIOS disk, or a drive
// without files.
//
// Paths are DOS paths: "C:\DIR\FILE.EXT", "\DIR", "FILE.EXT" or "..\X";
// "/" is accepted as a separator as DOS itself accepts it. Names are resolved
// without regard to case and keep the drive's spelling: an exact spelling wins,
// otherwise the single name that differs only in case; two or more such names
// are refused (doserr::AmbiguousName) rather than guessed.
//
// DosFs works out the drive and the drive's own path of each request (drive
// letter, current directory, "." and ".."), meets the drive's critical
// errors, and hands the request to the drive. Which calls may run on other
// threads is said in pc/drive.h: OpenAt and the reads of the file it opens,
// on a host directory; nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/criterr.h"
#include "pc/drive.h"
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
  char letter = 'C';  // 'A'..'Z'
  // Absolute host directory. Empty for a drive that is only a BIOS disk
  // (a diskette or disk image whose files are not read): its root directory
  // exists and holds nothing, so its boot records can still be checked.
  std::string hostRoot;
  DriveKind kind = DriveKind::Fixed;
  int biosDisk = -1;  // BIOS drive number backing this letter, -1 for none
  // The FAT volume of the BIOS disk that holds the drive's files (hostRoot
  // is then empty). A volume the disk does not hold, or one whose boot
  // sector is no DOS one, leaves the drive without files, as above.
  std::shared_ptr<FatVolume> volume{};
  // A drive of another kind, mounted as it is (hostRoot and volume then
  // play no part in its files).
  std::shared_ptr<Drive> drive{};
};

// Where a path of a drive whose files are a FAT volume of a BIOS disk lies
// on that disk. A name for output only: nothing on the host is that path.
struct VolumePlace {
  int biosDisk = -1;
  uint64_t volumeStart = 0;  // the volume's first sector on the disk
  std::string inside;        // the names below the volume's root, joined with '/'
};

class DosDir;

// An open DOS file handle: the thin owner of one drive's open file.
// Closed by its destructor on every way out.
class DosFile {
 public:
  DosFile() = default;
  explicit DosFile(std::unique_ptr<DriveFile> file) : file_(std::move(file)) {}

  bool IsOpen() const { return file_ != nullptr; }
  // Each gives 0 or a DOS error number (InvalidHandle when closed).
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
  // Which object the open file is (as FindEntry's device and inode): false
  // when the handle is closed or the drive cannot tell.
  [[nodiscard]] bool Identify(uint64_t& device, uint64_t& inode) const;
  // True when `name` in `dir` is still this open file, not a link, nor another
  // file put there since it was opened.
  bool IsNamedAt(const DosDir& dir, std::string_view name) const;

 private:
  std::unique_ptr<DriveFile> file_;
};

// An open directory of a DOS drive: the thin owner of one drive's open
// directory. The walk, the quarantine and the report log work relative to
// directories opened once: a directory that is renamed or swapped for a
// link afterwards never redirects a read, a copy or a deletion. Closed by
// its destructor.
class DosDir {
 public:
  DosDir() = default;

  bool IsOpen() const { return dir_ != nullptr; }
  uint64_t device() const { return dir_ ? dir_->Device() : 0; }
  uint64_t inode() const { return dir_ ? dir_->Inode() : 0; }
  // Whether files of this directory may be opened through it and read on
  // other threads than the walking one (see pc/drive.h): a host
  // directory's may, a FAT volume's may not.
  bool ReadableOnOtherThreads() const { return dir_ && dir_->ReadableOnOtherThreads(); }
  // See DriveDirectory::DeleteNote and EntryCapacity.
  std::string DeleteNote() const { return dir_ ? dir_->DeleteNote() : std::string(); }
  uint64_t EntryCapacity() const { return dir_ ? dir_->EntryCapacity() : 0; }

 private:
  friend class DosFs;
  friend class DosFile;
  friend class DirectoryLock;
  explicit DosDir(std::unique_ptr<DriveDirectory> dir) : dir_(std::move(dir)) {}
  // The open directory, or for a handle that is not open one that holds
  // nothing and takes nothing.
  DriveDirectory& Get() const;
  std::unique_ptr<DriveDirectory> dir_;
};

// Holds an open directory locked against other programs that lock it the
// same way, from construction to destruction (the host's advisory lock: it
// keeps cooperating runs apart, nobody else). A directory of a drive that
// other programs cannot reach (a FAT volume, a drive without files) has
// nothing to lock.
class DirectoryLock {
 public:
  // `wait` false: the lock is not asked for at all (its holder kept it too
  // long before); Held() is then false.
  explicit DirectoryLock(const DosDir& dir, bool wait = true);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // False when another holder kept the directory past the wait.
  bool Held() const { return held_; }

 private:
  DriveDirectory* dir_;
  bool held_ = true;
};

class DosFs {
 public:
  // Drives that are not ready or write-protected (pc/criterr.h): a request
  // by path first asks there, as DOS meets the drive, and fails with the
  // fault's DOS error when the program's handler does not retry it. Null
  // (the default): no drive fails.
  void SetCriticalErrors(CriticalErrors* critical) { critical_ = critical; }

  // Drive numbers count from 0 = A:.
  [[nodiscard]] int Mount(
      const DriveMount& mount);  // 0, or a DOS error when the directory is missing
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
  // and ".." applied. Existing components take the drive's spelling. Gives 0, or
  // InvalidDrive when the drive is not mounted, PathNotFound for ".." above the root.
  [[nodiscard]] int FullPath(std::string_view path, std::string& full) const;

  // Host path of an existing DOS path (0; "" on a drive whose files are not
  // the host's), or a DOS error.
  [[nodiscard]] int HostPath(std::string_view path, std::string& host) const;
  // Where a DOS path lies inside the FAT volume of a BIOS disk that holds
  // the files of its drive. False on a drive of host files or of no files.
  // The path need not exist; HostPath is not changed by it.
  [[nodiscard]] bool VolumePath(std::string_view path, VolumePlace& place) const;
  // DOS full path of a host path, through the mount with the longest host
  // prefix that contains it. False when no mount contains it.
  [[nodiscard]] bool HostToDos(std::string_view hostPath, std::string& dos) const;

  [[nodiscard]] int Open(std::string_view path, OpenMode mode, DosFile& file);
  // The whole file's bytes: 0, or the DOS error of the open or a read.
  [[nodiscard]] int ReadWholeFile(std::string_view path, std::string& bytes);
  // The same for a file that must stay small (settings, signature lists):
  // a file longer than `limit` bytes is not read and `tooLarge` is set (the
  // result is then 0 and `bytes` empty).
  [[nodiscard]] int ReadWholeFile(std::string_view path, std::string& bytes, size_t limit,
                                  bool& tooLarge);
  [[nodiscard]] int Create(std::string_view path, DosFile& file);  // DOS 3Ch: create or truncate
  [[nodiscard]] int CreateNew(std::string_view path,
                              DosFile& file);  // DOS 5Bh: FileExists when it exists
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
  // Same file (after resolution), whatever the spelling of the two paths.
  bool SameFile(std::string_view a, std::string_view b) const;
  // Which host object an existing DOS path stands for (as FindEntry's device
  // and inode, a link followed): false when it names nothing, or nothing of
  // the host's (a file inside a disk image).
  [[nodiscard]] bool Identify(std::string_view path, uint64_t& device, uint64_t& inode) const;

  // What is wrong with the FAT volume of the path's drive: why it cannot be
  // read at all ("the boot sector gives 0 sectors a cluster"), or why the
  // last file or directory read there ended early (a chain that loops or
  // crosses another file's). "" when nothing is or the drive has none.
  std::string VolumeProblem(std::string_view path) const;
  // What of that volume lies past the end of its disk ("" when nothing does).
  std::string VolumeShortfall(std::string_view path) const;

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
  // The same, for reading and writing: AccessDenied where the drive cannot.
  [[nodiscard]] int OpenForWritingAt(const DosDir& dir, const FindEntry& entry, DosFile& file);
  // The root directory of a drive that has no letter (the volume of a disk
  // image met as a file), open, as OpenDirectory opens a lettered one.
  [[nodiscard]] static int OpenRootOf(Drive& drive, DosDir& dir);
  // Deletes the listed name: the same entry that was listed (for a link the
  // link itself), or AccessDenied.
  [[nodiscard]] int DeleteAt(const DosDir& dir, const FindEntry& entry);
  // The host's spelling of a name in the directory, found without regard to
  // case (an exact spelling wins); FileNotFound or AmbiguousName otherwise.
  [[nodiscard]] int SpellingAt(const DosDir& dir, std::string_view name, std::string& spelled);
  // Opens a regular file of the directory for reading and writing, creating
  // it when it is not there (`created` tells which). A final link, a FIFO or
  // a device is refused with AccessDenied, never opened.
  [[nodiscard]] int OpenOrCreateAt(const DosDir& dir, std::string_view name, DosFile& file,
                                   bool& created);
  // A new file of a unique name in the directory; `name` gets that name.
  [[nodiscard]] int CreateTemporaryAt(const DosDir& dir, DosFile& file, std::string& name);
  // Renames within the directory, replacing `to` in one step, and writes the
  // directory through to the medium.
  [[nodiscard]] int RenameAt(const DosDir& dir, std::string_view from, std::string_view to);
  // Removes a name of the directory (never a directory).
  [[nodiscard]] int RemoveAt(const DosDir& dir, std::string_view name);

 private:
  // A path as the drive it is on takes it.
  struct Located {
    int drive = -1;       // 0 = A:
    Drive* on = nullptr;  // the drive answering the request
    DrivePath path;       // below the drive's root, spelled as the drive spells it
    std::string full;     // "C:\\DIR\\NAME"
  };
  // FullPath, with the drive and the drive's path: 0, or InvalidDrive,
  // PathNotFound for ".." above the root.
  int Locate(std::string_view path, Located& at) const;
  // The drive a DOS path names (0 = A:; -1 for a letter that is none), or
  // the current drive when it names none; `rest` gets what follows the colon.
  int DriveOf(std::string_view path, std::string_view* rest = nullptr) const;
  // 0, or the DOS error of a drive fault met by a request on the drive.
  int MeetDrive(int drive, bool write) const;
  int MakeFile(std::string_view path, bool mustBeNew, DosFile& file);
  int MoveFile(std::string_view from, std::string_view to, bool replacing);

  struct Mounted {
    DriveMount mount;
    std::shared_ptr<Drive> drive;
  };
  const Mounted* MountedOf(int drive) const;
  std::vector<Mounted> mounts_;  // at most one per letter
  std::vector<std::string> currentDirs_ = std::vector<std::string>(26);
  int currentDrive_ = -1;
  CriticalErrors* critical_ = nullptr;
};

}  // namespace qmx::pc
