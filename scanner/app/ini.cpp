#include "scanner/app/ini.h"

#include <vector>

#include "common/format.h"
#include "scanner/app/drives.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/walk.h"

namespace qmx::scan {
namespace {

constexpr size_t kPiece = 253;  // characters of one read, its line end included
constexpr const char* kIniName = "DARLIMEX.INI";

// The directory part of a DOS full path, with its trailing backslash.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }

bool FileIsThere(Scanner& scanner, const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  return EnsureDriveReady(scanner, common::ToUpperAscii(path[0]) - 'A') == 0 && scanner.pc.dos().Exists(path);
}

bool ContainsWord(std::string_view value, std::string_view word) {
  return value.find(word) != std::string_view::npos;
}

void SetAlertMessage(Scanner& scanner, std::string_view text) {
  scanner.settings.alertMessage = std::string(text.substr(0, 65));
  if (!scanner.settings.alertMessage.empty()) scanner.alertSet = true;
}

}  // namespace

IniLineReader::IniLineReader(std::string_view fileBytes) {
  // Read in DOS text mode: CR LF is one line end.
  content_.reserve(fileBytes.size());
  for (size_t i = 0; i < fileBytes.size(); ++i)
    if (!(fileBytes[i] == '\r' && i + 1 < fileBytes.size() && fileBytes[i + 1] == '\n')) content_ += fileBytes[i];
}

bool IniLineReader::Next(std::string& line) {
  if (at_ >= content_.size()) return false;
  size_t end = at_;
  while (end < content_.size() && end - at_ < kPiece) {
    if (content_[end++] == '\n') break;
  }
  line.assign(content_, at_, end - at_);
  at_ = end;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

int LocateIniFile(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  const int drive = dos.CurrentDrive();
  std::string here = common::Format("%c:%s", 'A' + drive, dos.CurrentDirectory(drive).c_str());
  if (here.back() != '\\') here += '\\';
  here += kIniName;
  if (FileIsThere(scanner, here)) {
    scanner.settings.iniPath = here;
    return 0;
  }
  if (!scanner.programPath.empty()) {
    const std::string beside = DirectoryOf(scanner.programPath) + kIniName;
    if (FileIsThere(scanner, beside)) {
      scanner.settings.iniPath = beside;
      return 0;
    }
  }
  return -1;
}

void ReadIniFile(Scanner& scanner) {
  std::string bytes;
  if (scanner.pc.dos().ReadWholeFile(scanner.settings.iniPath, bytes) != 0) return;
  IniLineReader file(bytes);
  std::string line;
  while (file.Next(line)) {
    if (!line.empty() && line[0] == ';') continue;
    ApplyIniLine(scanner, file, common::ToUpperAscii(line));
  }
}

void ApplyIniLine(Scanner& scanner, IniLineReader& file, std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view value = line.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (value.empty()) return;
  ScanSettings& s = scanner.settings;
  auto is = [&](std::string_view key) { return line.substr(0, key.size()) == key; };
  std::string path;
  // Keys are tried in this order; a line belongs to the first key its beginning matches.
  if (is("PAUSE")) {
    if (!ContainsWord(value, "YES")) s.pause = false;
  } else if (is("REPORT")) {
    if (NormalizeIniPath(scanner, value, path) == 0) SetReportPath(scanner, path);
  } else if (is("QUARANTINE")) {
    if (NormalizeIniPath(scanner, value, path) == 0) SetQuarantineDir(scanner, path);
  } else if (is("EXTSIGS")) {
    if (NormalizeIniPath(scanner, value, path) == 0) SetExternalSignatureFile(scanner.externalSignatures, path);
  } else if (is("LOCALSCAN")) {
    if (ContainsWord(value, "YES")) ListLocalDrives(scanner);
  } else if (is("ALLOWBREAK")) {
    if (ContainsWord(value, "NO")) s.allowBreak = false;
  } else if (is("MEMSCAN")) {
    if (!ContainsWord(value, "YES")) s.skipMemoryScan = true;
  } else if (is("UMBSCAN")) {
    if (ContainsWord(value, "YES")) s.umbScan = true;
  } else if (is("FULLSCAN")) {
    if (ContainsWord(value, "YES")) s.fullScan = true;
  } else if (is("ALLSCAN")) {
    if (ContainsWord(value, "YES")) s.allScan = true;
  } else if (is("HEURISTICSCAN")) {
    if (ContainsWord(value, "YES")) s.heuristicScan = true;
  } else if (is("ERASEFILE")) {
    if (ContainsWord(value, "YES")) s.eraseFile = true;
  } else if (is("FREQUENCY")) {
    SetFrequencyDays(scanner, ParseDecimal(value));
  } else if (is("BEEP")) {
    if (!ContainsWord(value, "YES")) s.beep = false;
  } else if (is("LCDSCREEN")) {
    if (ContainsWord(value, "YES")) s.lcdScreen = true;
  } else if (is("ALERTMSG")) {
    SetAlertMessage(scanner, value);
  } else if (is("IGNOREDIR")) {
    ReadListLines(scanner, file, ParseDecimal(value), IgnoreKind::Directory);
  } else if (is("IGNOREFILE")) {
    ReadListLines(scanner, file, ParseDecimal(value), IgnoreKind::File);
  }
}

void ReadListLines(Scanner& scanner, IniLineReader& file, int n, IgnoreKind list) {
  std::string line;
  // The n lines are list lines whatever they hold, even one that looks like a key.
  while (n > 0 && file.Next(line)) {
    --n;
    if (!line.empty() && line[0] == ';') continue;
    AddIgnoreEntry(scanner, list, common::ToUpperAscii(line));
  }
}

int NormalizeIniPath(Scanner& scanner, std::string_view value, std::string& out) {
  // Host paths run longer than DOS's 80 characters; the value's own 255 is the limit.
  constexpr size_t kValueLimit = 255;
  std::string text;
  for (size_t i = 0; i < value.size() && i < kValueLimit; ++i) {
    const char c = common::ToUpperAscii(value[i]);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\\' || c == ':' || c == '.' ||
                      c == '-' || c == '_';
    if (keep) text += c;
  }
  if (text.empty()) return -1;
  pc::DosFs& dos = scanner.pc.dos();
  if (text.size() < 2 || text[1] != ':') {
    const int drive = dos.CurrentDrive();
    std::string prefix = common::Format("%c:%s", 'A' + drive, dos.CurrentDirectory(drive).c_str());
    if (prefix.back() != '\\') prefix += '\\';
    text = prefix + text;
  }
  const char letter = text[0];
  if (letter < 'A' || letter > 'Z' || EnsureDriveReady(scanner, letter - 'A') != 0) return -1;
  out = text;
  return 0;
}

}  // namespace qmx::scan
