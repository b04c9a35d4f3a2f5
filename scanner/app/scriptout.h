// Output for scripts and log parsers, asked for with long options; without
// them the scanner prints exactly what the DOS program printed.
//
//   --infected        only findings, errors and actions, one line each
//   --host-paths      files named by their host path (the report log too)
//   --format=lines    "PATH: NAME FOUND", "PATH: NAME SUSPICIOUS",
//                     "PATH: ERROR text", "PATH: why: not checked", "PATH: OK",
//                     then one line per action
//                     ("PATH: Deleted", "PATH: Copied to Q", ...), the way
//                     clamscan writes its lines; a finding that no exact
//                     record made says what did ("PATH: NAME (detector) FOUND");
//                     a signature's finding says where it lies
//                     ("PATH: NAME @0x1F0 FOUND")
//   --format=json     one JSON object a line per file, with its actions; its
//                     "detector" says what found it: signature (an exact
//                     record), masked (a record with wildcards), detector (a
//                     special detector, named in "detector_name"), heuristic;
//                     "container" lists what encloses the file, outermost
//                     first (a disk image, archives), and is left out when
//                     nothing does
//
// --infected alone gives the lines format. In the lines and JSON formats the
// DOS screen is not shown at all and nobody is asked anything (questions get
// the answer that changes nothing, as in a pipe); what the screen would have
// said about a file, a boot record or memory comes as a line of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "scanner/app/progress.h"

namespace qmx::scan {

enum class OutputFormat { Dos, Lines, Json };

struct OutputOptions {
  OutputFormat format = OutputFormat::Dos;
  bool infectedOnly = false;
  bool hostPaths = false;
  // --dos-paths: script output names host targets by DOS paths as well.
  bool dosPaths = false;
  // --progress, --no-progress: the progress line on standard error.
  ProgressChoice progress = ProgressChoice::Auto;
  // The DOS screen is replaced by the script lines.
  bool Scripted() const { return format != OutputFormat::Dos; }
};

// Takes --infected, --host-paths, --dos-paths, --progress, --no-progress and
// --format=lines|json (or --format lines) out of the arguments. False with a message for an unknown
// format.
[[nodiscard]] bool TakeOutputOptions(std::vector<std::string>& args, OutputOptions& options,
                                     std::string& error);

// What one line of script output says about one object: a file, a boot
// record or memory.
struct ScanRecord {
  // Unchecked: read, but not what could be checked (a boot sector that is no
  // DOS boot sector); the name says why.
  enum class Verdict { Clean, Infected, Suspicious, Error, Unchecked };
  std::string path;      // as the DOS program names it (C:\GAMES\X.COM, C: master boot record)
  std::string hostPath;  // the host file (for a boot record, its image); "" when none
  Verdict verdict = Verdict::Clean;
  std::string name;  // the virus, or the error's text
  // signature, masked, detector, heuristic, date, boot record, memory
  std::string detector;
  std::vector<std::string> actions;  // what was done to the user's data, in order
  std::string detectorName;          // the special detector, when detector is "detector"
  // The host paths of the files that enclose the object, outermost first
  // (a disk image, then archives); JSON writes them only when there are any.
  std::vector<std::string> containers{};
  // Where a finding lies: the file offset of the signature in its file or
  // member, the linear address for memory (JSON "address"), the byte offset
  // in the sector for a boot record. None when no one place made the finding
  // (a special detector, the heuristic).
  std::optional<uint64_t> offset{};
};

// The record in the lines format: the verdict line, then one line per action.
// `hostPaths` names the object by its host path where it has one.
std::string LinesRecord(const ScanRecord& record, bool hostPaths);
// The record as one JSON object and a line feed. Text that is not UTF-8 is
// kept readable: such bytes are written as <XX>, as on the screen. A path
// whose readable form is not its bytes comes with those bytes in base64 as
// well ("path_bytes", "host_path_bytes"), so a script can find the file.
std::string JsonRecord(const ScanRecord& record);
// The front end of a run with script output: the DOS screen goes nowhere,
// no key can be pressed (every question gets the answer that changes
// nothing, as in a pipe), no bell and no waits.
pc::HostFrontEnd QuietFrontEnd();

// Writes the record in the chosen format, unless it is clean and only
// findings are wanted.
void WriteRecord(const OutputOptions& options, const ScanRecord& record, std::FILE* out);

}  // namespace qmx::scan
