/*
 * Writes user-named host files without following a link at the final name. WriteNewHostFile
 * creates the file exclusively, writes and syncs it, and removes it if it is left partial.
 * ReplaceHostFile writes a fresh temporary beside the target through WriteNewHostFile and then
 * renames it over the target. Before anything is written, LookAtHostPath inspects the name with
 * lstat, so links, directories and other entries are refused. ReadHostFileStart reads the start of
 * a regular file through OpenHostFile.
 */
#include "pc/hostnewfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "pc/hostfile.h"

namespace qmx::pc {
namespace {

// Writes all of `bytes` to `fd` and syncs it: 0 or an errno.
int WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write returning 0 makes no progress; it is reported as ENOSPC instead of looping.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

HostEntryKind LookAtHostPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return HostEntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return HostEntryKind::Link;
  if (S_ISREG(st.st_mode)) return HostEntryKind::Regular;
  if (S_ISDIR(st.st_mode)) return HostEntryKind::Directory;
  return HostEntryKind::Other;
}

int WriteNewHostFile(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int rc = WriteAll(fd, bytes);
  if (::close(fd) != 0 && rc == 0) rc = errno;
  // The file is ours (O_EXCL made it): a part of it is worth nothing.
  if (rc != 0) ::unlink(path.c_str());
  return rc;
}

int ReplaceHostFile(const std::string& path, std::span<const uint8_t> bytes) {
  switch (LookAtHostPath(path)) {
    case HostEntryKind::Link:
      return ELOOP;
    case HostEntryKind::Directory:
      return EISDIR;
    case HostEntryKind::Other:
      return EINVAL;
    case HostEntryKind::Missing:
    case HostEntryKind::Regular:
      break;
  }
  // For "/tmp/mbr.bin" the directory is "/tmp/". A name without '/' gives npos + 1, that is 0, and
  // so an empty directory: the temporary then goes in the working directory.
  const std::string directory = path.substr(0, path.rfind('/') + 1);
  std::random_device random;
  std::string temporary;
  int rc = EEXIST;
  // Only EEXIST, a name already taken, draws another random name, up to 100 tries.
  for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".qmx%08x.tmp", static_cast<unsigned>(random()));
    temporary = directory + name;
    rc = WriteNewHostFile(temporary, bytes);
  }
  if (rc != 0) return rc;
  // rename() replaces whatever holds the name by now, a link included, and
  // never writes through it.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    rc = errno;
    ::unlink(temporary.c_str());
  }
  return rc;
}

int ReadHostFileStart(const std::string& path, size_t count, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::string error;
  errno = 0;
  const int fd = OpenHostFile(path, O_RDONLY, HostFileKind::Regular, error);
  // OpenHostFile leaves errno 0 for a wrong kind, which becomes EINVAL here.
  if (fd < 0) return errno != 0 ? errno : EINVAL;
  const int rc = ReadHostDescriptor(fd, count, bytes);
  ::close(fd);
  return rc;
}

}  // namespace qmx::pc
