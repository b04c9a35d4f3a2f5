// The directories the walk still has to enter, and the limits of what it
// lists and how deep it goes. The walk pushes and pops them; the look-ahead
// of --jobs reads which one comes next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/dosfs.h"

namespace qmx::scan {

// Read-only, hidden, system, directory, archive and device entries (said as
// not read); no label.
constexpr uint8_t kWalkMask = 0x77;

// Beyond this many levels below the start a directory is not entered (and
// the user is told): it bounds what a hostile tree can cost.
constexpr int kMaxDepth = 1024;

// A directory still to walk: found in `parent` (held open until its last
// pending subdirectory is entered) as `entry`.
struct PendingDirectory {
  std::shared_ptr<pc::DosDir> parent;
  pc::FindEntry entry;
  std::string path;   // the DOS path, for the ignore lists
  std::string shown;  // the DOS path as it is shown and logged
  std::string host;   // where it is on the host
  int depth = 0;
};

// Directories still to walk, last in first out. Host paths have no 66-character
// limit, so entries are kept whole.
class DirectoryStack {
 public:
  void PushDirectory(PendingDirectory directory) { stack_.push_back(std::move(directory)); }
  // False when none is left.
  [[nodiscard]] bool PopDirectory(PendingDirectory& out) {
    if (stack_.empty()) return false;
    out = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }
  void ClearDirectoryStack() { stack_.clear(); }
  // The directory PopDirectory gives next, or nullptr.
  const PendingDirectory* Top() const { return stack_.empty() ? nullptr : &stack_.back(); }

 private:
  std::vector<PendingDirectory> stack_;
};

}  // namespace qmx::scan
