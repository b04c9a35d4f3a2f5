// The qmx-undo command: lists the records of an undo journal and puts the
// journalled sectors back into their image.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::pc {

// What a qmx-undo command line asks for, read without touching any file.
struct UndoCommand {
  enum class Action {
    Usage,          // not a command: the usage text on the error output
    Help,           // -h or --help
    UnknownOption,  // an option it does not know (`unknownOption`)
    List,           // list JOURNAL
    Restore,        // restore JOURNAL N|all [--image IMAGE] [--force]
  };
  Action action = Action::Usage;
  std::string journal;
  std::string which;  // the record to restore: a number or "all", as given
  std::string image;  // --image, "" when not given
  bool force = false;
  std::string unknownOption;
};

// `args` without the program name. The first -h/--help or unknown option
// decides, whatever follows it.
UndoCommand ParseUndoCommand(const std::vector<std::string>& args);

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
