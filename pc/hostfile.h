// Opening the files the machine is made of (images, the memory image,
// machine files, undo journals) safely on a host where any path may be a
// named pipe, a device or a link someone planted.
#pragma once

#include <cstddef>
#include <string>

namespace qmx::pc {

// What may stand behind a path.
enum class HostFileKind {
  Regular,                // a regular file only
  RegularOrBlockDevice,   // disk and memory images may be devices
};

// Opens `path` with `flags` (O_RDONLY, O_RDWR, ...) without waiting on a named
// pipe or a device, and keeps it only when it is of `kind`; the descriptor
// then blocks as usual. -1 with "PATH: reason" in `error` otherwise (errno is
// left as open(2) set it when the open itself failed, 0 for a wrong kind).
[[nodiscard]] int OpenHostFile(const std::string& path, int flags, HostFileKind kind, std::string& error);

// The whole of a small regular file: false with "PATH: reason" when it cannot
// be read, is not a regular file, or holds more than `limit` bytes.
[[nodiscard]] bool ReadSmallHostFile(const std::string& path, size_t limit, std::string& bytes, std::string& error);

// The working directory as an absolute path. False with a message when the
// host cannot tell it (it was removed, a parent cannot be read) or its path
// is longer than the host takes in a file call (PATH_MAX): a program must
// then stop rather than guess, least of all the root.
[[nodiscard]] bool HostWorkingDirectory(std::string& directory, std::string& error);

// "a named pipe", "a directory", ...: what a file's mode makes it, for messages.
std::string HostFileKindText(unsigned mode);

}  // namespace qmx::pc
