// qmx-undo: puts back sectors that the QMX tools overwrote, from the undo
// journal they keep beside each disk image.
#include <cstdio>
#include <string>
#include <vector>

#include "pc/undo.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return qmx::pc::RunUndoCommand(args, stdout, stderr);
}
