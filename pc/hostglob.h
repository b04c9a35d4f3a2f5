// Shell patterns a user gives to leave host paths out of a scan
// (--exclude '*.txt', --exclude-dir old): a pattern matches a path whole or
// its last name alone, as users of other scanners expect.
#pragma once

#include <string_view>

namespace qmx::pc {

// True when the shell pattern (*, ?, [...]) matches `path` whole, or the
// last name of `path` ("/a/b/OLD" is matched by "OLD" and by "*/OLD").
bool HostGlobMatches(std::string_view pattern, std::string_view path);

// True when the pattern matches `path` or one of the directories above it
// from `from` on ("/c/z.zip/old/x.com" from 10: "/c/z.zip/old" is tried).
bool HostGlobMatchesAbove(std::string_view pattern, std::string_view path, size_t from);

}  // namespace qmx::pc
