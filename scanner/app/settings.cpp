#include "scanner/app/settings.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "pc/hostfile.h"
#include "pc/hostpath.h"
#include "scanner/app/drives.h"
#include "scanner/app/ini.h"
#include "scanner/app/jobs.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

// An argument that names a host path: it starts with '/' and names something
// on the host ("/home/me/dos" is meant, not the switch "/H"), or has a host
// path's shape, a further '/', without being a switch whose value may hold
// one ("/Rc:/logs/x.log"), so that a mistyped host path is named as missing
// instead of being read as a switch.
bool IsHostPathTarget(const std::string& argument) {
  if (argument.empty() || argument[0] != '/') return false;
  if (pc::HostPathExists(argument)) return true;
  if (argument.find('/', 1) == std::string::npos) return false;
  const char letter = argument.size() > 1 ? common::ToUpperAscii(argument[1]) : '\0';
  return letter != 'R' && letter != 'V' && letter != 'Z';
}

// The value of -R, -V or -Z: a host path (from '/') keeps its spelling and
// is taken through the drive whose mount holds it; a DOS path counts in
// upper case.
std::string SwitchPath(Scanner& scanner, std::string_view upper, std::string_view written) {
  std::string dos;
  if (!written.empty() && written[0] == '/' && scanner.pc.dos().HostToDos(written, dos)) return dos;
  return std::string(upper);
}

// True for a value glued to -R or -Z that is more likely further switches
// run together (-ri, -rv, -rpe, as other scanners take them) than a log's
// name: one or two letters, or three that are all switches of this program.
bool LooksLikeSwitches(std::string_view value) {
  if (value.empty() || value.size() > 3) return false;
  if (value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ?") != std::string_view::npos)
    return false;
  return value.size() <= 2 || value.find_first_not_of("ABCDEGHLMNPQUVZ?") == std::string_view::npos;
}

// One switch (already upper-cased; `written` as typed). Gives -1 to stop with
// the usage text.
[[nodiscard]] int ApplySwitch(Scanner& scanner, const std::string& sw, const std::string& written) {
  ScanSettings& s = scanner.settings;
  const char letter = sw.size() > 1 ? sw[1] : '\0';
  const std::string_view value =
      sw.size() > 2 ? std::string_view(sw).substr(2) : std::string_view();
  const std::string_view writtenValue =
      written.size() > 2 ? std::string_view(written).substr(2) : std::string_view();
  switch (letter) {
    case 'A':
      s.allScan = true;
      break;
    case 'B':
      s.allowBreak = false;
      break;
    case 'C':
      s.fullScan = true;
      break;
    case 'E':
      s.eraseFile = true;
      break;
    case 'F':
      // A number outside 1-30 leaves the setting as it was (-F0, -F31, -F alone).
      (void)SetFrequencyDays(scanner, ParseDecimal(value));
      break;
    case 'G':
      s.heuristicScan = true;
      break;
    case 'L':
      s.lcdScreen = true;
      break;
    case 'M':
      s.multiDisk = true;
      break;
    case 'N':
      s.skipMemoryScan = true;
      break;
    case 'P':
      s.pause = false;
      break;
    case 'Q':
      s.beep = false;
      break;
    case 'U':
      s.umbScan = true;
      s.skipMemoryScan = false;
      break;
    case 'V':
      SetExternalSignatureFile(scanner.externalSignatures,
                               SwitchPath(scanner, value, writtenValue));
      break;
    case 'R':
    case 'Z':
      if (LooksLikeSwitches(value)) {
        scanner.run.complaint = "'" + written + "': -" + letter +
                                " takes the report log's name glued to it (-" + letter +
                                "SCAN.LOG); write other switches apart (-" + letter + " -" +
                                std::string(value.substr(0, 1)) + ")";
        return -1;
      }
      s.report = true;
      if (letter == 'Z') s.logCleanFiles = true;
      if (!value.empty()) SetReportPath(scanner, SwitchPath(scanner, value, writtenValue));
      if (StartReport(scanner, "Starting to scan for viruses . . .\n") != 0) {
        // The usage text follows, then why the log could not be used.
        scanner.run.reason = ReportLogProblem(scanner);
        scanner.run.usageToo = true;
        return -1;
      }
      break;
    case 'H':
    case '?':
      return -1;  // the usage text is what was asked for
    default:
      scanner.run.complaint = written.rfind("--", 0) == 0
                                  ? "unknown option '" + written + "'; see torvain --help"
                                  : "unknown switch '" + written + "'; see torvain -H";
      return -1;
  }
  return 0;
}

// How many of the arguments after -D it takes: those with ':' second, at most 32.
size_t DriveArgumentCount(std::span<const std::string> following) {
  size_t j = 0;
  while (j < 32 && j < following.size() && following[j].size() >= 2 && following[j][1] == ':')
    ++j;
  return j;
}

// One argument of the command line, sorted before anything is applied: the
// targets decide whether a settings file in the current directory may be
// used, and the settings file comes before every switch.
struct Argument {
  enum Kind { Switch, Drives, Target } kind = Target;
  std::string written;                 // as typed
  std::string upper;                   // upper-cased
  std::vector<std::string> following;  // -D: the drive arguments it takes
  bool host = false;                   // a host path target
};

std::vector<Argument> SortArguments(const std::vector<std::string>& args) {
  std::vector<Argument> sorted;
  for (size_t i = 1; i < args.size(); ++i) {
    Argument a;
    a.written = args[i];
    if (IsHostPathTarget(a.written)) {
      a.host = true;
      sorted.push_back(std::move(a));
      continue;
    }
    // Switches, drive letters and switch values count in upper case. Target
    // paths keep their spelling: on a host that tells case apart, upper-casing
    // could turn a unique name into another file's name.
    a.upper = common::ToUpperAscii(a.written);
    if (!a.upper.empty() && (a.upper[0] == '-' || a.upper[0] == '/')) {
      a.kind = a.upper.size() > 1 && a.upper[1] == 'D' ? Argument::Drives : Argument::Switch;
      if (a.kind == Argument::Drives) {
        std::vector<std::string> rest;
        for (size_t k = i + 1; k < args.size(); ++k)
          rest.push_back(common::ToUpperAscii(args[k]));
        const size_t n = DriveArgumentCount(rest);
        a.following.assign(rest.begin(), rest.begin() + static_cast<long>(n));
        i += n;
      }
    }
    sorted.push_back(std::move(a));
  }
  return sorted;
}

// Takes "--settings FILE" (or --settings=FILE) out of the arguments. FILE is
// a host path, from the working directory when relative. -1 with the reason
// when it is malformed.
[[nodiscard]] int TakeSettingsOption(Scanner& scanner, std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--settings") {
      if (i + 1 >= args.size()) {
        scanner.run.reason = "--settings needs the name of a settings file.";
        return -1;
      }
      value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i].rfind("--settings=", 0) == 0) {
      value = args[i].substr(11);
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      continue;
    }
    --i;
    if (value.empty() ||
        !scanner.pc.dos().HostToDos(pc::NormalizeHostPath(value), scanner.settingsFile)) {
      scanner.run.reason =
          "Settings file " + ShownText(value) + " cannot be read: no drive holds it.";
      return -1;
    }
  }
  return 0;
}

// The targets and drive lists of the command line as they will be scanned,
// known before the settings file is read (which may add the local drives).
void PreviewTargets(Scanner& scanner, const std::vector<Argument>& arguments) {
  RunState& run = scanner.run;
  for (const Argument& a : arguments) {
    if (a.kind == Argument::Drives) {
      scanner.settings.driveListMode = true;
      TakeDriveArguments(scanner, a.following);
    } else if (a.kind == Argument::Target) {
      std::string dos = a.written, full;
      if (a.host && !scanner.pc.dos().HostToDos(a.written, dos)) continue;
      if (dos.size() == 2 && dos[1] == ':') dos += '\\';
      if (scanner.pc.dos().FullPath(dos, full) == 0)
        run.targets.push_back({kPathTree, full, full[0] - 'A'});
    }
  }
}

// The scanner's own long options: --signatures FILE (or --signatures=FILE),
// repeatable, and --signatures-report, taken out of the arguments. -1 with
// the reason when a file name is missing.
[[nodiscard]] int TakeSignatureListOptions(Scanner& scanner, std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    size_t words = 1;
    if (arg == "--signatures-report") {
      scanner.signatureLists.report = true;
    } else if (arg.rfind("--signatures=", 0) == 0 || arg == "--signatures") {
      std::string path;
      if (arg == "--signatures") {
        if (i + 1 < args.size()) path = args[i + 1];
        words = 2;
      } else {
        path = arg.substr(13);
      }
      if (path.empty() || i + words > args.size()) {
        scanner.run.reason = "--signatures needs the name of a signature list.";
        return -1;
      }
      scanner.signatureLists.paths.push_back(path);
    } else {
      continue;
    }
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + words));
    --i;
  }
  return 0;
}

// The value of the option `name` at args[i], written "--name VALUE" or
// "--name=VALUE", taken out of the arguments with the option; "" when no
// value follows. nullopt, and nothing taken, when args[i] is another argument.
std::optional<std::string> TakeOptionValue(std::vector<std::string>& args, size_t i,
                                           std::string_view name) {
  const std::string& arg = args[i];
  const bool glued =
      arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=';
  if (arg != name && !glued) return std::nullopt;
  const bool following = !glued && i + 1 < args.size();
  std::string value = glued ? arg.substr(name.size() + 1) : following ? args[i + 1] : "";
  args.erase(args.begin() + static_cast<long>(i),
             args.begin() + static_cast<long>(following ? i + 2 : i + 1));
  return value;
}

// A host path a script passes, made absolute from the directory torvain
// was started in; "" when the working directory cannot be known.
std::string AbsoluteHostPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return pc::NormalizeHostPath(path);
  std::string cwd, error;
  if (!pc::HostWorkingDirectory(cwd, error)) return {};
  return pc::NormalizeHostPath(pc::JoinHostPath(cwd, path));
}

// --log FILE and --quarantine DIR, taken out of the arguments: the report
// log and the quarantine folder by host paths, as a script passes them. The
// log becomes the -R switch of that path (so it stands where switches
// stand, after the settings file); the quarantine folder is kept in
// `quarantine` for the caller to set after the settings file.
[[nodiscard]] int TakeHostPathOptions(Scanner& scanner, std::vector<std::string>& args,
                                      std::string& quarantine) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::optional<std::string> value = TakeOptionValue(args, i, "--log");
    const bool log = value.has_value();
    if (!log) value = TakeOptionValue(args, i, "--quarantine");
    if (!value) continue;
    const std::string path = value->empty() ? std::string() : AbsoluteHostPath(*value);
    if (path.empty()) {
      scanner.run.reason = log ? "--log needs the name of the report log file."
                               : "--quarantine needs the name of a directory.";
      return -1;
    }
    if (log) {
      args.insert(args.begin() + static_cast<long>(i), "-R" + path);
    } else {
      quarantine = path;
      --i;
    }
  }
  return 0;
}

// --exclude GLOB and --exclude-dir GLOB (repeatable), taken out of the
// arguments: host paths the scan leaves out, archive members included.
[[nodiscard]] int TakeExcludeOptions(Scanner& scanner, std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::optional<std::string> value = TakeOptionValue(args, i, "--exclude-dir");
    const bool dir = value.has_value();
    if (!dir) value = TakeOptionValue(args, i, "--exclude");
    if (!value) continue;
    if (value->empty()) {
      scanner.run.reason = std::string(dir ? "--exclude-dir" : "--exclude") +
                           " needs a pattern of host paths (such as '*.txt').";
      return -1;
    }
    (dir ? scanner.settings.excludeDirs : scanner.settings.excludeFiles).push_back(*value);
    --i;
  }
  return 0;
}

// The size of --max-filesize: a number of bytes, or of K, M or G (1024s).
bool ParseFileSize(std::string_view text, uint64_t& bytes) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + uint64_t(text[i] - '0');
  }
  if (i == 0 || value == 0) return false;
  int shift = 0;
  if (i + 1 == text.size()) {
    const char unit = common::ToUpperAscii(text[i]);
    shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
  } else if (i != text.size()) {
    shift = -1;
  }
  if (shift < 0 || value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

// --max-filesize SIZE, taken out of the arguments.
[[nodiscard]] int TakeMaxFileSizeOption(Scanner& scanner, std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::optional<std::string> value = TakeOptionValue(args, i, "--max-filesize");
    if (!value) continue;
    if (!ParseFileSize(*value, scanner.settings.maxFileSize)) {
      scanner.run.reason = "--max-filesize needs a size such as 20M (bytes, or K, M, G), not \"" +
                           ShownText(*value) + "\".";
      return -1;
    }
    --i;
  }
  return 0;
}

// The targets of --files-from's list: one a line (CR LF too), or separated
// by NUL bytes with --null, as find -print0 writes them; empty ones skipped.
std::vector<std::string> ListedTargets(const std::string& text, bool nul) {
  std::vector<std::string> targets;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(nul ? '\0' : '\n', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) targets.push_back(std::move(name));
    start = end + 1;
  }
  return targets;
}

// --files-from FILE (- for standard input) and --null, taken out of the
// arguments: the targets of a list another program wrote, added as host
// paths (relative ones from the directory torvain was started in).
[[nodiscard]] int TakeFilesFromOption(Scanner& scanner, std::vector<std::string>& args) {
  constexpr size_t kListLimit = 256u << 20;
  bool nul = false;
  std::string list;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--null") {
      nul = true;
      args.erase(args.begin() + static_cast<long>(i));
    } else if (const auto value = TakeOptionValue(args, i, "--files-from")) {
      list = *value;
      if (list.empty()) {
        scanner.run.reason =
            "--files-from needs the name of a list of files (- for standard input).";
        return -1;
      }
    } else {
      continue;
    }
    --i;
  }
  if (list.empty()) return 0;
  std::string text, error;
  if (list == "-") {
    std::vector<uint8_t> bytes;
    if (const int rc = pc::ReadHostDescriptor(0, kListLimit, bytes); rc != 0) {
      scanner.run.reason = "--files-from -: " + std::string(std::strerror(rc)) + ".";
      return -1;
    }
    text.assign(bytes.begin(), bytes.end());
  } else if (!pc::ReadSmallHostFile(AbsoluteHostPath(list), kListLimit, text, error)) {
    scanner.run.reason = "--files-from: " + ShownText(error) + ".";
    return -1;
  }
  for (const std::string& name : ListedTargets(text, nul)) {
    const std::string path = AbsoluteHostPath(name);
    if (!path.empty()) args.push_back(path);
  }
  return 0;
}

// --no-archives and --no-images, taken out of the arguments: archives and
// disk images are then files like any other, scanned as they lie on the disk.
void TakeArchiveOption(Scanner& scanner, std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--no-archives")
      scanner.settings.openArchives = false;
    else if (args[i] == "--no-images")
      scanner.settings.openImages = false;
    else
      continue;
    args.erase(args.begin() + static_cast<long>(i));
    --i;
  }
}

// --jobs N (or --jobs=N), taken out of the arguments: how many files are
// read and matched at once. Without it, as many as there are processors
// online. -1 with the reason when N is not a number from 1 to kMaxJobs.
[[nodiscard]] int TakeJobsOption(Scanner& scanner, std::vector<std::string>& args) {
  scanner.settings.jobs = OnlineCores();
  for (size_t i = 1; i < args.size(); ++i) {
    size_t words = 1;
    std::string value;
    if (args[i] == "--jobs") {
      words = 2;
      if (i + 1 < args.size()) value = args[i + 1];
    } else if (args[i].rfind("--jobs=", 0) == 0) {
      value = args[i].substr(7);
    } else {
      continue;
    }
    unsigned jobs = 0;
    const bool digits = !value.empty() && value.size() <= 3 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    if (digits) jobs = static_cast<unsigned>(std::stoul(value));
    if (!digits || jobs < 1 || jobs > kMaxJobs || i + words > args.size()) {
      scanner.run.reason =
          common::Format("--jobs needs a number of files to scan at once, from 1 to %u.", kMaxJobs);
      return -1;
    }
    scanner.settings.jobs = jobs;
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + words));
    --i;
  }
  return 0;
}

}  // namespace

std::vector<std::string> TakeNamesAfterOptionsEnd(std::vector<std::string>& args) {
  std::vector<std::string> names;
  const auto end = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--");
  if (end == args.end()) return names;
  for (auto it = end + 1; it != args.end(); ++it) {
    // Only a name that would be read as a switch needs its host path; the
    // others (drive letters, DOS paths) are targets as they are written.
    std::string name = it->empty() || (*it)[0] != '-' ? *it : AbsoluteHostPath(*it);
    if (!name.empty()) names.push_back(std::move(name));
  }
  args.erase(end, args.end());
  return names;
}

int ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000) value = 1000000;  // far beyond any value that is kept
  }
  return static_cast<int>(negative ? -value : value);
}

// A glob or a list names many targets: one that is not there is said and
// the others scanned. When none is there, nothing can be run.
int TakeMissingTargets(Scanner& scanner) {
  RunState& run = scanner.run;
  if (run.missingTargets.empty()) return 0;
  if (run.targets.empty()) {
    run.reason = run.missingTargets.front() + " does not exist.";
    return -1;
  }
  // A missing target cleared what the last good one had set.
  run.pathMode = run.targets.back().pathMode;
  run.scanPath = run.targets.back().scanPath;
  run.pathDrive = run.targets.back().pathDrive;
  return 0;
}

int ProcessArguments(Scanner& scanner, const std::vector<std::string>& commandLine) {
  RunState& run = scanner.run;
  run.exitCode = 0;
  BuildDriveTable(scanner);
  run.driveList.fill(-1);
  std::vector<std::string> args = commandLine;
  auto stop = [&run] {
    run.exitCode = 128;
    return -1;
  };
  if (TakeSettingsOption(scanner, args) != 0) return stop();
  if (TakeSignatureListOptions(scanner, args) != 0) return stop();
  TakeArchiveOption(scanner, args);
  if (TakeJobsOption(scanner, args) != 0) return stop();
  std::string quarantine;
  if (TakeHostPathOptions(scanner, args, quarantine) != 0) return stop();
  if (TakeExcludeOptions(scanner, args) != 0) return stop();
  if (TakeMaxFileSizeOption(scanner, args) != 0) return stop();
  if (TakeFilesFromOption(scanner, args) != 0) return stop();
  const std::vector<Argument> arguments = SortArguments(args);

  // The settings file comes before any switch, so a switch can undo a key.
  // Whether one found in the current directory may be used depends on what
  // is to be scanned, so the targets are looked at first (and then set anew).
  PreviewTargets(scanner, arguments);
  const bool found = LocateIniFile(scanner) == 0;
  run.targets.clear();
  run.driveList.fill(-1);
  scanner.settings.driveListMode = false;
  if (found && ReadIniFile(scanner) != 0) return stop();
  if (!quarantine.empty()) {
    std::string dos;
    if (!scanner.pc.dos().HostToDos(quarantine, dos)) {
      run.reason = "--quarantine: " + ShownText(quarantine) + " cannot be reached.";
      return stop();
    }
    SetQuarantineDir(scanner, dos);
  }

  for (const Argument& a : arguments) {
    if (a.kind == Argument::Drives) {
      scanner.settings.driveListMode = true;
      run.pathMode = kPathDriveList;
      TakeDriveArguments(scanner, a.following);
      continue;
    }
    if (a.kind == Argument::Switch) {
      if (ApplySwitch(scanner, a.upper, a.written) != 0) return stop();
      continue;
    }
    std::string target = a.written;
    if ((a.host && !scanner.pc.dos().HostToDos(a.written, target)) ||
        SetScanTarget(scanner, target) != 0) {
      if (!run.reason.empty()) return stop();
      run.missingTargets.push_back(ShownText(a.written));
    } else if (scanner.output.Scripted() && !scanner.output.dosPaths &&
               !(a.written.size() >= 2 && a.written[1] == ':')) {
      // A program that named a host path (not a drive letter's) reads host
      // paths back.
      scanner.output.hostPaths = true;
    }
  }
  return TakeMissingTargets(scanner) == 0 ? 0 : stop();
}

int TakeDriveArguments(Scanner& scanner, std::span<const std::string> following) {
  RunState& run = scanner.run;
  run.driveList.fill(-1);
  bool taken = false;
  const size_t count = DriveArgumentCount(following);
  size_t j = 0;
  for (; j < count; ++j) {
    const std::string& arg = following[j];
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

  // The root is a tree; otherwise what is on the host decides between a
  // directory and a file. A target that is not there is not scanned: the
  // caller names it (a typing error must not look like a clean scan).
  uint8_t attributes = 0;
  if (full.size() <= 3)
    run.pathMode = dos.MountOf(common::ToUpperAscii(full[0]) - 'A') ? kPathTree : kPathNone;
  else if (int rc = dos.GetAttributes(full, attributes); rc == 0)
    run.pathMode = (attributes & pc::dosattr::Directory) ? kPathTree : kPathFile;
  else if (rc == pc::doserr::AmbiguousName)
    run.reason = ShownText(std::string(argument)) + ": " + pc::doserr::Text(rc) + ".";
  if (run.pathMode == kPathNone) return -1;
  run.pathDrive = common::ToUpperAscii(full[0]) - 'A';
  run.scanPath = full;
  run.targets.push_back({run.pathMode, run.scanPath, run.pathDrive});
  return 0;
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
  WaitForKey(scanner.pc, "Press a key to continue . . .\r\n", false);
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
