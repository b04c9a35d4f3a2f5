/*
 * Keeps the walk's two guards. Directory keys each subdirectory by device and first cluster and
 * reports a repeat only once, and Spend counts the budget down and latches Spent when it refuses
 * an entry.
 */
#include "pc/walkguard.h"

namespace qmx::pc {

WalkGuard::Seen WalkGuard::Directory(const FindEntry& entry, const std::string& path,
                                     std::string& firstPath) {
  if (entry.firstCluster == 0) return Seen::First;
  const auto [it, added] = walked_.try_emplace({entry.device, entry.firstCluster}, Walked{path});
  if (added) return Seen::First;
  firstPath = it->second.path;
  if (it->second.said) return Seen::AgainSaid;
  it->second.said = true;
  return Seen::Again;
}

bool WalkGuard::Spend() {
  if (!bounded_) return true;
  if (left_ == 0) {
    spent_ = true;
    return false;
  }
  --left_;
  return true;
}

}  // namespace qmx::pc
