// The qmx-undo command: lists the records of an undo journal and puts the
// journalled sectors back into their image.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::pc {

// `args` without the program name. Gives the exit code: 0 done, 1 some
// record was damaged or some sector was not restored, 2 wrong usage or a file
// that cannot be used.
int RunUndoCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// "restore" on open files: puts back record `which` ("all": every record,
// newest first) of the journal open at `journalFd` into the image open for
// reading and writing at `imageFd`. The journal is read a record at a time.
// The names are for messages. Gives the exit code as above.
int RestoreJournal(int journalFd, int imageFd, std::string_view which, bool force,
                   const std::string& journalName, const std::string& imageName, std::FILE* out,
                   std::FILE* err);

}  // namespace qmx::pc
