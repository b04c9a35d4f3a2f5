#include "scanner/app/ini.h"

#include <vector>

#include "common/format.h"
#include "pc/doserror.h"
#include "pc/hostfile.h"
#include "pc/hostpath.h"
#include "scanner/app/drives.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
#include "scanner/app/walk.h"

namespace qmx::scan {
namespace {

constexpr const char* kIniName = "DARLIMEX.INI";

// The directory part of a DOS full path, with its trailing backslash.
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind('\\') + 1);
}

bool FileIsThere(Scanner& scanner, const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  return EnsureDriveReady(scanner, common::ToUpperAscii(path[0]) - 'A') == 0 &&
         scanner.pc.dos().Exists(path);
}

bool ContainsWord(std::string_view value, std::string_view word) {
  return value.find(word) != std::string_view::npos;
}

// The value without the blanks and line end after it.
std::string_view TrimmedValue(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  return value;
}

// A host path (from '/') as the DOS path of the drive whose mount holds it.
bool HostPathToDos(Scanner& scanner, std::string_view host, std::string& dos) {
  host = TrimmedValue(host);
  return !host.empty() && scanner.pc.dos().HostToDos(host, dos);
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
    if (!(fileBytes[i] == '\r' && i + 1 < fileBytes.size() && fileBytes[i + 1] == '\n'))
      content_ += fileBytes[i];
}

bool IniLineReader::Next(std::string& line) {
  if (at_ >= content_.size()) return false;
  size_t end = content_.find('\n', at_);
  if (end == std::string::npos) end = content_.size();
  line.assign(content_, at_, end - at_);
  at_ = end + 1;
  return true;
}

bool IniAsksForLocalDrives(std::string_view fileBytes) {
  IniLineReader file(fileBytes);
  std::string line;
  while (file.Next(line)) {
    const std::string upper = common::ToUpperAscii(line);
    const size_t eq = upper.find('=');
    if (upper.rfind("LOCALSCAN", 0) == 0 && eq != std::string::npos &&
        upper.find("YES", eq) != std::string::npos)
      return true;
  }
  return false;
}

std::vector<std::string> TargetRoots(Scanner& scanner, bool allLocalDrives) {
  pc::DosFs& dos = scanner.pc.dos();
  std::vector<std::string> roots;
  auto add = [&](const std::string& dosPath) {
    std::string host;
    if (dos.HostPath(dosPath, host) != 0 || host.empty()) return;
    if (std::string real = pc::HostRealPath(host); !real.empty()) roots.push_back(std::move(real));
  };
  for (const ScanTarget& target : scanner.run.targets) {
    // A file target's folder came with it (`cd download; torvain *.EXE`):
    // what else lies there is data too. The targets looked at before the
    // settings file is read are not told apart yet; that is done here, so
    // that only a run with such a file in its current directory pays for it.
    uint8_t attributes = 0;
    const bool file = target.pathMode == kPathFile ||
                      (target.pathMode == kPathTree && target.scanPath.size() > 3 &&
                       dos.GetAttributes(target.scanPath, attributes) == 0 &&
                       (attributes & pc::dosattr::Directory) == 0);
    if (file) {
      add(DirectoryOf(target.scanPath));
    } else if (target.pathMode == kPathTree) {
      add(target.scanPath);
    }
  }
  std::vector<int> drives;
  if (allLocalDrives) {
    for (int drive = 2; drive <= 25; ++drive)
      if (IsLocalDrive(scanner, drive)) drives.push_back(drive);
  }
  if (scanner.settings.driveListMode)
    for (int16_t drive : scanner.run.driveList) {
      if (drive < 0) break;
      drives.push_back(drive);
    }
  for (int drive : drives)
    add(common::Format("%c:\\", 'A' + drive));
  return roots;
}

std::string SearchedFileProblem(Scanner& scanner, const std::string& dosPath,
                                bool asksForLocalDrives) {
  std::string host;
  if (scanner.pc.dos().HostPath(dosPath, host) != 0 || host.empty()) return {};
  const std::string real = pc::HostRealPath(host);
  const std::string& file = real.empty() ? host : real;
  // Where it was found counts, before any link there is followed: a link
  // planted in a scanned folder is part of that folder's data wherever it
  // points. Where it leads counts too.
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0
                                 ? std::string()
                                 : pc::HostRealPath(host.substr(0, slash));
  const std::string found = folder.empty() ? host : folder + host.substr(slash);
  std::string rest;
  for (const std::string& root : TargetRoots(scanner, asksForLocalDrives))
    if (pc::HostPathWithin(root, found, rest) || pc::HostPathWithin(root, file, rest))
      return "it lies inside the files being scanned";
  pc::HostFileOwnership owner;
  if (!pc::GetHostFileOwnership(file, owner)) return {};
  if (!owner.ownedByUser) return "it belongs to another user";
  if (owner.othersMayWrite) return "others can write to it";
  return {};
}

int LocateIniFile(Scanner& scanner) {
  if (!scanner.settingsFile.empty()) {
    scanner.settings.iniPath = scanner.settingsFile;
    return 0;
  }
  pc::DosFs& dos = scanner.pc.dos();
  const int drive = dos.CurrentDrive();
  std::string here = common::Format("%c:%s", 'A' + drive, dos.CurrentDirectory(drive).c_str());
  if (here.back() != '\\') here += '\\';
  here += kIniName;
  if (FileIsThere(scanner, here)) {
    std::string bytes;
    bool tooLarge = false;
    // One that cannot be read asks for nothing; reading it for its settings will say why.
    if (dos.ReadWholeFile(here, bytes, kSettingsFileLimit, tooLarge) != 0) bytes.clear();
    const std::string problem = SearchedFileProblem(scanner, here, IniAsksForLocalDrives(bytes));
    if (problem.empty()) {
      scanner.settings.iniPath = here;
      return 0;
    }
    scanner.startupNotes.push_back("Ignored settings file " + ShownText(here) + ": " + problem +
                                   ".");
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

int ReadIniFile(Scanner& scanner) {
  const std::string& path = scanner.settings.iniPath;
  const bool named = !scanner.settingsFile.empty();
  std::string bytes;
  bool tooLarge = false;
  if (int rc = scanner.pc.dos().ReadWholeFile(path, bytes, kSettingsFileLimit, tooLarge); rc != 0) {
    if (named)
      scanner.run.reason =
          "Settings file " + ShownText(path) + " cannot be read: " + pc::doserr::Text(rc) + ".";
    return named ? -1 : 0;
  }
  if (tooLarge) {
    const std::string line = "Settings file " + ShownText(path) + " is larger than 1 MB: not used.";
    if (named) {
      scanner.run.reason = line;
      return -1;
    }
    scanner.startupNotes.push_back(line);
    return 0;
  }
  scanner.startupNotes.push_back("Using settings file " + ShownText(path));
  IniLineReader file(bytes);
  std::string line;
  while (file.Next(line)) {
    if (!line.empty() && line[0] == ';') continue;
    ApplyIniLine(scanner, file, line);
  }
  return 0;
}

void ApplyIniLine(Scanner& scanner, IniLineReader& file, std::string_view written) {
  const std::string upper = common::ToUpperAscii(std::string(written));
  const std::string_view line = upper;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view value = line.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  if (value.empty()) return;
  // Paths are taken from the line as written: a host path keeps its spelling.
  const std::string_view pathValue = written.substr(written.size() - value.size());
  ScanSettings& s = scanner.settings;
  auto is = [&](std::string_view key) { return line.substr(0, key.size()) == key; };
  std::string path;
  // Keys are tried in this order; a line belongs to the first key its beginning matches.
  if (is("PAUSE")) {
    if (!ContainsWord(value, "YES")) s.pause = false;
  } else if (is("REPORT")) {
    if (NormalizeIniPath(scanner, pathValue, path) == 0)
      SetReportPath(scanner, path);
    else if (const std::string_view named = TrimmedValue(pathValue); !named.empty())
      // A log asked for is never dropped without a word: the first entry says it.
      SetUnusableReportPath(scanner, named, "no DOS path can name it");
  } else if (is("QUARANTINE")) {
    if (NormalizeIniPath(scanner, pathValue, path) == 0) SetQuarantineDir(scanner, path);
  } else if (is("EXTSIGS")) {
    if (NormalizeIniPath(scanner, pathValue, path) == 0)
      SetExternalSignatureFile(scanner.externalSignatures, path);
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
    // A number outside 1-30 leaves the setting as it was (FREQUENCY=45 is ignored).
    (void)SetFrequencyDays(scanner, ParseDecimal(value));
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
    std::string entry;
    if (!line.empty() && line[0] == '/') {
      // A host path, as a host path target is taken.
      if (!HostPathToDos(scanner, line, entry)) continue;
    } else {
      entry = common::ToUpperAscii(line);
    }
    AddIgnoreEntry(scanner, list, entry);
  }
}

int NormalizeIniPath(Scanner& scanner, std::string_view value, std::string& out) {
  if (!value.empty() && value[0] == '/') {
    // A host path is taken whole (its blanks, case and punctuation are its
    // own), through the drive whose mount holds it.
    std::string_view host = value;
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t' || host.back() == '\r'))
      host.remove_suffix(1);
    return HostPathToDos(scanner, host, out) ? 0 : -1;
  }
  // Host paths run longer than DOS's 80 characters; the value's own 255 is the limit.
  constexpr size_t kValueLimit = 255;
  std::string text;
  for (size_t i = 0; i < value.size() && i < kValueLimit; ++i) {
    const char c = common::ToUpperAscii(value[i]);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\\' || c == ':' ||
                      c == '.' || c == '-' || c == '_';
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
