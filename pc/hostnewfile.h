// Small files the user names by host path (a sector saved to /tmp/mbr.bin):
// made without ever writing through a link planted where the file goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qmx::pc {

// What stands at a host path, a final link not followed.
enum class HostEntryKind { Missing, Regular, Link, Directory, Other };
HostEntryKind LookAtHostPath(const std::string& path);

// Makes `path`, which must not exist yet, holding `bytes`: opened with
// O_CREAT | O_EXCL | O_NOFOLLOW, so a link or any other file put there is
// refused (EEXIST), never written through. 0, or the errno of the step that
// failed; a file that could not be written whole is removed again.
[[nodiscard]] int WriteNewHostFile(const std::string& path, std::span<const uint8_t> bytes);

// Replaces the regular file `path` with one holding `bytes`: a new file is
// made beside it as WriteNewHostFile makes one and renamed over it when
// complete, so the name holds the old file or the whole new one. ELOOP when
// a link stands at `path`, EISDIR for a directory, EINVAL for anything else
// that is no regular file: nothing is written then.
[[nodiscard]] int ReplaceHostFile(const std::string& path, std::span<const uint8_t> bytes);

// Up to `count` bytes from the start of the regular file `path` (a link is
// followed, as any program reading a file by name does). 0, or an errno
// (EINVAL for something that is no regular file).
[[nodiscard]] int ReadHostFileStart(const std::string& path, size_t count,
                                    std::vector<uint8_t>& bytes);

}  // namespace qmx::pc
