// The qmx-undo command: lists the records of an undo journal and puts the
// journalled sectors back into their image.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qmx::pc {

// `args` without the program name. Gives the exit code: 0 done, 1 some
// record was damaged or some sector was not restored, 2 wrong usage or a file
// that cannot be used.
int RunUndoCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace qmx::pc
