// neramond --list: what the screens show of a disk (its geometry, partition
// table and boot records) and, on request, what the searches find, printed
// as plain text or JSON for a script. No terminal is touched and nothing is
// written: every image is opened read-only and no journal is kept.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pc/machineconfig.h"
#include "repair/search.h"

namespace qmx::repair {

// What the list is asked to show beside the disk: the format and the
// searches, in the order given.
struct ListOptions {
  bool json = false;
  std::vector<SearchKind> searches;
};

// The list's options from what the machine options left (the program name
// first): --list, --format text|json and --search mbr|br|xpbr, each value
// as "--name=VALUE" or "--name VALUE". False with a message for anything else.
[[nodiscard]] bool ParseListOptions(const std::vector<std::string>& args, ListOptions& options,
                                    std::string& error);

// True when the arguments ask for the list (--list).
bool ListRequested(const std::vector<std::string>& args);

// The list of the hard disk (or, without one, of the diskette in A: or B:)
// of `config`; `args` holds what the machine options left. The exit code: 0,
// or 255 with one line on `err` (an unknown option, no disk, an image that
// cannot be read, a search cut short by a read that failed).
[[nodiscard]] int RunList(pc::MachineConfig config, const std::vector<std::string>& args,
                          std::FILE* out, std::FILE* err);

}  // namespace qmx::repair
