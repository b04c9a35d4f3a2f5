// The command lines of neramond (its own switches, --list and the list's
// options) and of qmx-undo, with any arguments. Parsing opens nothing and
// throws nothing; a rejected line says why; and what a parser accepted,
// written back as the plainest command line that asks for it, parses to the
// same thing again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/undo.h"
#include "repair/list.h"
#include "repair/repair.h"

namespace {

using namespace qmx;

// Stops the run, saying which property failed.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property failed at line %d of %s\n", line, __FILE__);
  std::abort();
}

size_t OpenFiles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

void CheckRepairSwitches(const std::vector<std::string>& args) {
  const repair::CommandLine line = repair::ParseCommandLine(args);
  std::vector<std::string> plain = {"NERAMOND"};
  if (line.forceMonochrome) plain.emplace_back("-LCD");
  if (line.compatibilityMode) plain.emplace_back("/x");
  if (line.usage) plain.emplace_back("-?");
  const repair::CommandLine again = repair::ParseCommandLine(plain);
  Require(again.forceMonochrome == line.forceMonochrome &&
          again.compatibilityMode == line.compatibilityMode && again.usage == line.usage);
}

void CheckListOptions(const std::vector<std::string>& args) {
  repair::ListOptions options;
  std::string error;
  if (!repair::ParseListOptions(args, options, error)) {
    Require(!error.empty());
    return;
  }
  Require(error.empty());
  std::vector<std::string> plain = {"NERAMOND", "--list"};
  if (options.json) plain.emplace_back("--format=json");
  for (const repair::SearchKind kind : options.searches) {
    plain.emplace_back("--search");
    plain.emplace_back(kind == repair::SearchKind::Mbr  ? "mbr"
                       : kind == repair::SearchKind::Br ? "br"
                                                        : "xpbr");
  }
  repair::ListOptions again;
  Require(repair::ParseListOptions(plain, again, error));
  Require(again.json == options.json && again.searches == options.searches);
  Require(repair::ListRequested(plain));
}

void CheckUndo(const std::vector<std::string>& args) {
  using Action = pc::UndoCommand::Action;
  const pc::UndoCommand command = pc::ParseUndoCommand(args);
  Require((command.action == Action::UnknownOption) == !command.unknownOption.empty());
  if (command.action != Action::List && command.action != Action::Restore) return;
  std::vector<std::string> plain;
  if (command.action == Action::List) {
    Require(command.image.empty() && !command.force);
    plain = {"list", command.journal};
  } else {
    plain = {"restore", command.journal, command.which};
    if (command.force) plain.emplace_back("--force");
    if (!command.image.empty()) plain.insert(plain.end(), {"--image", command.image});
  }
  const pc::UndoCommand again = pc::ParseUndoCommand(plain);
  Require(again.action == command.action && again.journal == command.journal &&
          again.which == command.which && again.image == command.image &&
          again.force == command.force);
}

}  // namespace

// Input: the arguments, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"NERAMOND"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 16; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);

  const size_t before = OpenFiles();
  try {
    CheckRepairSwitches(args);
    CheckListOptions(args);
    // qmx-undo gets the arguments without the program name.
    CheckUndo(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (...) {
    std::abort();
  }
  Require(OpenFiles() == before);
  return 0;
}
