#include "pc/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "pc/doserror.h"
#include "pc/fatvolume.h"
#include "pc/hostpath.h"

namespace qmx::pc {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// File systems that hold no files of their own: a walk of the host root must
// not wander into kernel tables or read device state as if it were programs.
// Such a directory is recognised when it starts a new mount (its device differs
// from its parent's); the mount table names the type, the magic number is the
// fallback when the table cannot be read.
bool IsPseudoFileSystemType(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "proc",       "sysfs",   "devtmpfs", "devpts",    "cgroup",      "cgroup2",
      "debugfs",    "tracefs", "securityfs", "selinuxfs", "pstore",    "bpf",
      "configfs",   "nsfs",    "mqueue",   "hugetlbfs", "binfmt_misc", "fusectl",
      "efivarfs",   "autofs",  "rpc_pipefs"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

bool IsPseudoMagic(unsigned long magic) {
  static constexpr unsigned long kMagics[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
      CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC,    SECURITYFS_MAGIC,
      SELINUX_MAGIC,    PSTOREFS_MAGIC,   BPF_FS_MAGIC,       0x62656570 /* configfs */,
      NSFS_MAGIC,       0x19800202 /* mqueue */, HUGETLBFS_MAGIC, BINFMTFS_MAGIC,
      0x65735543 /* fusectl */, EFIVARFS_MAGIC, AUTOFS_SUPER_MAGIC};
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
  for (const std::string& part : parts) host = JoinHostPath(host, part);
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
  static constexpr unsigned long kLocal[] = {EXT4_SUPER_MAGIC, TMPFS_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC,
                                             OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC, F2FS_SUPER_MAGIC,
                                             MSDOS_SUPER_MAGIC};
  listed.modeDecides =
      std::find(std::begin(kLocal), std::end(kLocal), static_cast<unsigned long>(fs.f_type)) != std::end(kLocal);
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

// The listing entry for `name` of the open directory. False for what is
// neither a DOS file nor a DOS directory: FIFOs, sockets and device nodes,
// links to anything but a regular file, mounts of kernel file systems, and
// names that went away meanwhile.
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
      const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const bool pseudo = sub >= 0 && IsPseudoFileSystem(sub, st.st_dev);
      if (sub >= 0) ::close(sub);
      if (pseudo) return false;
    }
    entry.attribute = dosattr::Directory;
  } else if (S_ISREG(st.st_mode)) {
    entry.attribute = dosattr::Archive;
  } else {
    return false;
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

bool Hides(const FindEntry& entry, uint8_t attributeMask) {
  const uint8_t special = entry.attribute & (dosattr::Hidden | dosattr::System | dosattr::Directory);
  return (special & ~attributeMask) != 0;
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
  while (struct dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return true;
}

int ErrorOfDirectoryOpen(int err) {
  if (err == ELOOP || err == ENOTDIR || err == ENOENT) return doserr::PathNotFound;
  return doserr::FromErrno(err);
}

}  // namespace

void PackDosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  date = (0 << 9) | (1 << 5) | 1;
  time = 0;
  if (localtime_r(&t, &local) == nullptr) return;
  const int year = local.tm_year + 1900;
  if (year < 1980) return;
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

uint16_t PackDosDate(int64_t unixSeconds) {
  uint16_t date = 0, time = 0;
  PackDosDateTime(unixSeconds, date, time);
  return date;
}

uint16_t PackDosTime(int64_t unixSeconds) {
  uint16_t date = 0, time = 0;
  PackDosDateTime(unixSeconds, date, time);
  return time;
}

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative glob with one backtrack point: '*' any run, '?' one character.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---------------------------------------------------------------- DosFile

DosFile::~DosFile() { Close(); }

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_),
      stateKnown_(other.stateKnown_),
      length_(other.length_),
      date_(other.date_),
      fat_(std::move(other.fat_)) {
  other.fd_ = -1;
  other.stateKnown_ = false;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    stateKnown_ = other.stateKnown_;
    length_ = other.length_;
    date_ = other.date_;
    fat_ = std::move(other.fat_);
    other.fd_ = -1;
    other.stateKnown_ = false;
  }
  return *this;
}

bool DosFile::MakeBlocking() {
  const int flags = ::fcntl(fd_, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int DosFile::Read(std::span<uint8_t> buffer, size_t& count) {
  count = 0;
  if (fat_) {
    if (int rc = FatReady(); rc != 0) return rc;
    return fat_->volume->Read(*fat_, buffer, count);
  }
  if (fd_ < 0) return doserr::InvalidHandle;
  return HostRead(buffer, count, nullptr);
}

int DosFile::ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) {
  count = 0;
  if (fat_) {
    if (int rc = FatReady(); rc != 0) return rc;
    if (offset > 0xFFFFFFFFull) return doserr::Ok;
    const uint32_t position = fat_->position;
    fat_->position = static_cast<uint32_t>(offset);
    const int rc = fat_->volume->Read(*fat_, buffer, count);
    fat_->position = position;
    return rc;
  }
  if (fd_ < 0) return doserr::InvalidHandle;
  return HostRead(buffer, count, &offset);
}

int DosFile::HostRead(std::span<uint8_t> buffer, size_t& count, const uint64_t* offset) {
  while (count < buffer.size()) {
    const ssize_t got =
        offset ? ::pread(fd_, buffer.data() + count, buffer.size() - count, static_cast<off_t>(*offset + count))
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

int DosFile::Write(std::span<const uint8_t> data, size_t& count) {
  count = 0;
  if (fat_) {
    if (int rc = FatReady(); rc != 0) return rc;
    return fat_->volume->Write(*fat_, data, count);
  }
  if (fd_ < 0) return doserr::InvalidHandle;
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

int DosFile::Seek(int64_t offset, SeekFrom from, uint32_t* position) {
  if (fat_) {
    const int64_t base = from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? fat_->position : fat_->entry.size;
    const int64_t at = base + offset;
    if (at < 0 || at > 0xFFFFFFFFll) return doserr::InvalidParameter;
    fat_->position = static_cast<uint32_t>(at);
    if (position) *position = fat_->position;
    return doserr::Ok;
  }
  if (fd_ < 0) return doserr::InvalidHandle;
  const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR
                                                                                     : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return doserr::FromErrno(errno);
  if (position) *position = static_cast<uint32_t>(ClampSize(at));
  return doserr::Ok;
}

int DosFile::Length(uint32_t& length) {
  if (fat_) {
    length = fat_->entry.size;
    return doserr::Ok;
  }
  struct stat st {};
  if (fd_ < 0) return doserr::InvalidHandle;
  if (::fstat(fd_, &st) != 0) return doserr::FromErrno(errno);
  length = static_cast<uint32_t>(ClampSize(st.st_size));
  return doserr::Ok;
}

int DosFile::GetDateTime(uint16_t& date, uint16_t& time) {
  if (fat_) {
    date = fat_->entry.date;
    time = fat_->entry.time;
    return doserr::Ok;
  }
  struct stat st {};
  if (fd_ < 0) return doserr::InvalidHandle;
  if (::fstat(fd_, &st) != 0) return doserr::FromErrno(errno);
  date = PackDosDate(st.st_mtim.tv_sec);
  time = PackDosTime(st.st_mtim.tv_sec);
  return doserr::Ok;
}

int DosFile::OpenedState(uint32_t& length, uint16_t& date) {
  if (fat_) {
    length = fat_->entry.size;
    date = fat_->entry.date;
    return doserr::Ok;
  }
  if (fd_ < 0) return doserr::InvalidHandle;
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

int DosFile::Commit() {
  if (fat_) return FatReady();  // every sector is written through as it changes
  if (fd_ < 0) return doserr::InvalidHandle;
  return ::fsync(fd_) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int DosFile::Truncate(uint32_t length) {
  if (fat_) {
    if (int rc = FatReady(); rc != 0) return rc;
    return fat_->volume->Truncate(*fat_, length);
  }
  if (fd_ < 0) return doserr::InvalidHandle;
  stateKnown_ = false;
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int DosFile::Close() {
  if (fat_) {
    fat_.reset();
    return doserr::Ok;
  }
  if (fd_ < 0) return doserr::InvalidHandle;
  const int rc = ::close(fd_);
  fd_ = -1;
  stateKnown_ = false;
  return rc == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

bool DosFile::Identify(uint64_t& device, uint64_t& inode) const {
  if (FatIdentity(device, inode)) return true;
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

bool DosFile::IsNamedAt(const DosDir& dir, std::string_view name) const {
  struct stat open {}, named {};
  return fd_ >= 0 && dir.fd_ >= 0 && ::fstat(fd_, &open) == 0 &&
         ::fstatat(dir.fd_, std::string(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// ---------------------------------------------------------------- DosFs

int DosFs::Mount(const DriveMount& mount) {
  const char letter = UpperAscii(mount.letter);
  if (letter < 'A' || letter > 'Z') return doserr::InvalidDrive;
  DriveMount m = mount;
  m.letter = letter;
  if (!mount.hostRoot.empty()) {
    m.hostRoot = NormalizeHostPath(mount.hostRoot);
    struct stat st {};
    if (::stat(m.hostRoot.c_str(), &st) != 0) return doserr::FromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return doserr::PathNotFound;
  }
  std::erase_if(mounts_, [&](const DriveMount& d) { return d.letter == letter; });
  mounts_.push_back(m);
  currentDirs_[letter - 'A'].assign(1, '\\');
  return doserr::Ok;
}

const DriveMount* DosFs::MountOf(int drive) const {
  if (drive < 0 || drive >= 26) return nullptr;
  for (const DriveMount& m : mounts_)
    if (m.letter == 'A' + drive) return &m;
  return nullptr;
}

std::vector<DriveMount> DosFs::Mounts() const { return mounts_; }

int DosFs::SetCurrentDrive(int drive) {
  if (!MountOf(drive)) return -1;
  currentDrive_ = drive;
  return 0;
}

std::string DosFs::CurrentDirectory(int drive) const {
  if (!MountOf(drive)) return {};
  return currentDirs_[drive];
}

int DosFs::FullPath(std::string_view path, std::string& full) const {
  bool asSpelled = false;
  return Expand(path, full, asSpelled);
}

int DosFs::Expand(std::string_view path, std::string& full, bool& asSpelled) const {
  int drive = currentDrive_;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = UpperAscii(path[0]);
    if (letter < 'A' || letter > 'Z') return doserr::InvalidDrive;
    drive = letter - 'A';
    rest = path.substr(2);
  }
  const DriveMount* mount = MountOf(drive);
  if (!mount) return doserr::InvalidDrive;

  std::vector<std::string> parts;
  if (rest.empty() || !IsSeparator(rest.front())) parts = SplitComponents(currentDirs_[drive]);
  for (std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return doserr::PathNotFound;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }

  // Give existing components the host's spelling, so that the path shown and
  // stored is the one the host knows; stop at the first missing one. A path
  // that exists as spelled (names from a directory search) takes one look.
  FatVolume* volume = nullptr;
  if (FatOf(drive, volume) == doserr::Ok) FatSpell(*volume, parts);
  struct stat st {};
  asSpelled = !mount->hostRoot.empty() && ::lstat(JoinHostComponents(mount->hostRoot, parts).c_str(), &st) == 0;
  if (!mount->hostRoot.empty() && !asSpelled) {
    std::string host = mount->hostRoot;
    for (std::string& part : parts) {
      std::string spelled;
      if (FindHostName(host, part, spelled) != 0) break;
      part = spelled;
      host = JoinHostPath(host, part);
    }
  }

  full.assign(1, static_cast<char>('A' + drive));
  full += ":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) full += '\\';
    full += parts[i];
  }
  return doserr::Ok;
}

int DosFs::Resolve(std::string_view path, bool lastMayBeMissing, std::string& host,
                   bool* exists) const {
  std::string full;
  bool asSpelled = false;
  if (int rc = Expand(path, full, asSpelled); rc != 0) return rc;
  const DriveMount* mount = MountOf(UpperAscii(full[0]) - 'A');
  const std::vector<std::string> parts = SplitComponents(std::string_view(full).substr(2));
  if (exists) *exists = true;
  FatVolume* volume = nullptr;
  if (int rc = FatOf(UpperAscii(full[0]) - 'A', volume); rc != kNotFat) {
    // A FAT drive has no host path: "" for what exists on it.
    host.clear();
    if (rc != 0) return rc;
    FatPlace place;
    rc = FatResolve(*volume, full, place);
    if (rc == doserr::FileNotFound && lastMayBeMissing) {
      if (exists) *exists = false;
      return doserr::Ok;
    }
    return rc;
  }
  if (mount->hostRoot.empty()) {
    // A drive without files: only its (empty) root directory is there.
    host.clear();
    if (parts.empty()) return doserr::Ok;
    if (parts.size() == 1 && lastMayBeMissing) return doserr::AccessDenied;
    return parts.size() == 1 ? doserr::FileNotFound : doserr::PathNotFound;
  }
  host = JoinHostComponents(mount->hostRoot, parts);
  if (asSpelled) return doserr::Ok;  // spelled as the host has it: already looked at
  host = mount->hostRoot;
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

int DosFs::MeetDrive(std::string_view path, bool write) const {
  if (!critical_) return doserr::Ok;
  int drive = currentDrive_;
  if (path.size() >= 2 && path[1] == ':') drive = UpperAscii(path[0]) - 'A';
  if (!MountOf(drive)) return doserr::Ok;  // refused later as an invalid drive
  return critical_->Check(drive, write);
}

int DosFs::HostPath(std::string_view path, std::string& host) const {
  return Resolve(path, false, host, nullptr);
}

bool DosFs::HostToDos(std::string_view hostPath, std::string& dos) const {
  const std::string lexical = NormalizeHostPath(hostPath);
  char* real = ::realpath(lexical.c_str(), nullptr);
  const std::string resolved = real ? real : lexical;
  std::free(real);

  const DriveMount* best = nullptr;
  std::string bestRest;
  size_t bestLength = 0;
  for (const DriveMount& m : mounts_) {
    if (m.hostRoot.empty()) continue;
    for (const std::string* candidate : {&lexical, &resolved}) {
      std::string rest;
      if (!HostPathWithin(m.hostRoot, *candidate, rest)) continue;
      if (!best || m.hostRoot.size() > bestLength) {
        best = &m;
        bestLength = m.hostRoot.size();
        bestRest = rest;
      }
    }
  }
  if (!best) return false;
  if (bestRest.find('\\') != std::string::npos) return false;  // not expressible in DOS
  dos.assign(1, best->letter);
  dos += ":\\";
  for (char c : bestRest) dos += (c == '/') ? '\\' : c;
  return true;
}

int DosFs::ChangeDirectory(std::string_view path) {
  std::string full, host;
  if (int rc = FullPath(path, full); rc != 0) return rc;
  if (int rc = MeetDrive(full, false); rc != 0) return rc;
  if (int rc = HostPath(full, host); rc != 0) return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  const int drive = UpperAscii(full[0]) - 'A';
  FatVolume* volume = nullptr;
  if (FatOf(drive, volume) == doserr::Ok) {
    uint8_t attributes = 0;
    if (FatGetAttributes(*volume, full, attributes) != 0 || !(attributes & dosattr::Directory))
      return doserr::PathNotFound;
  } else if (!MountOf(drive)->hostRoot.empty()) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::PathNotFound;
    if (::access(host.c_str(), X_OK) != 0) return doserr::AccessDenied;
  }
  std::string dir = full.substr(2);
  currentDirs_[drive] = dir.empty() ? "\\" : dir;
  return doserr::Ok;
}

int DosFs::Open(std::string_view path, OpenMode mode, DosFile& file) {
  if (int rc = MeetDrive(path, mode != OpenMode::Read); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat) return rc != 0 ? rc : FatOpen(*volume, full, mode, file);
  std::string host;
  if (int rc = HostPath(path, host); rc != 0) return rc;
  struct stat st {};
  // Look before opening: opening a FIFO would block and opening some devices
  // has effects of its own. Only regular files are DOS files.
  if (::stat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return doserr::AccessDenied;
  const int access = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  const int fd = ::open(host.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return doserr::FromErrno(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return doserr::AccessDenied;
  }
  if (mode == OpenMode::Read) {
    // Reads need no blocking descriptor (see OpenAt); writes are given one.
    file = DosFile(fd, static_cast<uint32_t>(ClampSize(st.st_size)), PackDosDate(st.st_mtim.tv_sec));
    return doserr::Ok;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = DosFile(fd);
  return doserr::Ok;
}

int DosFs::ReadWholeFile(std::string_view path, std::string& bytes) {
  bool tooLarge = false;
  return ReadWholeFile(path, bytes, SIZE_MAX, tooLarge);
}

int DosFs::ReadWholeFile(std::string_view path, std::string& bytes, size_t limit, bool& tooLarge) {
  tooLarge = false;
  bytes.clear();
  DosFile file;
  if (int rc = Open(path, OpenMode::Read, file); rc != 0) return rc;
  std::array<uint8_t, 8192> block;
  for (;;) {
    size_t got = 0;
    if (int rc = file.Read(block, got); rc != 0) return rc;
    if (got == 0) return doserr::Ok;
    // Counted while reading: the file may grow after its length was asked.
    if (bytes.size() + got > limit) {
      tooLarge = true;
      bytes.clear();
      return doserr::Ok;
    }
    bytes.append(reinterpret_cast<const char*>(block.data()), got);
  }
}

int DosFs::Create(std::string_view path, DosFile& file) {
  if (int rc = MeetDrive(path, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat) return rc != 0 ? rc : FatCreate(*volume, full, false, file);
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  if (exists) {
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return doserr::AccessDenied;
  }
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return doserr::FromErrno(errno);
  file = DosFile(fd);
  return doserr::Ok;
}

int DosFs::CreateNew(std::string_view path, DosFile& file) {
  if (int rc = MeetDrive(path, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat) return rc != 0 ? rc : FatCreate(*volume, full, true, file);
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  if (exists) return doserr::FileExists;
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return doserr::FromErrno(errno);
  file = DosFile(fd);
  return doserr::Ok;
}

int DosFs::Delete(std::string_view path) {
  if (int rc = MeetDrive(path, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat) return rc != 0 ? rc : FatDelete(*volume, full);
  std::string host;
  if (int rc = HostPath(path, host); rc != 0) return rc;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return doserr::AccessDenied;
  return ::unlink(host.c_str()) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int DosFs::Rename(std::string_view from, std::string_view to) {
  if (int rc = MeetDrive(from, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(from, volume, full); rc != kNotFat) return rc != 0 ? rc : FatRename(*volume, full, to, false);
  std::string hostFrom, hostTo;
  bool exists = false;
  if (int rc = HostPath(from, hostFrom); rc != 0) return rc;
  if (int rc = Resolve(to, true, hostTo, &exists); rc != 0) return rc;
  if (exists) return doserr::AccessDenied;  // DOS never renames over a file
  return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int DosFs::GetAttributes(std::string_view path, uint8_t& attributes) {
  if (int rc = MeetDrive(path, false); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat)
    return rc != 0 ? rc : FatGetAttributes(*volume, full, attributes);
  std::string host;
  if (int rc = HostPath(path, host); rc != 0) return rc;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return doserr::FromErrno(errno);
  attributes = S_ISDIR(st.st_mode) ? dosattr::Directory : dosattr::Archive;
  if (::access(host.c_str(), W_OK) != 0) attributes |= dosattr::ReadOnly;
  const std::string name = HostBaseName(host);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= dosattr::Hidden;
  return doserr::Ok;
}

int DosFs::SetAttributes(std::string_view path, uint8_t attributes) {
  if (int rc = MeetDrive(path, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat)
    return rc != 0 ? rc : FatSetAttributes(*volume, full, attributes);
  std::string host;
  if (int rc = HostPath(path, host); rc != 0) return rc;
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

int DosFs::MakeDirectory(std::string_view path) {
  if (int rc = MeetDrive(path, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat) return rc != 0 ? rc : FatMakeDirectory(*volume, full);
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  if (exists) return doserr::AccessDenied;
  return ::mkdir(host.c_str(), 0777) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

bool DosFs::Exists(std::string_view path) const {
  std::string host;
  return Resolve(path, false, host, nullptr) == doserr::Ok;
}

int DosFs::CreateTemporary(std::string_view directory, DosFile& file, std::string& path) {
  if (int rc = MeetDrive(directory, true); rc != 0) return rc;
  std::string full, host;
  if (int rc = FullPath(directory, full); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string ignored;
  if (int rc = FatPath(full, volume, ignored); rc != kNotFat) {
    if (rc != 0) return rc;
    DosDir dir;
    if (int opened = FatOpenDirectory(*volume, full, dir); opened != 0) return opened;
    std::string name;
    if (int made = FatCreateTemporary(*volume, dir.cluster_, file, name); made != 0) return made;
    if (full.back() != '\\') full += '\\';
    path = full + name;
    return doserr::Ok;
  }
  if (int rc = HostPath(full, host); rc != 0) return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  if (host.empty()) return doserr::AccessDenied;  // a drive without files takes none
  std::string pattern = JoinHostPath(host, "QMX-XXXXXX");
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return doserr::FromErrno(errno);
  file = DosFile(fd);
  if (full.back() != '\\') full += '\\';
  path = full + HostBaseName(pattern);
  return doserr::Ok;
}

int DosFs::RenameReplacing(std::string_view from, std::string_view to) {
  if (int rc = MeetDrive(from, true); rc != 0) return rc;
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(from, volume, full); rc != kNotFat) return rc != 0 ? rc : FatRename(*volume, full, to, true);
  std::string hostFrom, hostTo;
  bool exists = false;
  if (int rc = HostPath(from, hostFrom); rc != 0) return rc;
  if (int rc = Resolve(to, true, hostTo, &exists); rc != 0) return rc;
  return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

bool DosFs::Identify(std::string_view path, uint64_t& device, uint64_t& inode) const {
  std::string host;
  struct stat st {};
  if (HostPath(path, host) != 0 || host.empty() || ::stat(host.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

bool DosFs::SameFile(std::string_view a, std::string_view b) const {
  FatVolume* va = nullptr;
  FatVolume* vb = nullptr;
  std::string fullA, fullB;
  const int ra = FatPath(a, va, fullA);
  const int rb = FatPath(b, vb, fullB);
  if (ra != kNotFat || rb != kNotFat) {
    FatPlace pa, pb;
    return ra == 0 && rb == 0 && va == vb && FatResolve(*va, fullA, pa) == 0 && FatResolve(*vb, fullB, pb) == 0 &&
           pa.root == pb.root && (pa.root || pa.entry.Place() == pb.entry.Place());
  }
  std::string hostA, hostB;
  if (HostPath(a, hostA) != 0 || HostPath(b, hostB) != 0) return false;
  struct stat sa {}, sb {};
  if (::stat(hostA.c_str(), &sa) != 0 || ::stat(hostB.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

RemovableAnswer DosFs::IoctlIsRemovable(int drive) const {
  const DriveMount* mount = MountOf(drive);
  // Without a disk behind the letter there is no block device to ask about;
  // DOS refuses the question for network drives as well.
  if (!mount || mount->biosDisk < 0 || mount->kind == DriveKind::Network) return RemovableAnswer::Refused;
  return mount->kind == DriveKind::Removable ? RemovableAnswer::Removable : RemovableAnswer::Fixed;
}

int DosFs::IoctlDeviceAttributes(int drive, uint16_t& attributes) const {
  const DriveMount* mount = MountOf(drive);
  if (!mount) return -1;
  const bool remote = mount->kind == DriveKind::Network || mount->kind == DriveKind::CdRom;
  attributes = remote ? 0x1000 : 0x0000;
  return 0;
}

int DosFs::FindFirst(std::string_view pattern, uint8_t attributeMask, FindState& state) {
  state = FindState();
  if (int rc = MeetDrive(pattern, false); rc != 0) return rc;
  std::string full;
  if (int rc = FullPath(pattern, full); rc != 0) return rc;
  const size_t cut = full.rfind('\\');
  const std::string wildcard = full.substr(cut + 1);
  const std::string directory = full.substr(0, cut + 1);
  FatVolume* volume = nullptr;
  std::string ignored;
  if (int rc = FatPath(full, volume, ignored); rc != kNotFat)
    return rc != 0 ? rc : FatFindFirst(*volume, full, attributeMask, state);
  std::string host;
  if (int rc = HostPath(directory, host); rc != 0)
    return rc == doserr::AmbiguousName ? rc : doserr::PathNotFound;
  if (host.empty()) return doserr::NoMoreFiles;  // the root of a drive without files

  const int dirFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno == EACCES ? doserr::AccessDenied : doserr::PathNotFound;
  struct stat dirSt {};
  ::fstat(dirFd, &dirSt);
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return doserr::FromErrno(errno);
  }
  const bool isRoot = directory.size() <= 3;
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
  for (const std::string& name : names) {
    FindEntry entry;
    if (!MakeEntry(listed, name, entry) || Hides(entry, attributeMask)) continue;
    state.matches_.push_back(std::move(entry));
  }
  ::closedir(dir);
  return FindNext(state);
}

struct FindState::HostListing {
  ListedDirectory listed;
  std::vector<std::string> names;
  size_t next = 0;
  ~HostListing() {
    if (listed.fd >= 0) ::close(listed.fd);
  }
};

int DosFs::FindNext(FindState& state) {
  if (state.host_) {
    FindState::HostListing& host = *state.host_;
    while (host.next < host.names.size()) {
      FindEntry entry;
      if (!MakeEntry(host.listed, host.names[host.next++], entry) || Hides(entry, state.attributeMask_)) continue;
      state.current_ = std::move(entry);
      return doserr::Ok;
    }
    state.host_.reset();
  }
  if (state.next_ >= state.matches_.size()) {
    state.matches_.clear();
    state.matches_.shrink_to_fit();
    state.next_ = 0;
    const int end = state.end_;
    state.end_ = 0;
    return end != 0 ? end : doserr::NoMoreFiles;
  }
  state.current_ = std::move(state.matches_[state.next_++]);
  return doserr::Ok;
}

// ---------------------------------------------------------------- DosDir

DosDir::~DosDir() { Close(); }

DosDir::DosDir(DosDir&& other) noexcept
    : fd_(other.fd_),
      open_(other.open_),
      device_(other.device_),
      inode_(other.inode_),
      volume_(std::move(other.volume_)),
      volumeMount_(other.volumeMount_),
      cluster_(other.cluster_),
      above_(std::move(other.above_)) {
  other.fd_ = -1;
  other.open_ = false;
}

DosDir& DosDir::operator=(DosDir&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    open_ = other.open_;
    device_ = other.device_;
    inode_ = other.inode_;
    volume_ = std::move(other.volume_);
    volumeMount_ = other.volumeMount_;
    cluster_ = other.cluster_;
    above_ = std::move(other.above_);
    other.fd_ = -1;
    other.open_ = false;
  }
  return *this;
}

void DosDir::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = false;
  volume_.reset();
  above_.clear();
}

DirectoryLock::DirectoryLock(const DosDir& dir) : fd_(dir.fd_) {
  // Waits for the holder; the lock is the only way runs sharing the
  // directory keep apart, so there is nothing better to do than wait.
  while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

int DosFs::OpenDirectory(std::string_view path, DosDir& dir) {
  dir = DosDir();
  FatVolume* volume = nullptr;
  std::string full;
  if (int rc = FatPath(path, volume, full); rc != kNotFat) return rc != 0 ? rc : FatOpenDirectory(*volume, full, dir);
  std::string host;
  if (int rc = HostPath(path, host); rc != 0) return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  if (host.empty()) {  // the root of a drive without files
    dir.open_ = true;
    return doserr::Ok;
  }
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorOfDirectoryOpen(errno);
  struct stat st {};
  ::fstat(fd, &st);
  dir.fd_ = fd;
  dir.open_ = true;
  dir.device_ = st.st_dev;
  dir.inode_ = st.st_ino;
  return doserr::Ok;
}

int DosFs::OpenSubdirectory(const DosDir& parent, const FindEntry& entry, DosDir& child) {
  child = DosDir();
  if (parent.volume_) return FatOpenSubdirectory(parent, entry, child);
  if (parent.fd_ < 0 || entry.link) return doserr::PathNotFound;
  const int fd = ::openat(parent.fd_, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrorOfDirectoryOpen(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode) {
    ::close(fd);  // not the directory that was listed
    return doserr::PathNotFound;
  }
  child.fd_ = fd;
  child.open_ = true;
  child.device_ = st.st_dev;
  child.inode_ = st.st_ino;
  return doserr::Ok;
}

int DosFs::ListDirectory(const DosDir& dir, uint8_t attributeMask, FindState& state) {
  state = FindState();
  if (!dir.open_) return doserr::InvalidHandle;
  if (dir.volume_) return FatListDirectory(dir, attributeMask, state);
  if (dir.fd_ < 0) return doserr::NoMoreFiles;
  std::vector<std::string> names;
  if (!ReadNames(dir.fd_, names)) return doserr::FromErrno(errno);
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  SortNames(names);
  const int fd = ::fcntl(dir.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return doserr::FromErrno(errno);
  auto host = std::make_shared<FindState::HostListing>();
  host->listed = LookAtDirectory(fd, static_cast<dev_t>(dir.device_));
  host->names = std::move(names);
  state.host_ = std::move(host);
  state.attributeMask_ = attributeMask;
  return FindNext(state);
}

int DosFs::StatAt(const DosDir& dir, std::string_view name, FindEntry& entry) {
  if (dir.volume_) return FatStatAt(dir, name, entry);
  if (dir.fd_ < 0) return doserr::FileNotFound;
  if (!MakeEntry(LookAtDirectory(dir.fd_, static_cast<dev_t>(dir.device_)), std::string(name), entry)) {
    struct stat st {};
    return ::fstatat(dir.fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? doserr::AccessDenied
                                                                                         : doserr::FileNotFound;
  }
  return doserr::Ok;
}

int DosFs::OpenAt(const DosDir& dir, const FindEntry& entry, DosFile& file) {
  if (dir.volume_) return FatOpenAt(dir, entry, file);
  if (dir.fd_ < 0) return doserr::FileNotFound;
  // Opened without waiting (a named pipe put in the file's place does not
  // hold the open up), never through a link the listing did not see, and
  // kept only when it is the very regular file that was listed: whatever
  // was swapped in since, file, pipe, device or link, is refused here,
  // before a byte is read. The descriptor stays non-blocking; a regular file
  // never waits, and a read that is told to is given a blocking descriptor.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (entry.link ? 0 : O_NOFOLLOW);
  const int fd = ::openat(dir.fd_, entry.name.c_str(), flags);
  if (fd < 0) return doserr::FromErrno(errno == ELOOP ? EACCES : errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != entry.device || st.st_ino != entry.inode) {
    ::close(fd);
    return doserr::AccessDenied;
  }
  file = DosFile(fd, static_cast<uint32_t>(ClampSize(st.st_size)), PackDosDate(st.st_mtim.tv_sec));
  return doserr::Ok;
}

int DosFs::DeleteAt(const DosDir& dir, const FindEntry& entry) {
  if (dir.volume_) return FatDeleteAt(dir, entry);
  if (dir.fd_ < 0) return doserr::FileNotFound;
  struct stat st {};
  if (::fstatat(dir.fd_, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return doserr::FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return doserr::AccessDenied;
  if (entry.link ? st.st_ino != entry.linkInode || !S_ISLNK(st.st_mode)
                 : st.st_ino != entry.inode || st.st_dev != entry.device)
    return doserr::AccessDenied;
  return ::unlinkat(dir.fd_, entry.name.c_str(), 0) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

int DosFs::SpellingAt(const DosDir& dir, std::string_view name, std::string& spelled) {
  if (dir.volume_) {
    FindEntry entry;
    if (int rc = FatStatAt(dir, name, entry); rc != 0) return rc;
    spelled = entry.name;
    return doserr::Ok;
  }
  if (dir.fd_ < 0) return doserr::FileNotFound;
  return FindHostNameAt(dir.fd_, name, spelled);
}

int DosFs::OpenOrCreateAt(const DosDir& dir, std::string_view name, DosFile& file, bool& created) {
  if (dir.volume_) return FatOpenOrCreateAt(dir, name, file, created);
  if (dir.fd_ < 0) return doserr::AccessDenied;  // a drive without files takes none
  const std::string n(name);
  created = false;
  struct stat st {};
  // Looked at before it is opened: a FIFO or a device is never opened at all.
  if (::fstatat(dir.fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return doserr::AccessDenied;
  int fd = ::openat(dir.fd_, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::openat(dir.fd_, n.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return doserr::FromErrno(errno == ELOOP ? EACCES : errno);
  } else {
    return doserr::FromErrno(errno);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return doserr::AccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = DosFile(fd);
  return doserr::Ok;
}

int DosFs::CreateTemporaryAt(const DosDir& dir, DosFile& file, std::string& name) {
  if (dir.volume_) return FatCreateTemporary(*dir.volume_, dir.cluster_, file, name);
  if (dir.fd_ < 0) return doserr::AccessDenied;
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                          static_cast<uint64_t>(std::time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = "QMX-";
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      candidate += kChars[(state >> 33) % (sizeof kChars - 1)];
    }
    const int fd =
        ::openat(dir.fd_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      file = DosFile(fd);
      name = candidate;
      return doserr::Ok;
    }
    if (errno != EEXIST) return doserr::FromErrno(errno);
  }
  return doserr::FileExists;
}

int DosFs::RenameAt(const DosDir& dir, std::string_view from, std::string_view to) {
  if (dir.volume_) return FatRenameAt(dir, from, to);
  if (dir.fd_ < 0) return doserr::AccessDenied;
  if (::renameat(dir.fd_, std::string(from).c_str(), dir.fd_, std::string(to).c_str()) != 0)
    return doserr::FromErrno(errno);
  ::fsync(dir.fd_);  // the new name reaches the medium, not only the data
  return doserr::Ok;
}

int DosFs::RemoveAt(const DosDir& dir, std::string_view name) {
  if (dir.volume_) return FatRemoveAt(dir, name);
  if (dir.fd_ < 0) return doserr::FileNotFound;
  return ::unlinkat(dir.fd_, std::string(name).c_str(), 0) == 0 ? doserr::Ok : doserr::FromErrno(errno);
}

}  // namespace qmx::pc
