// A mounted DOS drive behind one small interface. The DOS services
// (pc/dosfs.h) work out which drive a path is on and what it names there,
// and hand the request to the drive; each kind of drive answers it in its
// own way. Three kinds are built in: a host folder (pc/hostdrive.h), a FAT
// volume of a BIOS disk (pc/fatdrive.h) and a drive without files
// (pc/filelessdrive.h). A new kind is one class implementing `Drive`, with
// its open directories (`DriveDirectory`) and open files (`DriveFile`), and
// is mounted through `DriveMount::drive`.
//
// Threads. Every call here is made on the thread that walks the drives,
// with one exception: on a directory that says ReadableOnOtherThreads()
// (a host folder's), OpenAt may be called from other threads, at the same
// time as each other and as any call the walking thread makes on that
// directory or its drive, and the file it opens is then read (ReadAt, Read,
// OpenedState) and closed by that thread alone. A FAT volume's directories
// say no: their files share the volume's sectors and allocation table, so
// they are read on the walking thread. A drive kind whose directories keep
// the default answer (no) needs no locking of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/doserror.h"

namespace qmx::pc {

namespace dosattr {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t Volume = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
// DOS's mark of a device's name. Here: a host entry that is no regular file
// and no directory (a named pipe, a socket, a device node, a link to one of
// them), listed so that a walk can say it was not read; it is never opened.
constexpr uint8_t Device = 0x40;
}  // namespace dosattr

// Packed DOS date (bits 9-15 year - 1980, 5-8 month, 0-4 day) and time
// (bits 11-15 hour, 5-10 minute, 0-4 seconds / 2) of a host time stamp,
// clamped to the years DOS can hold (1980-2107).
uint16_t PackDosDate(int64_t unixSeconds);
uint16_t PackDosTime(int64_t unixSeconds);
// Both at once.
void PackDosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time);

// True when a DOS wildcard pattern ("*.*", "*.COM", "A?C") matches a name,
// without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names between the separators ("\\" or "/") of a DOS path, in order;
// empty ones (doubled or trailing separators) left out.
std::vector<std::string> SplitComponents(std::string_view path);

// True when a search with `attributeMask` leaves out an entry of
// `attribute`: hidden, system, directory and device entries are given only
// when the mask asks for them.
bool HiddenBy(uint8_t attribute, uint8_t attributeMask);

// A name for a new temporary file: `prefix` and `length` characters drawn
// from A-Z and 0-9, different at each call. Every drive kind asks here, in
// the form its names take ("QMX" and five characters stay an 8.3 name).
std::string TemporaryName(std::string_view prefix, int length);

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

// Entries a drive gives one at a time, each looked at when the search
// reaches it (see FindState::Start).
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // False when there are no more.
  [[nodiscard]] virtual bool Next(FindEntry& entry) = 0;
};

// One search in progress (the state DOS keeps in the disk transfer area).
class FindState {
 public:
  const FindEntry& entry() const { return current_; }
  // Why a listing broke off early (a damaged disk image's directory), "" if it did not.
  const std::string& endProblem() const { return endProblem_; }

  // How a drive starts a search: the entries found, in the order given,
  // and what the search ends with: no more files (0), or the error that
  // cut a directory's listing short after the entries before it, with why.
  void Start(std::vector<FindEntry> entries, int end = 0, std::string endProblem = {});
  // Or entries each looked at only when the search reaches it, so that a
  // walk that reads files ahead has the first ones at once.
  void Start(std::shared_ptr<EntrySource> source);
  // The next entry: 0, or what the search ends with.
  [[nodiscard]] int Next();

 private:
  std::vector<FindEntry> matches_;
  size_t next_ = 0;
  int end_ = 0;
  std::shared_ptr<EntrySource> source_;
  FindEntry current_;
  std::string endProblem_;
};

enum class OpenMode { Read, Write, ReadWrite };
enum class SeekFrom { Start, Current, End };

// An open file of a drive (owned by a pc::DosFile). Each call gives 0 or a
// DOS error; the counts start at 0.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  [[nodiscard]] virtual int Read(std::span<uint8_t> buffer, size_t& count) = 0;
  // Reads at `offset` without moving the file position: up to
  // buffer.size() bytes, fewer at the end of the file.
  [[nodiscard]] virtual int ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) = 0;
  [[nodiscard]] virtual int Write(std::span<const uint8_t> data, size_t& count) = 0;
  [[nodiscard]] virtual int Seek(int64_t offset, SeekFrom from, uint32_t* position) = 0;
  [[nodiscard]] virtual int Length(uint32_t& length) = 0;
  [[nodiscard]] virtual int GetDateTime(uint16_t& date, uint16_t& time) = 0;
  // The length and packed date the file had when it was opened (asked again
  // once the file was written).
  [[nodiscard]] virtual int OpenedState(uint32_t& length, uint16_t& date) = 0;
  [[nodiscard]] virtual int Commit() = 0;  // the file's data through to the medium
  [[nodiscard]] virtual int Truncate(uint32_t length) = 0;
  [[nodiscard]] virtual int Close() = 0;
  // Which object the open file is, as FindEntry's device and inode name
  // it; false when the drive cannot tell.
  [[nodiscard]] virtual bool Identify(uint64_t& device, uint64_t& inode) const = 0;
};

// An open directory of a drive (owned by a pc::DosDir): a directory that is
// renamed or swapped for a link after it was opened never redirects what
// is done through it. Each call gives 0 or a DOS error; their meanings are
// those of the DosFs calls of the same names.
class DriveDirectory {
 public:
  virtual ~DriveDirectory() = default;
  // The directory's identity, as FindEntry's device and inode.
  virtual uint64_t Device() const = 0;
  virtual uint64_t Inode() const = 0;
  // Whether OpenAt and the reads of the files it opens may run on other
  // threads (see the top of this file).
  virtual bool ReadableOnOtherThreads() const { return false; }

  [[nodiscard]] virtual int OpenSubdirectory(const FindEntry& entry,
                                             std::unique_ptr<DriveDirectory>& child) = 0;
  // Starts a search of every entry but "." and "..", as FindState::Start.
  [[nodiscard]] virtual int List(uint8_t attributeMask, FindState& state) = 0;
  [[nodiscard]] virtual int StatAt(std::string_view name, FindEntry& entry) = 0;
  [[nodiscard]] virtual int OpenAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) = 0;
  // The same file opened for reading and writing (a disk image met in a walk,
  // whose volume -E changes). A drive that cannot do that refuses (AccessDenied).
  [[nodiscard]] virtual int OpenForWritingAt(const FindEntry& /*entry*/,
                                             std::unique_ptr<DriveFile>& /*file*/) {
    return doserr::AccessDenied;
  }
  [[nodiscard]] virtual int DeleteAt(const FindEntry& entry) = 0;
  // What the last DeleteAt that succeeded did short of a whole deletion
  // (a FAT file whose clusters another file shares keeps them); empty after
  // a plain one.
  virtual std::string DeleteNote() const { return {}; }
  // How many directory entries the directory's volume could hold at most,
  // for a walk to know when a damaged volume has given it too many; 0 when
  // the drive has no such bound.
  virtual uint64_t EntryCapacity() const { return 0; }
  [[nodiscard]] virtual int SpellingAt(std::string_view name, std::string& spelled) = 0;
  [[nodiscard]] virtual int OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                                           bool& created) = 0;
  [[nodiscard]] virtual int CreateTemporaryAt(std::unique_ptr<DriveFile>& file,
                                              std::string& name) = 0;
  [[nodiscard]] virtual int RenameAt(std::string_view from, std::string_view to) = 0;
  [[nodiscard]] virtual int RemoveAt(std::string_view name) = 0;
  // True when `name` here is still the object of that identity (an open
  // file's, DriveFile::Identify), not a link to it nor something put there since.
  virtual bool Names(std::string_view name, uint64_t device, uint64_t inode) = 0;
  // Holds the directory against other programs that lock it the same way
  // (pc::DirectoryLock); a directory that has nothing to lock does nothing.
  // False when another holder kept it past a few seconds: anyone who can
  // read the directory can take its lock, so nobody waits on it forever.
  virtual bool Lock() { return true; }
  virtual void Unlock() {}
};

// A path on a drive as the DOS services hand it over: the names below the
// drive's root, "." and ".." applied, each name that exists spelled as the
// drive spells it (Drive::Spell).
struct DrivePath {
  std::vector<std::string> parts;
  // Spell found the whole path as it was given: a request need not look
  // for each name again.
  bool asSpelled = false;
};

// A mounted drive. Each call gives 0 or a DOS error; their meanings are
// those of the DosFs calls of the same names, on the drive's own paths.
class Drive {
 public:
  virtual ~Drive() = default;

  // The drive that answers a request now, asked afresh for each one: this
  // drive, or, for a drive whose medium can change under it, the kind the
  // medium in it makes it (a diskette that holds no FAT volume is a drive
  // without files until one that does is put in).
  virtual Drive& Answering() { return *this; }
  // Why the drive's volume cannot be read, or why the last read there ended
  // early; "" when nothing is wrong or the drive has no volume.
  virtual std::string VolumeProblem() { return {}; }
  // What of the drive's volume lies where the disk has no sectors (a
  // partition the table makes longer than the disk); "" when all of it is there.
  virtual std::string VolumeShortfall() { return {}; }

  // Gives each name of the path that exists the drive's spelling, up to
  // the first that does not, and says whether the whole path was found as given.
  virtual void Spell(DrivePath& path) = 0;
  // 0 when the path names something, or, with `lastMayBeMissing`, when only
  // its last name is missing (`exists` then false). `host` gets the host
  // path on a drive of host files, "" on other drives.
  [[nodiscard]] virtual int Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
                                    bool* exists) = 0;
  // Which object an existing path stands for, as FindEntry's device and inode.
  [[nodiscard]] virtual bool Identify(const DrivePath& path, uint64_t& device, uint64_t& inode) = 0;
  // 0 when the path may become the drive's current directory.
  [[nodiscard]] virtual int EnterDirectory(const DrivePath& path) = 0;
  // Starts a search of `directory` for names that match `wildcard`.
  [[nodiscard]] virtual int Find(const DrivePath& directory, std::string_view wildcard,
                                 uint8_t attributeMask, FindState& state) = 0;
  [[nodiscard]] virtual int Open(const DrivePath& path, OpenMode mode,
                                 std::unique_ptr<DriveFile>& file) = 0;
  // Creates the file, or truncates it unless `mustBeNew`.
  [[nodiscard]] virtual int Create(const DrivePath& path, bool mustBeNew,
                                   std::unique_ptr<DriveFile>& file) = 0;
  [[nodiscard]] virtual int CreateTemporary(const DrivePath& directory,
                                            std::unique_ptr<DriveFile>& file,
                                            std::string& name) = 0;
  [[nodiscard]] virtual int Delete(const DrivePath& path) = 0;
  // `to` lies on `toDrive`: this drive, or another one when the new name
  // names another letter (a drive may refuse that).
  [[nodiscard]] virtual int Rename(const DrivePath& from, Drive& toDrive, const DrivePath& to,
                                   bool replacing) = 0;
  [[nodiscard]] virtual int GetAttributes(const DrivePath& path, uint8_t& attributes) = 0;
  [[nodiscard]] virtual int SetAttributes(const DrivePath& path, uint8_t attributes) = 0;
  [[nodiscard]] virtual int MakeDirectory(const DrivePath& path) = 0;
  [[nodiscard]] virtual int OpenDirectory(const DrivePath& path,
                                          std::unique_ptr<DriveDirectory>& dir) = 0;
};

}  // namespace qmx::pc
