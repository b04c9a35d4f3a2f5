#include "pc/hostdrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "pc/doserror.h"
#include "pc/hostpath.h"

namespace qmx::pc {
namespace {

// File systems that hold no files of their own: a walk of the host root must
// not wander into kernel tables or read device state as if it were programs.
// Such a directory is recognised when it starts a new mount (its device differs
// from its parent's); the mount table names the type, the magic number is the
// fallback when the table cannot be read.
bool IsPseudoFileSystemType(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "proc",    "sysfs",      "devtmpfs",    "devpts",  "cgroup",   "cgroup2",  "debugfs",
      "tracefs", "securityfs", "selinuxfs",   "pstore",  "bpf",      "configfs", "nsfs",
      "mqueue",  "hugetlbfs",  "binfmt_misc", "fusectl", "efivarfs", "autofs",   "rpc_pipefs"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

bool IsPseudoMagic(unsigned long magic) {
  static constexpr unsigned long kMagics[] = {PROC_SUPER_MAGIC,
                                              SYSFS_MAGIC,
                                              DEVPTS_SUPER_MAGIC,
                                              CGROUP_SUPER_MAGIC,
                                              CGROUP2_SUPER_MAGIC,
                                              DEBUGFS_MAGIC,
                                              TRACEFS_MAGIC,
                                              SECURITYFS_MAGIC,
                                              SELINUX_MAGIC,
                                              PSTOREFS_MAGIC,
                                              BPF_FS_MAGIC,
                                              0x62656570 /* configfs */,
                                              NSFS_MAGIC,
                                              0x19800202 /* mqueue */,
                                              HUGETLBFS_MAGIC,
                                              BINFMTFS_MAGIC,
                                              0x65735543 /* fusectl */,
                                              EFIVARFS_MAGIC,
                                              AUTOFS_SUPER_MAGIC};
  return std::find(std::begin(kMagics), std::end(kMagics), magic) != std::end(kMagics);
}

bool IsPseudoFileSystem(int dirFd, dev_t device) {
  std::string type;
  if (MountTypeOfDevice(device, type)) return IsPseudoFileSystemType(type);
  struct statfs fs {};
  return fstatfs(dirFd, &fs) == 0 && IsPseudoMagic(static_cast<unsigned long>(fs.f_type));
}

std::string JoinHostComponents(const std::string& root, const std::vector<std::string>& parts) {
  std::string host = root;
  for (const std::string& part : parts)
    host = JoinHostPath(host, part);
  return host;
}

int64_t ClampSize(off_t size) {
  if (size < 0) return 0;
  return std::min<int64_t>(size, 0xFFFFFFFFll);
}

// What a listing needs to know of the directory it lists, looked at once
// for all its entries.
struct ListedDirectory {
  int fd = -1;
  dev_t device = 0;
  // Write access follows from the mode bits alone: a file system that keeps
  // permissions as they are (not one whose server decides), mounted writable.
  bool modeDecides = false;
  bool readOnlyMount = false;
};

ListedDirectory LookAtDirectory(int dirFd, dev_t device) {
  ListedDirectory listed{dirFd, device};
  struct statfs fs {};
  if (::fstatfs(dirFd, &fs) != 0) return listed;
  static constexpr unsigned long kLocal[] = {
      EXT4_SUPER_MAGIC,      TMPFS_MAGIC, XFS_SUPER_MAGIC,  BTRFS_SUPER_MAGIC,
      OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC, F2FS_SUPER_MAGIC, MSDOS_SUPER_MAGIC};
  listed.modeDecides = std::find(std::begin(kLocal), std::end(kLocal),
                                 static_cast<unsigned long>(fs.f_type)) != std::end(kLocal);
  listed.readOnlyMount = (fs.f_flags & ST_RDONLY) != 0;
  return listed;
}

// Whether the user may write the file, as access(2) with the real ids tells
// it, without asking: root may write anything on a writable mount, the owner
// as the owner's bits say (an access list keeps those bits as its owner
// entry), and nobody else where neither the group bits (an access list's
// mask for every named user and group) nor the others' bits allow it.
// Otherwise the host is asked, as an access list may name the user.
bool MayWrite(const ListedDirectory& dir, const std::string& name, const struct stat& st) {
  if (dir.readOnlyMount) return false;
  static const uid_t user = ::getuid();
  if (dir.modeDecides) {
    if (user == 0) return true;
    if (st.st_uid == user) return (st.st_mode & S_IWUSR) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  }
  return ::faccessat(dir.fd, name.c_str(), W_OK, 0) == 0;
}

// The listing entry for `name` of the open directory. A FIFO, a socket or a
// device node, neither a DOS file nor a DOS directory, is a Device entry,
// which is never opened. False for links to anything but a regular file
// (a link to a directory is never followed), mounts of kernel file systems,
// and names that went away meanwhile.
bool MakeEntry(const ListedDirectory& dir, const std::string& name, FindEntry& entry) {
  const int dirFd = dir.fd;
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry = FindEntry();
  if (S_ISLNK(st.st_mode)) {
    // A link to a file is read through; a link to a directory is never followed,
    // so the walk cannot loop or leave the tree it was given.
    entry.link = true;
    entry.linkInode = st.st_ino;
    if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (name != "." && name != ".." && st.st_dev != dir.device) {
      const int sub =
          ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const bool pseudo = sub >= 0 && IsPseudoFileSystem(sub, st.st_dev);
      if (sub >= 0) ::close(sub);
      if (pseudo) return false;
    }
    entry.attribute = dosattr::Directory;
  } else if (S_ISREG(st.st_mode)) {
    entry.attribute = dosattr::Archive;
  } else {
    entry.attribute = dosattr::Device;
  }
  if (name.size() > 1 && name[0] == '.' && name != "..") entry.attribute |= dosattr::Hidden;
  // For a link, the file it names is the one asked about (as access(2) does).
  if (!MayWrite(dir, name, st)) entry.attribute |= dosattr::ReadOnly;
  entry.size = static_cast<uint32_t>(S_ISREG(st.st_mode) ? ClampSize(st.st_size) : 0);
  PackDosDateTime(st.st_mtim.tv_sec, entry.date, entry.time);
  entry.name = name;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  return true;
}

// Listings come in name order ("." and ".." first) so that runs repeat. The
// names are put in order before they are looked at, so the entries are
// made in place.
void SortNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int ra = a == "." ? 0 : a == ".." ? 1 : 2;
    const int rb = b == "." ? 0 : b == ".." ? 1 : 2;
    if (ra != rb) return ra < rb;
    return a < b;
  });
}

// Reads every name of an open directory without disturbing the descriptor
// (a listing works on its own copy). False when it cannot be read.
bool ReadNames(int dirFd, std::vector<std::string>& names) {
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (struct dirent* e = ::readdir(dir))
    names.emplace_back(e->d_name);
  ::closedir(dir);
  return true;
}

int ErrorOfDirectoryOpen(int err) {
  if (err == ELOOP || err == ENOTDIR || err == ENOENT) return doserr::PathNotFound;
  return doserr::FromErrno(err);
}

// An open host file.
class HostFile final : public DriveFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  // A file whose open looked at it already (see OpenedState).
  HostFile(int fd, uint32_t length, uint16_t date)
      : fd_(fd), stateKnown_(true), length_(length), date_(date) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  int Read(std::span<uint8_t> buffer, size_t& count) override {
    return HostRead(buffer, count, nullptr);
  }
  int ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) override {
    return HostRead(buffer, count, &offset);
  }
  int Write(std::span<const uint8_t> data, size_t& count) override;
  int Seek(int64_t offset, SeekFrom from, uint32_t* position) override;
  int Length(uint32_t& length) override;
  int GetDateTime(uint16_t& date, uint16_t& time) override;
  int OpenedState(uint32_t& length, uint16_t& date) override;
  int Commit() override { return ::fsync(fd_) == 0 ? doserr::Ok : doserr::FromErrno(errno); }
  int Truncate(uint32_t length) override {
    stateKnown_ = false;
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? doserr::Ok
                                                             : doserr::FromErrno(errno);
  }
  int Close() override {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? doserr::Ok : doserr::FromErrno(errno);
  }
  bool Identify(uint64_t& device, uint64_t& inode) const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
  }

 private:
  // A read that met a descriptor opened without blocking (so that a named
  // pipe put in the file's place could not hold the open up) and was told
  // to wait: the descriptor blocks from then on. False when it cannot.
  bool MakeBlocking() {
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 &&
           ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  // Reads from the file position, or at `*offset` without moving it.
  int HostRead(std::span<uint8_t> buffer, size_t& count, const uint64_t* offset);

  int fd_;
  bool stateKnown_ = false;
  uint32_t length_ = 0;
  uint16_t date_ = 0;
};

int HostFile::HostRead(std::span<uint8_t> buffer, size_t& count, const uint64_t* offset) {
  while (count < buffer.size()) {
    const ssize_t got = offset ? ::pread(fd_, buffer.data() + count, buffer.size() - count,
                                         static_cast<off_t>(*offset + count))
                               : ::read(fd_, buffer.data() + count, buffer.size() - count);
    if (got < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && MakeBlocking()) continue;
      // The bytes before the error stay counted, but the read failed: a file
      // read in part must never pass for one read whole (and found clean).
      return doserr::FromErrno(errno);
    }
    if (got == 0) break;
    count += static_cast<size_t>(got);
    // The end the open saw: a regular file gives all it has in one read, so
    // asking again there would only be told the end.
    if (offset && stateKnown_ && *offset + count >= length_) break;
  }
  return doserr::Ok;
}

int HostFile::Write(std::span<const uint8_t> data, size_t& count) {
  stateKnown_ = false;
  while (count < data.size()) {
    const ssize_t put = ::write(fd_, data.data() + count, data.size() - count);
    if (put < 0) {
      if (errno == EINTR) continue;
      // DOS reports a short count on a full disk; the caller compares counts.
      return count > 0 ? doserr::Ok : doserr::FromErrno(errno);
    }
    count += static_cast<size_t>(put);
  }
  return doserr::Ok;
}

int HostFile::Seek(int64_t offset, SeekFrom from, uint32_t* position) {
  const int whence = from == SeekFrom::Start     ? SEEK_SET
                     : from == SeekFrom::Current ? SEEK_CUR
                                                 : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return doserr::FromErrno(errno);
  if (position) *position = static_cast<uint32_t>(ClampSize(at));
  return doserr::Ok;
}

int HostFile::Length(uint32_t& length) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return doserr::FromErrno(errno);
  length = static_cast<uint32_t>(ClampSize(st.st_size));
  return doserr::Ok;
}

int HostFile::GetDateTime(uint16_t& date, uint16_t& time) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return doserr::FromErrno(errno);
  date = PackDosDate(st.st_mtim.tv_sec);
  time = PackDosTime(st.st_mtim.tv_sec);
  return doserr::Ok;
}

int HostFile::OpenedState(uint32_t& length, uint16_t& date) {
  if (!stateKnown_) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return doserr::FromErrno(errno);
    length_ = static_cast<uint32_t>(ClampSize(st.st_size));
    date_ = PackDosDate(st.st_mtim.tv_sec);
    stateKnown_ = true;
  }
  length = length_;
  date = date_;
  return doserr::Ok;
}

// A host directory's names, each looked at when the search reaches it
// rather than all before the first is given: a walk that reads files ahead
// then has the first ones at once. The listing keeps its own descriptor of
// the directory, so it outlives the handle it was made from.
class HostListing final : public EntrySource {
 public:
  HostListing(ListedDirectory listed, std::vector<std::string> names, uint8_t attributeMask)
      : listed_(listed), names_(std::move(names)), attributeMask_(attributeMask) {}
  ~HostListing() override {
    if (listed_.fd >= 0) ::close(listed_.fd);
  }
  HostListing(const HostListing&) = delete;
  HostListing& operator=(const HostListing&) = delete;

  bool Next(FindEntry& out) override {
    while (next_ < names_.size()) {
      FindEntry entry;
      if (!MakeEntry(listed_, names_[next_++], entry) || HiddenBy(entry.attribute, attributeMask_))
        continue;
      out = std::move(entry);
      return true;
    }
    return false;
  }

 private:
  ListedDirectory listed_;
  std::vector<std::string> names_;
  size_t next_ = 0;
  uint8_t attributeMask_;
};

// An open host directory. Everything goes through its descriptor, which
// nothing changes once it is open: OpenAt may run on other threads.
class HostDirectory final : public DriveDirectory {
 public:
  HostDirectory(int fd, uint64_t device, uint64_t inode)
      : fd_(fd), device_(device), inode_(inode) {}
  ~HostDirectory() override { ::close(fd_); }
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  uint64_t Device() const override { return device_; }
  uint64_t Inode() const override { return inode_; }
  bool ReadableOnOtherThreads() const override { return true; }

  int OpenSubdirectory(const FindEntry& entry, std::unique_ptr<DriveDirectory>& child) override;
  int List(uint8_t attributeMask, FindState& state) override;
  int StatAt(std::string_view name, FindEntry& entry) override;
  int OpenAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) override {
    return OpenListed(entry, O_RDONLY, file);
  }
  int OpenForWritingAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) override {
    return OpenListed(entry, O_RDWR, file);
  }
  int DeleteAt(const FindEntry& entry) override;
  int SpellingAt(std::string_view name, std::string& spelled) override {
    return FindHostNameAt(fd_, name, spelled);
  }
  int OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                     bool& created) override;
  int CreateTemporaryAt(std::unique_ptr<DriveFile>& file, std::string& name) override;
  int RenameAt(std::string_view from, std::string_view to) override;
  int RemoveAt(std::string_view name) override {
    return ::unlinkat(fd_, std::string(name).c_str(), 0) == 0 ? doserr::Ok
                                                              : doserr::FromErrno(errno);
  }
  bool Names(std::string_view name, uint64_t device, uint64_t inode) override {
    struct stat named {};
    return ::fstatat(fd_, std::string(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == device && named.st_ino == inode;
  }
  bool Lock() override {
    // Waits for the holder, a while: runs sharing the directory hold it for
    // the moment of one entry. A holder that keeps it longer is no such run
    // (any user who can read the directory can lock it), and waiting for it
    // would hang the scan.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void Unlock() override { ::flock(fd_, LOCK_UN); }

 private:
  int OpenListed(const FindEntry& entry, int access, std::unique_ptr<DriveFile>& file);

  int fd_;
  uint64_t device_;
  uint64_t inode_;
};

int HostDirectory::OpenSubdirectory(const FindEntry& entry,
                                    std::unique_ptr<DriveDirectory>& child) {
  if (entry.link) return doserr::PathNotFound;
  const int fd = ::openat(fd_, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrorOfDirectoryOpen(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode) {
    ::close(fd);  // not the directory that was listed
    return doserr::PathNotFound;
  }
  child = std::make_unique<HostDirectory>(fd, st.st_dev, st.st_ino);
  return doserr::Ok;
}

int HostDirectory::List(uint8_t attributeMask, FindState& state) {
  std::vector<std::string> names;
  if (!ReadNames(fd_, names)) return doserr::FromErrno(errno);
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  SortNames(names);
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return doserr::FromErrno(errno);
  state.Start(std::make_shared<HostListing>(LookAtDirectory(fd, static_cast<dev_t>(device_)),
                                            std::move(names), attributeMask));
  return doserr::Ok;
}

int HostDirectory::StatAt(std::string_view name, FindEntry& entry) {
  if (!MakeEntry(LookAtDirectory(fd_, static_cast<dev_t>(device_)), std::string(name), entry) ||
      (entry.attribute & dosattr::Device)) {
    struct stat st {};
    return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
               ? doserr::AccessDenied
               : doserr::FileNotFound;
  }
  return doserr::Ok;
}

int HostDirectory::OpenListed(const FindEntry& entry, int access,
                              std::unique_ptr<DriveFile>& file) {
  // Opened without waiting (a named pipe put in the file's place does not
  // hold the open up), never through a link the listing did not see, and
  // kept only when it is the very regular file that was listed: whatever
  // was swapped in since, file, pipe, device or link, is refused here,
  // before a byte is read. The descriptor stays non-blocking; a regular file
  // never waits, and a read that is told to is given a blocking descriptor.
  const int flags = access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (entry.link ? 0 : O_NOFOLLOW);
  const int fd = ::openat(fd_, entry.name.c_str(), flags);
  if (fd < 0) return doserr::FromErrno(errno == ELOOP ? EACCES : errno);
  struct stat st {};
  // A file nobody may write (a read-only image) is not opened for writing,
  // even by a user whom the host would let.
  const bool writing = (access & O_ACCMODE) != O_RDONLY;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != entry.device ||
      st.st_ino != entry.inode || (writing && (st.st_mode & 0222) == 0)) {
    ::close(fd);
    return doserr::AccessDenied;
  }
  file = std::make_unique<HostFile>(fd, static_cast<uint32_t>(ClampSize(st.st_size)),
                                    PackDosDate(st.st_mtim.tv_sec));
  return doserr::Ok;
}

int HostDirectory::DeleteAt(const FindEntry& entry) {
  struct stat st {};
  if (::fstatat(fd_, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return doserr::FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return doserr::AccessDenied;
  if (entry.link ? st.st_ino != entry.linkInode || !S_ISLNK(st.st_mode)
                 : st.st_ino != entry.inode || st.st_dev != entry.device)
    return doserr::AccessDenied;
  return ::unlinkat(fd_, entry.name.c_str(), 0) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int HostDirectory::OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                                  bool& created) {
  const std::string n(name);
  created = false;
  struct stat st {};
  // Looked at before it is opened: a FIFO or a device is never opened at all.
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return doserr::AccessDenied;
  int fd =
      ::openat(fd_, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::openat(fd_, n.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return doserr::FromErrno(errno == ELOOP ? EACCES : errno);
  } else {
    return doserr::FromErrno(errno);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return doserr::AccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = std::make_unique<HostFile>(fd);
  return doserr::Ok;
}

// A new file under a fresh temporary name: `create` makes the named file
// (O_CREAT | O_EXCL) and gives its descriptor, or -1 with errno set; a name
// taken meanwhile is passed over for another.
template <typename Create>
static int CreateUnderTemporaryName(Create create, std::unique_ptr<DriveFile>& file,
                                    std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName("QMX-", 6);
    const int fd = create(candidate);
    if (fd >= 0) {
      file = std::make_unique<HostFile>(fd);
      name = std::move(candidate);
      return doserr::Ok;
    }
    if (errno != EEXIST) return doserr::FromErrno(errno);
  }
  return doserr::FileExists;
}

int HostDirectory::CreateTemporaryAt(std::unique_ptr<DriveFile>& file, std::string& name) {
  return CreateUnderTemporaryName(
      [this](const std::string& candidate) {
        return ::openat(fd_, candidate.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
      },
      file, name);
}

int HostDirectory::RenameAt(std::string_view from, std::string_view to) {
  if (::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0)
    return doserr::FromErrno(errno);
  ::fsync(fd_);  // the new name reaches the medium, not only the data
  return doserr::Ok;
}

}  // namespace

std::unique_ptr<DriveFile> AdoptHostFile(int fd) {
  if (fd < 0) return nullptr;
  return std::make_unique<HostFile>(fd);
}

int HostDrive::Make(const std::string& root, std::shared_ptr<Drive>& drive) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return doserr::FromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return doserr::PathNotFound;
  drive.reset(new HostDrive(root));
  return doserr::Ok;
}

void HostDrive::Spell(DrivePath& path) {
  // A path that exists as spelled (names from a directory search) takes one
  // look; otherwise each name is looked for, up to the first missing one.
  struct stat st {};
  path.asSpelled = ::lstat(JoinHostComponents(root_, path.parts).c_str(), &st) == 0;
  if (path.asSpelled) return;
  std::string host = root_;
  for (std::string& part : path.parts) {
    std::string spelled;
    if (FindHostName(host, part, spelled) != 0) break;
    part = spelled;
    host = JoinHostPath(host, part);
  }
}

int HostDrive::Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
                       bool* exists) {
  const std::vector<std::string>& parts = path.parts;
  if (exists) *exists = true;
  host = JoinHostComponents(root_, parts);
  if (path.asSpelled) return doserr::Ok;  // spelled as the host has it: already looked at
  host = root_;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string spelled;
    const int rc = FindHostName(host, parts[i], spelled);
    if (rc == doserr::AmbiguousName) return rc;
    if (rc != 0) {
      if (last && lastMayBeMissing) {
        host = JoinHostPath(host, parts[i]);
        if (exists) *exists = false;
        return doserr::Ok;
      }
      return last ? doserr::FileNotFound : doserr::PathNotFound;
    }
    host = JoinHostPath(host, spelled);
    if (!last) {
      struct stat st {};
      if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::PathNotFound;
    }
  }
  return doserr::Ok;
}

bool HostDrive::Identify(const DrivePath& path, uint64_t& device, uint64_t& inode) {
  std::string host;
  struct stat st {};
  if (Resolve(path, false, host, nullptr) != 0 || ::stat(host.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

int HostDrive::EnterDirectory(const DrivePath& path) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::PathNotFound;
  if (::access(host.c_str(), X_OK) != 0) return doserr::AccessDenied;
  return doserr::Ok;
}

int HostDrive::Find(const DrivePath& directory, std::string_view wildcard, uint8_t attributeMask,
                    FindState& state) {
  DrivePath spelled = directory;
  Spell(spelled);
  std::string host;
  if (int rc = Resolve(spelled, false, host, nullptr); rc != 0)
    return rc == doserr::AmbiguousName ? rc : doserr::PathNotFound;
  const int dirFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno == EACCES ? doserr::AccessDenied : doserr::PathNotFound;
  struct stat dirSt {};
  ::fstat(dirFd, &dirSt);
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return doserr::FromErrno(errno);
  }
  const bool isRoot = directory.parts.empty();
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if ((name == "." || name == "..") && isRoot) continue;
    // A backslash is a separator to DOS; such a host name cannot be addressed
    // by a path (a listing of an open directory still gives it).
    if (name.find('\\') != std::string::npos) continue;
    if (!WildcardMatch(wildcard, name)) continue;
    names.push_back(std::move(name));
  }
  SortNames(names);
  const ListedDirectory listed = LookAtDirectory(dirFd, dirSt.st_dev);
  std::vector<FindEntry> matches;
  for (const std::string& name : names) {
    FindEntry entry;
    if (!MakeEntry(listed, name, entry) || HiddenBy(entry.attribute, attributeMask)) continue;
    matches.push_back(std::move(entry));
  }
  ::closedir(dir);
  state.Start(std::move(matches));
  return doserr::Ok;
}

int HostDrive::Open(const DrivePath& path, OpenMode mode, std::unique_ptr<DriveFile>& file) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  struct stat st {};
  // Look before opening: opening a FIFO would block and opening some devices
  // has effects of its own. Only regular files are DOS files.
  if (::stat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return doserr::AccessDenied;
  const int access = mode == OpenMode::Read    ? O_RDONLY
                     : mode == OpenMode::Write ? O_WRONLY
                                               : O_RDWR;
  const int fd = ::open(host.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return doserr::FromErrno(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return doserr::AccessDenied;
  }
  if (mode == OpenMode::Read) {
    // Reads need no blocking descriptor (see OpenAt); writes are given one.
    file = std::make_unique<HostFile>(fd, static_cast<uint32_t>(ClampSize(st.st_size)),
                                      PackDosDate(st.st_mtim.tv_sec));
    return doserr::Ok;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = std::make_unique<HostFile>(fd);
  return doserr::Ok;
}

int HostDrive::Create(const DrivePath& path, bool mustBeNew, std::unique_ptr<DriveFile>& file) {
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY;
  if (mustBeNew) {
    if (exists) return doserr::FileExists;
    flags |= O_EXCL;
  } else {
    struct stat st {};
    if (exists && ::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return doserr::AccessDenied;
    flags |= O_TRUNC;
  }
  const int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) return doserr::FromErrno(errno);
  file = std::make_unique<HostFile>(fd);
  return doserr::Ok;
}

int HostDrive::CreateTemporary(const DrivePath& directory, std::unique_ptr<DriveFile>& file,
                               std::string& name) {
  std::string host;
  if (int rc = Resolve(directory, false, host, nullptr); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  // As mkstemp(3) makes one: only the user may read it until it is renamed
  // into place, where it stays so.
  return CreateUnderTemporaryName(
      [&host](const std::string& candidate) {
        return ::open(JoinHostPath(host, candidate).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                      0600);
      },
      file, name);
}

int HostDrive::Delete(const DrivePath& path) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return doserr::AccessDenied;
  return ::unlink(host.c_str()) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int HostDrive::Rename(const DrivePath& from, Drive& toDrive, const DrivePath& to, bool replacing) {
  std::string hostFrom, hostTo;
  bool exists = false;
  if (int rc = Resolve(from, false, hostFrom, nullptr); rc != 0) return rc;
  // Another drive of host files is reached through the host as well.
  if (int rc = toDrive.Resolve(to, true, hostTo, &exists); rc != 0) return rc;
  if (exists && !replacing) return doserr::AccessDenied;  // DOS never renames over a file
  return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int HostDrive::GetAttributes(const DrivePath& path, uint8_t& attributes) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  attributes = S_ISDIR(st.st_mode) ? dosattr::Directory : dosattr::Archive;
  if (::access(host.c_str(), W_OK) != 0) attributes |= dosattr::ReadOnly;
  const std::string name = HostBaseName(host);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= dosattr::Hidden;
  return doserr::Ok;
}

int HostDrive::SetAttributes(const DrivePath& path, uint8_t attributes) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  // Read-only is the only attribute a host file can carry: it is the owner's write permission.
  if (attributes & dosattr::ReadOnly)
    mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  return ::chmod(host.c_str(), mode) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int HostDrive::MakeDirectory(const DrivePath& path) {
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  if (exists) return doserr::AccessDenied;
  return ::mkdir(host.c_str(), 0777) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int HostDrive::OpenDirectory(const DrivePath& path, std::unique_ptr<DriveDirectory>& dir) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorOfDirectoryOpen(errno);
  struct stat st {};
  ::fstat(fd, &st);
  dir = std::make_unique<HostDirectory>(fd, st.st_dev, st.st_ino);
  return doserr::Ok;
}

}  // namespace qmx::pc
