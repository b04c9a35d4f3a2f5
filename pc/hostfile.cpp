#include "pc/hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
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
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a file";
  }
}

int OpenHostFile(const std::string& path, int flags, HostFileKind kind, std::string& error) {
  // O_NONBLOCK: opening a named pipe does not wait for its other end; the
  // type is known before anything is read.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    error = path + ": " + (e == ENXIO ? "not a regular file (a named pipe or device without its other end)"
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
  const bool fits = S_ISREG(st.st_mode) || (kind == HostFileKind::RegularOrBlockDevice && S_ISBLK(st.st_mode));
  if (!fits) {
    error = path + ": " + HostFileKindText(st.st_mode) + ", not a regular file" +
            (kind == HostFileKind::RegularOrBlockDevice ? " or a block device" : "");
    ::close(fd);
    errno = 0;
    return -1;
  }
  const int now = ::fcntl(fd, F_GETFL);
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

bool ReadSmallHostFile(const std::string& path, size_t limit, std::string& bytes, std::string& error) {
  const int fd = OpenHostFile(path, O_RDONLY, HostFileKind::Regular, error);
  if (fd < 0) return false;
  struct stat st {};
  const bool large = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit;
  bytes.clear();
  char chunk[65536];
  // The size is checked before and while reading: the file may grow.
  while (!large && bytes.size() <= limit) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (large || bytes.size() > limit) {
    error = path + ": larger than " + std::to_string(limit) + " bytes; not read";
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace qmx::pc
