// qmx-undo: puts back sectors that the QMX tools overwrote, from the undo
// journal they keep beside each disk image.
#include <cstdio>
#include <string>
#include <vector>

#include "pc/frontdoor.h"
#include "pc/undo.h"

namespace {

// The program holds no records of its own: everything it restores comes from
// the journal it is given.
std::string VersionText() {
  return qmx::pc::VersionLine("qmx-undo") +
         "Built-in records: none (the records are read from the journal)\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // --help belongs with the other options: a wrong option before it is reported.
  if (const int code = qmx::pc::AnswerFrontDoor(args, {nullptr, VersionText}, stdout); code >= 0)
    return code;
  const std::vector<std::string> options(args.size() > 1 ? args.begin() + 1 : args.end(),
                                         args.end());
  return qmx::pc::RunUndoCommand(options, stdout, stderr);
}
