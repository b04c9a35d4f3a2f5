// Opening the files the machine is made of (images, the memory image,
// machine files, undo journals) safely on a host where any path may be a
// named pipe, a device or a link someone planted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmx::pc {

// What may stand behind a path.
enum class HostFileKind {
  Regular,               // a regular file only
  RegularOrBlockDevice,  // disk and memory images may be devices
};

// Opens `path` with `flags` (O_RDONLY, O_RDWR, ...) without waiting on a named
// pipe or a device, and keeps it only when it is of `kind`; the descriptor
// then blocks as usual. -1 with "PATH: reason" in `error` otherwise (errno is
// left as open(2) set it when the open itself failed, 0 for a wrong kind).
[[nodiscard]] int OpenHostFile(const std::string& path, int flags, HostFileKind kind,
                               std::string& error);

// Reads from an open descriptor until its end or until `limit` bytes are in
// `bytes`: 0, or the errno of a read that failed (`bytes` then holds what came
// before it).
[[nodiscard]] int ReadHostDescriptor(int fd, size_t limit, std::vector<uint8_t>& bytes);

// The whole of a small regular file: false with "PATH: reason" when it cannot
// be read, is not a regular file, or holds more than `limit` bytes.
[[nodiscard]] bool ReadSmallHostFile(const std::string& path, size_t limit, std::string& bytes,
                                     std::string& error);

// The working directory as an absolute path. False with a message when the
// host cannot tell it (it was removed, a parent cannot be read) or its path
// is longer than the host takes in a file call (PATH_MAX): a program must
// then stop rather than guess, least of all the root.
[[nodiscard]] bool HostWorkingDirectory(std::string& directory, std::string& error);

// True when the host path names something (a final link is followed).
bool HostPathExists(const std::string& path);
// The path with every link, "." and ".." resolved; empty when the host cannot
// resolve it (something on the way is missing or cannot be searched).
std::string HostRealPath(const std::string& path);

// Who may change a host file besides the user running the program.
struct HostFileOwnership {
  bool ownedByUser = false;     // the file's owner is the effective user
  bool othersMayWrite = false;  // its mode lets every user write it
};
// False when the file cannot be looked at (a final link is followed).
[[nodiscard]] bool GetHostFileOwnership(const std::string& path, HostFileOwnership& ownership);

// "a named pipe", "a directory", ...: what a file's mode makes it, for messages.
std::string HostFileKindText(unsigned mode);

}  // namespace qmx::pc
