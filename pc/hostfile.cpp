/*
 * Opens and reads host files so that a pipe, device or other entry of the wrong kind is refused
 * rather than waited on. OpenHostFile opens without blocking and judges the kind by fstat on the
 * descriptor it got, so the file that was checked is the one that is read; only then does it make
 * reads block. ReadSmallHostFile builds on it and on the bounded loop of ReadHostDescriptor. The
 * remaining helpers each answer one question about a path through getcwd, stat or realpath.
 */
#include "pc/hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qmx::pc {

bool HostWorkingDirectory(std::string& directory, std::string& error) {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) {
    error = std::string("cannot tell the working directory: ") + std::strerror(errno);
    return false;
  }
  directory = cwd;
  std::free(cwd);
  // An empty or non-absolute result is refused with the same message, so a relative directory is
  // never returned as the working one.
  if (directory.size() >= PATH_MAX || directory.empty() || directory[0] != '/') {
    error = "the working directory's path is " + std::to_string(directory.size()) +
            " characters long, more than the host's limit of " + std::to_string(PATH_MAX - 1) +
            " for a path; run from a directory with a shorter path";
    return false;
  }
  return true;
}

std::string HostFileKindText(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a named pipe";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "not a file";
  }
}

int OpenHostFile(const std::string& path, int flags, HostFileKind kind, std::string& error) {
  // O_NONBLOCK: opening a named pipe does not wait for its other end; the
  // type is known before anything is read.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // errno is kept across building the message, so the caller still sees the error the open gave.
    const int e = errno;
    error = path + ": " +
            (e == ENXIO ? "not a regular file (a named pipe or device without its other end)"
                        : std::strerror(e));
    errno = e;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    error = path + ": " + std::strerror(e);
    ::close(fd);
    errno = e;
    return -1;
  }
  const bool fits =
      S_ISREG(st.st_mode) || (kind == HostFileKind::RegularOrBlockDevice && S_ISBLK(st.st_mode));
  if (!fits) {
    error = path + ": " + HostFileKindText(st.st_mode) + ", not a regular file" +
            (kind == HostFileKind::RegularOrBlockDevice ? " or a block device" : "");
    ::close(fd);
    // errno 0 tells a wrong kind apart from a failed open or fstat.
    errno = 0;
    return -1;
  }
  const int now = ::fcntl(fd, F_GETFL);
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

int ReadHostDescriptor(int fd, size_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint8_t chunk[65536];
  while (bytes.size() < limit) {
    // Each read asks for at most 64 KiB and never more than the bytes still allowed, so `bytes`
    // never exceeds `limit`; a read cut short by a signal is retried.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return 0;
}

bool ReadSmallHostFile(const std::string& path, size_t limit, std::string& bytes,
                       std::string& error) {
  const int fd = OpenHostFile(path, O_RDONLY, HostFileKind::Regular, error);
  if (fd < 0) return false;
  bytes.clear();
  struct stat st {};
  // The size is checked before and while reading (one byte past the limit
  // is asked for): the file may grow.
  const bool large = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit;
  std::vector<uint8_t> read;
  // Asking for limit + 1 shows growth. With limit 100, a file that grows to 150 while it is read
  // yields 101 bytes and is refused, while exactly 100 bytes pass. At SIZE_MAX no extra byte can
  // be asked for.
  const int rc = large ? 0 : ReadHostDescriptor(fd, limit == SIZE_MAX ? limit : limit + 1, read);
  ::close(fd);
  if (rc != 0) {
    error = path + ": " + std::strerror(rc);
    return false;
  }
  if (large || read.size() > limit) {
    error = path + ": larger than " + std::to_string(limit) + " bytes; not read";
    return false;
  }
  bytes.assign(read.begin(), read.end());
  return true;
}

bool HostPathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string HostRealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string resolved = real;
  std::free(real);
  return resolved;
}

bool GetHostFileOwnership(const std::string& path, HostFileOwnership& ownership) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The owner is compared with the effective user, not the real one.
  ownership.ownedByUser = st.st_uid == ::geteuid();
  ownership.othersMayWrite = (st.st_mode & S_IWOTH) != 0;
  return true;
}

}  // namespace qmx::pc
