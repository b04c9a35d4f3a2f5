// The settings file "DARLIMEX.INI": KEY=value lines applied before the switches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/app/settings.h"

namespace qmx::scan {

// Settings files longer than this are not read: no settings file comes near
// it, and reading without a bound would let any file exhaust memory.
constexpr size_t kSettingsFileLimit = 1 << 20;

// Reads a file's lines as the settings file is read: CR LF or LF ends a line,
// a last line without an end still counts, and a line is one line however
// long it is (its tail is never taken as a further setting).
class IniLineReader {
 public:
  explicit IniLineReader(std::string_view fileBytes);
  // Gives false at the end of the file. The line end is not part of `line`.
  bool Next(std::string& line);

 private:
  std::string content_;
  size_t at_ = 0;
};

// The settings file: the one named with --settings, else DARLIMEX.INI in the
// current directory, else beside the program. One found in the current
// directory is passed over (with a note saying why) when it is part of the
// data to be scanned or is not the user's own; see SearchedFileProblem.
[[nodiscard]] int LocateIniFile(Scanner& scanner);
// Reads and applies iniPath. 0, or -1 when a file named with --settings
// cannot be used (run.reason then says why). A searched file that cannot be
// read is silently not applied, one that is too large with a note.
[[nodiscard]] int ReadIniFile(Scanner& scanner);
// One line as written in the file: keys and words count without regard to
// case; a path value starting with '/' is a host path and keeps its spelling.
void ApplyIniLine(Scanner& scanner, IniLineReader& file, std::string_view line);
void ReadListLines(Scanner& scanner, IniLineReader& file, int n, IgnoreKind list);
// 0 and a full path in out, or -1 when the value yields nothing usable. A
// DOS value is filtered and upper-cased; a host path (from '/') is taken as
// a host path target is, through the drive whose mount holds it.
[[nodiscard]] int NormalizeIniPath(Scanner& scanner, std::string_view value, std::string& out);

// Why a settings or signature file that a search found may not be used, or
// "" when it may: it lies inside what is to be scanned (the data would
// configure its own scan), it belongs to another user, or others can write it.
std::string SearchedFileProblem(Scanner& scanner, const std::string& dosPath,
                                bool asksForLocalDrives = false);
// True when settings file text would turn on the scan of all local drives.
bool IniAsksForLocalDrives(std::string_view fileBytes);
// The host directories the scan will cover (each target, each listed drive),
// from the targets and drives the run knows so far.
std::vector<std::string> TargetRoots(Scanner& scanner, bool allLocalDrives);

}  // namespace qmx::scan
