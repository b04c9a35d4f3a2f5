// Host path helpers used by the DOS file services and the machine set-up.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include <cstdint>
#include <vector>

namespace qmx::pc {

// Absolute, lexically normalised host path: relative paths are taken from the
// working directory, "." and ".." applied, repeated '/' folded, no trailing '/'
// except for the root itself. Symbolic links are not resolved.
std::string NormalizeHostPath(std::string_view path);
std::string JoinHostPath(std::string_view dir, std::string_view name);
std::string HostBaseName(std::string_view path);
// True when path lies in or at root; rest is the part below root ("" at root).
[[nodiscard]] bool HostPathWithin(std::string_view root, std::string_view path, std::string& rest);

// Looks up name in host directory dir without regard to ASCII case. Gives 0
// with the host's spelling (an exact spelling wins), doserr::FileNotFound, or
// doserr::AmbiguousName when several spellings exist and none is exact.
[[nodiscard]] int FindHostName(const std::string& dir, std::string_view name, std::string& spelled);
// The same lookup in an open directory: nothing outside it is looked at.
[[nodiscard]] int FindHostNameAt(int dirFd, std::string_view name, std::string& spelled);

// Reads up to `limit` bytes of a regular host file into `text`, read into
// it directly (a signature list of megabytes is not copied from bytes into
// text). False with "PATH: reason" in `error` when it cannot be read or is
// no regular file (a named pipe is refused at once, never waited on).
[[nodiscard]] bool ReadHostFileText(const std::string& path, std::string& text, std::string& error,
                                    size_t limit = SIZE_MAX);

// File system type of the mount whose device is dev, from the kernel's mount
// table; false when it cannot be told.
[[nodiscard]] bool MountTypeOfDevice(dev_t dev, std::string& type);

}  // namespace qmx::pc
