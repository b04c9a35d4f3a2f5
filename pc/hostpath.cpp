#include "pc/hostpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "pc/doserror.h"
#include "pc/hostfile.h"

namespace qmx::pc {
namespace {

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace

std::string NormalizeHostPath(std::string_view path) {
  std::string input(path);
  if (input.empty() || input[0] != '/') {
    std::string base, error;
    // Never the root in place of a working directory the host cannot tell:
    // the path stays relative and names nothing mounted.
    if (!HostWorkingDirectory(base, error)) return input;
    input = base + "/" + input;
  }
  std::vector<std::string> parts;
  for (size_t at = 0, end = 0; at < input.size(); at = end + 1) {
    end = std::min(input.find('/', at), input.size());
    const std::string part = input.substr(at, end - at);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& p : parts)
    out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string JoinHostPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string HostBaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool HostPathWithin(std::string_view root, std::string_view path, std::string& rest) {
  if (root == "/") {
    rest = std::string(path.substr(path.empty() ? 0 : 1));
    return !path.empty() && path[0] == '/';
  }
  if (path.substr(0, root.size()) != root) return false;
  if (path.size() == root.size()) {
    rest.clear();
    return true;
  }
  if (path[root.size()] != '/') return false;
  rest = std::string(path.substr(root.size() + 1));
  return true;
}

int FindHostName(const std::string& dir, std::string_view name, std::string& spelled) {
  struct stat st {};
  const std::string exact = JoinHostPath(dir, name);
  if (::lstat(exact.c_str(), &st) == 0) {
    spelled = std::string(name);
    return doserr::Ok;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return doserr::FileNotFound;
  int found = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (!SameIgnoringCase(e->d_name, name)) continue;
    if (++found == 1) spelled = e->d_name;
  }
  ::closedir(d);
  if (found == 0) return doserr::FileNotFound;
  return found == 1 ? doserr::Ok : doserr::AmbiguousName;
}

int FindHostNameAt(int dirFd, std::string_view name, std::string& spelled) {
  struct stat st {};
  const std::string exact(name);
  if (::fstatat(dirFd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    spelled = exact;
    return doserr::Ok;
  }
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return doserr::FileNotFound;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return doserr::FileNotFound;
  }
  int found = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (!SameIgnoringCase(e->d_name, name)) continue;
    if (++found == 1) spelled = e->d_name;
  }
  ::closedir(d);
  if (found == 0) return doserr::FileNotFound;
  return found == 1 ? doserr::Ok : doserr::AmbiguousName;
}

namespace {

// Opens a regular host file for reading, its status in `st`; -1 with
// "PATH: reason" in `error` otherwise. O_NONBLOCK: a named pipe would
// otherwise wait forever for a writer; only a regular file is read.
int OpenRegularFile(const std::string& path, struct stat& st, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool ReadHostFileText(const std::string& path, std::string& text, std::string& error,
                      size_t limit) {
  struct stat st {};
  const int fd = OpenRegularFile(path, st, error);
  if (fd < 0) return false;
  // Read straight into the string, sized from the file (one byte more, so
  // that the end is seen at once) and grown should the file grow.
  text.resize(limit == 0 ? 0 : std::min(static_cast<size_t>(st.st_size), limit - 1) + 1);
  size_t size = 0;
  int rc = 0;
  while (size < limit) {
    if (size == text.size()) text.resize(std::min(limit, std::max<size_t>(size * 2, 65536)));
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = errno;
      break;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  if (rc != 0) {
    error = path + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

bool MountTypeOfDevice(dev_t dev, std::string& type) {
  // The table is read once: mounts that appear during a scan are judged by magic number.
  static std::once_flag once;
  static std::map<std::pair<unsigned, unsigned>, std::string>* table = nullptr;
  std::call_once(once, [] {
    table = new std::map<std::pair<unsigned, unsigned>, std::string>();
    // Read with stdio rather than C++ streams: the streams would bring the
    // whole locale machinery into the program for this one table.
    std::FILE* in = std::fopen("/proc/self/mountinfo", "re");
    if (!in) return;
    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, in) > 0) {
      // id parent major:minor root mountpoint options [optional...] - fstype source superopts
      std::vector<std::string_view> fields;
      const std::string_view text(line);
      for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
        end = std::min(text.find_first_of(" \t\n", at), text.size());
        if (end > at) fields.push_back(text.substr(at, end - at));
      }
      size_t dash = 3;
      while (dash < fields.size() && fields[dash] != "-")
        ++dash;
      if (fields.size() < 3 || dash + 1 >= fields.size()) continue;
      const std::string majmin(fields[2]);
      unsigned major = 0, minor = 0;
      if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) == 2)
        (*table)[{major, minor}] = std::string(fields[dash + 1]);
    }
    std::free(line);
    std::fclose(in);
  });
  const auto it = table->find({major(dev), minor(dev)});
  if (it == table->end()) return false;
  type = it->second;
  return true;
}

}  // namespace qmx::pc
