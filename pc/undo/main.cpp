// qmx-undo: puts back sectors that the QMX tools overwrote, from the undo
// journal they keep beside each disk image.
#include <cstdio>
#include <string>
#include <vector>

#include "pc/undo.h"
#include "pc/version.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--version") {
      // The program holds no records of its own: everything it restores comes
      // from the journal it is given.
      std::printf("qmx-undo " QMX_VERSION " (built " QMX_BUILD_DATE ")\n"
                  "Built-in records: none (the records are read from the journal)\n");
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return qmx::pc::RunUndoCommand(args, stdout, stderr);
}
