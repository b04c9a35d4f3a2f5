// What one walk of a directory tree keeps so that a damaged FAT volume
// cannot make it endless. Cycles are refused when a directory is opened
// (pc/fatdrive.cpp); this guards against the rest: a directory reached by
// many paths (entries of different directories naming the same first
// cluster) is walked once, and a walk that lists more entries than the
// volume could hold stops.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "pc/dosfs.h"

namespace qmx::pc {

class WalkGuard {
 public:
  // `budget`: the entries the walk may list before it stops (0: no bound).
  explicit WalkGuard(uint64_t budget = 0) : left_(budget), bounded_(budget != 0) {}

  // The budget of a walk from `root`: four times the entries its volume's
  // clusters and root directory could hold. A sound volume lists each of
  // its directory clusters once, so it never comes near; the room above
  // that is for the walk's start below the root and for safety's sake.
  static uint64_t BudgetFor(const DosDir& root) { return 4 * root.EntryCapacity(); }

  enum class Seen {
    First,      // walk it
    Again,      // walked already at another path: say so, once
    AgainSaid,  // walked and said already: pass over in silence
  };
  // A subdirectory met at `path`. Directories without a first cluster (the
  // host's) are always First. On Again, `firstPath` is where it was walked.
  Seen Directory(const FindEntry& entry, const std::string& path, std::string& firstPath);

  // Counts one listed entry: false once the budget is spent.
  bool Spend();
  // Whether an entry was refused for the budget.
  bool Spent() const { return spent_; }

 private:
  struct Walked {
    std::string path;
    bool said = false;
  };
  std::map<std::pair<uint64_t, uint32_t>, Walked> walked_;
  uint64_t left_;
  bool bounded_;
  bool spent_ = false;
};

}  // namespace qmx::pc
