// The settings file "DARLIMEX.INI": KEY=value lines applied before the switches.
#pragma once

#include <string>
#include <string_view>

#include "scanner/app/settings.h"

namespace qmx::scan {

// Reads a file's lines as the settings file is read: pieces of at most 253
// characters (a longer line continues as the next piece), CR LF or LF ends,
// a last line without an end still counts.
class IniLineReader {
 public:
  explicit IniLineReader(std::string_view fileBytes);
  // Gives false at the end of the file. The line end is not part of `line`.
  bool Next(std::string& line);

 private:
  std::string content_;
  size_t at_ = 0;
};

int LocateIniFile(Scanner& scanner);
void ReadIniFile(Scanner& scanner);
void ApplyIniLine(Scanner& scanner, IniLineReader& file, std::string_view line);
void ReadListLines(Scanner& scanner, IniLineReader& file, int n, IgnoreKind list);
// 0 and a full upper-case path in out, or -1 when the value yields nothing usable.
int NormalizeIniPath(Scanner& scanner, std::string_view value, std::string& out);

}  // namespace qmx::scan
