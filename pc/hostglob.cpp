/*
 * Matches shell patterns against host paths with fnmatch and no flags, so * and ? also cross '/'.
 */
#include "pc/hostglob.h"

#include <fnmatch.h>

#include <string>

namespace qmx::pc {

bool HostGlobMatches(std::string_view pattern, std::string_view path) {
  const std::string p(pattern), whole(path);
  if (::fnmatch(p.c_str(), whole.c_str(), 0) == 0) return true;
  const size_t slash = whole.find_last_of('/');
  // For "/a/b/OLD" the whole path fails "OLD", but the name after the last slash matches it.
  return slash != std::string::npos && ::fnmatch(p.c_str(), whole.c_str() + slash + 1, 0) == 0;
}

bool HostGlobMatchesAbove(std::string_view pattern, std::string_view path, size_t from) {
  for (size_t slash = path.find('/', from); slash != std::string_view::npos;
       slash = path.find('/', slash + 1))
    if (slash > 0 && HostGlobMatches(pattern, path.substr(0, slash))) return true;
  return false;
}

}  // namespace qmx::pc
