#include "scanner/app/settings.h"

#include <sys/stat.h>

#include "common/doshelp.h"
#include "common/format.h"
#include "scanner/app/drives.h"
#include "scanner/app/ini.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"

namespace qmx::scan {
namespace {

constexpr const char* kPressKey = "\r\n Press a key to continue . . .\r\n";

// A target that starts with '/' and names something on the host is a host
// path, not a switch: "/home/me/dos" is meant, not the switch "/H".
bool IsHostPathTarget(const std::string& argument) {
  struct stat st {};
  return !argument.empty() && argument[0] == '/' && ::stat(argument.c_str(), &st) == 0;
}

// One switch (already upper-cased). Gives -1 to stop with the usage text.
int ApplySwitch(Scanner& scanner, const std::string& sw) {
  ScanSettings& s = scanner.settings;
  const char letter = sw.size() > 1 ? sw[1] : '\0';
  const std::string_view value = sw.size() > 2 ? std::string_view(sw).substr(2) : std::string_view();
  switch (letter) {
    case 'A': s.allScan = true; break;
    case 'B': s.allowBreak = false; break;
    case 'C': s.fullScan = true; break;
    case 'E': s.eraseFile = true; break;
    case 'F': SetFrequencyDays(scanner, ParseDecimal(value)); break;
    case 'G': s.heuristicScan = true; break;
    case 'L': s.lcdScreen = true; break;
    case 'M': s.multiDisk = true; break;
    case 'N': s.skipMemoryScan = true; break;
    case 'P': s.pause = false; break;
    case 'Q': s.beep = false; break;
    case 'U':
      s.umbScan = true;
      s.skipMemoryScan = false;
      break;
    case 'V': SetExternalSignatureFile(scanner.externalSignatures, value); break;
    case 'R':
    case 'Z':
      s.report = true;
      if (letter == 'Z') s.logCleanFiles = true;
      if (!value.empty()) SetReportPath(scanner, value);
      if (ReportLine(scanner, "Starting to scan for viruses . . .\n") != 0) return -1;
      break;
    default:
      return -1;  // H, ? and every unknown letter
  }
  return 0;
}

// The scanner's own long options: --signatures FILE (or --signatures=FILE),
// repeatable, and --signatures-report. 1 when args[i] was one of them (i is
// then on its last word), 0 when not, -1 when the file name is missing.
int TakeSignatureListOption(Scanner& scanner, const std::vector<std::string>& args, size_t& i) {
  const std::string& arg = args[i];
  std::string path;
  if (arg == "--signatures-report") {
    scanner.signatureLists.report = true;
    return 1;
  }
  if (arg.rfind("--signatures=", 0) == 0) {
    path = arg.substr(13);
  } else if (arg == "--signatures" && i + 1 < args.size()) {
    path = args[++i];
  } else if (arg != "--signatures") {
    return 0;
  }
  if (path.empty()) return -1;
  scanner.signatureLists.paths.push_back(path);
  return 1;
}

}  // namespace

void ShowMessage(Scanner& scanner, std::string_view text, bool wait) {
  pc::Console& console = scanner.pc.console();
  console.Write("\r\n ");
  console.Write(text);
  console.Write("\r\n");
  if (!wait) return;
  common::FlushKeyboard(scanner.pc.keyboard());
  console.Write(kPressKey);
  console.Flush();
  scanner.pc.keyboard().ReadKey();
}

void PauseIfEnabled(Scanner& scanner) {
  if (!scanner.settings.pause) return;
  common::FlushKeyboard(scanner.pc.keyboard());
  scanner.pc.console().Write(kPressKey);
  scanner.pc.console().Flush();
  scanner.pc.keyboard().ReadKey();
}

int ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000) value = 1000000;  // far beyond any value that is kept
  }
  return static_cast<int>(negative ? -value : value);
}

int ProcessArguments(Scanner& scanner, const std::vector<std::string>& args) {
  RunState& run = scanner.run;
  run.exitCode = 0;
  BuildDriveTable(scanner);
  run.driveList.fill(-1);
  // The settings file comes before any switch, so a switch can undo a key.
  LocateIniFile(scanner);
  ReadIniFile(scanner);

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& original = args[i];
    if (const int taken = TakeSignatureListOption(scanner, args, i); taken != 0) {
      if (taken > 0) continue;
      run.exitCode = 128;
      return -1;
    }
    if (IsHostPathTarget(original)) {
      std::string dos;
      if (!scanner.pc.dos().HostToDos(original, dos) || SetScanTarget(scanner, dos) != 0) {
        run.exitCode = 128;
        return -1;
      }
      continue;
    }
    // Switches, drive letters and switch values count in upper case. Target
    // paths keep their spelling: on a host that tells case apart, upper-casing
    // could turn a unique name into another file's name.
    const std::string arg = common::ToUpperAscii(original);
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      if (arg.size() > 1 && arg[1] == 'D') {
        scanner.settings.driveListMode = true;
        run.pathMode = kPathDriveList;
        std::vector<std::string> following;
        for (size_t k = i + 1; k < args.size(); ++k) following.push_back(common::ToUpperAscii(args[k]));
        i += static_cast<size_t>(TakeDriveArguments(scanner, following));
        continue;
      }
      if (ApplySwitch(scanner, arg) != 0) {
        run.exitCode = 128;
        return -1;
      }
      continue;
    }
    if (SetScanTarget(scanner, original) != 0) {
      run.exitCode = 128;
      return -1;
    }
  }
  return 0;
}

int TakeDriveArguments(Scanner& scanner, std::span<const std::string> following) {
  RunState& run = scanner.run;
  run.driveList.fill(-1);
  bool taken = false;
  size_t j = 0;
  for (; j < 32 && j < following.size(); ++j) {
    const std::string& arg = following[j];
    if (arg.size() < 2 || arg[1] != ':') break;
    // A position that is not a letter ("1:") is used up but stays -1, which
    // ends the list there when it is scanned.
    if (arg[0] >= 'A' && arg[0] <= 'Z') {
      run.driveList[j] = static_cast<int16_t>(arg[0] - 'A');
      taken = true;
    }
  }
  if (!taken) ListLocalDrives(scanner);
  return static_cast<int>(j);
}

int SetScanTarget(Scanner& scanner, std::string_view argument) {
  RunState& run = scanner.run;
  pc::DosFs& dos = scanner.pc.dos();
  run.pathMode = kPathNone;
  std::string text(argument);
  if (text.size() == 2 && text[1] == ':') text += '\\';
  std::string full;
  if (dos.FullPath(text, full) != 0) return -1;

  run.pathDrive = common::ToUpperAscii(full[0]) - 'A';
  run.scanPath = full;
  // The root is a tree. Otherwise what is on the host decides between a
  // directory and a file; a name that does not exist is taken by its form:
  // with an extension it names a file.
  uint8_t attributes = 0;
  const std::string name = full.substr(full.rfind('\\') + 1);
  const size_t dot = name.rfind('.');
  if (full.size() <= 3)
    run.pathMode = kPathTree;
  else if (dos.GetAttributes(full, attributes) == 0)
    run.pathMode = (attributes & pc::dosattr::Directory) ? kPathTree : kPathFile;
  else
    run.pathMode = (dot != std::string::npos && dot > 0) ? kPathFile : kPathTree;
  return run.pathMode > 0 ? 0 : -1;
}

void ShowUsage(Scanner& scanner) {
  pc::Console& console = scanner.pc.console();
  console.ClearWindow();
  console.WriteStandardOutput(
      "\n"
      " Usage:\n"
      "  TORVAIN.EXE  [{-|/}R|V<filename>] [{-|/}ABCDEFGH?LMNPQU] [Fnn]\n"
      "               [drive1: drive2:] | Path]\n"
      "\n"
      " To scan drive D:\n"
      "   TORVAIN  D:\n"
      " To scan drives C: and D:\n"
      "   TORVAIN  -D  C: D:\n"
      " To scan all local drives starting with C:\n"
      "   TORVAIN  -D\n"
      " To scan all files on drive C:\n"
      "   TORVAIN  -A  C:\n"
      " To scan C:\\DOS directory:\n"
      "   TORVAIN  C:\\DOS\n"
      " To scan and perform heuristic checks on C:\\DOS directory:\n"
      "   TORVAIN  -G  C:\\DOS\n"
      " To scan entire contents of files on C:\n"
      "   TORVAIN  -C  C:\n"
      " To erase infected files on C:\n"
      "   TORVAIN  -E  C:\n"
      " To force mono (LCD) screen attributes when scanning drive C:\n"
      "   TORVAIN  -L  C:\n"
      "\n");
  console.Write("Press a key to continue . . .\r\n");
  console.Flush();
  scanner.pc.keyboard().ReadKey();
  console.WriteStandardOutput(
      " To disable beep sound when scanning drive C:\n"
      "   TORVAIN  -Q  C:\n"
      " To scan drive C: without pause (ON by default):\n"
      "   TORVAIN  -P  C:\n"
      " To specify a non-default external signature file and scan drive C:\n"
      "   TORVAIN  -Vf:\\qmx30\\mysigs.sig C:\n"
      " To specify a non-default report file and scan drive C:\n"
      "   TORVAIN  -Rc:\\results.qmx C:\n"
      " To scan drive C: and put the results in KLV-STAT.LOG file:\n"
      "   TORVAIN  -R  C:\n"
      " To skip memory scan and scan drive C:\n"
      "   TORVAIN  -N  C:\n"
      " To prevent Break/ESC during scanning drive C:\n"
      "   TORVAIN  -B  C:\n"
      " To scan base and upper memory and drive C:\n"
      "   TORVAIN  -U  C:\n"
      " To scan multiple floppy disks in drive A:\n"
      "   TORVAIN -M A:\n"
      " To scan drive C: every 2 days:\n"
      "   TORVAIN -F2  C:\n"
      " To see this help message:\n"
      "   TORVAIN  -H\n");
}

}  // namespace qmx::scan
