// The scanner's settings and run results, and its command line.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/disk.h"
#include "pc/machine.h"
#include "scanner/app/archive.h"
#include "scanner/app/dialog.h"
#include "scanner/app/memcheck.h"
#include "scanner/app/progress.h"
#include "scanner/app/scriptout.h"
#include "scanner/engine/extsig.h"
#include "scanner/engine/sigdb.h"
#include "scanner/engine/siglist.h"

namespace qmx::scan {

struct ScanSettings {
  // Host paths left out of the scan (--exclude, --exclude-dir): shell
  // patterns matched against a file's or directory's host path or last name.
  std::vector<std::string> excludeFiles;
  std::vector<std::string> excludeDirs;
  // Files and members larger than this many bytes are said as not checked
  // (--max-filesize); 0 for no limit.
  uint64_t maxFileSize = 0;
  bool allowBreak = true;
  bool quarantineOn = false;
  bool multiDisk = false;
  bool lcdScreen = false;
  bool beep = true;
  bool eraseFile = false;
  bool skipMemoryScan = false;
  bool umbScan = false;
  bool fullScan = false;
  bool pause = true;
  bool allScan = false;
  bool driveListMode = false;
  bool report = false;
  bool heuristicScan = false;
  bool logCleanFiles = false;
  // Archives are opened and their members scanned (--no-archives: not).
  bool openArchives = true;
  // Disk images met in a walk are opened: their boot records checked, their
  // FAT volumes walked.
  bool openImages = true;
  // Files read and matched at once (--jobs; the command line makes the
  // processors online the default). 1: one after the other, on the walking thread.
  unsigned jobs = 1;
  int16_t frequencyDays = 0;
  std::string iniPath = "DARLIMEX.INI";
  std::string reportPath = "QMX-STAT.LOG";
  std::string quarantineDir;
  std::string alertMessage;
};

enum PathMode : int { kPathNone = 0, kPathDriveList = 1, kPathTree = 2, kPathFile = 4 };

// One target of the command line: a directory tree or a file.
struct ScanTarget {
  int pathMode = kPathNone;
  std::string scanPath;
  int pathDrive = 0;
};

struct RunState {
  int exitCode = 0;
  int pathMode = kPathNone;
  std::string scanPath;
  int pathDrive = 0;
  // Every target of the command line in order (a shell glob gives many);
  // pathMode, scanPath and pathDrive describe the last one.
  std::vector<ScanTarget> targets;
  std::array<int16_t, 32> driveList = MakeEmptyDriveList();
  // Counted in full width: a 16-bit count would wrap negative past 32767
  // findings and turn "found" into "nothing found".
  int virusCount = 0;
  int suspiciousCount = 0;
  bool memoryAlert = false;
  // Findings outside files, which count for the exit code as files do.
  bool bootFinding = false;
  bool memoryFinding = false;
  // Ctrl-C stopped the scan: what was not scanned is not known to be clean.
  bool interrupted = false;
  // What could not be checked (a file, directory, volume, archive member or
  // boot record): in the scan whose totals come next, and in the whole run.
  // "Nothing found" is then not "clean", and the exit code says so.
  int uncheckedCount = 0;
  int uncheckedTotal = 0;
  // Why the command line cannot be run, said in one line instead of the
  // usage text (after it, when usageToo).
  std::string reason;
  bool usageToo = false;
  // What in the command line is wrong, named for standard error before
  // anything else (an unknown option or switch); the usage text follows it
  // on the DOS screen only.
  std::string complaint;
  // Targets named on the command line that are not there, as written: said
  // and counted as not checked while the others are scanned.
  std::vector<std::string> missingTargets;

  // The exit code of a run that found nothing but could not check everything.
  static constexpr int kExitNotChecked = 3;

  // Every ERROR line, and every line that says something was not checked,
  // counts here, once.
  void NoteUnchecked() {
    ++uncheckedCount;
    ++uncheckedTotal;
  }
  // The same for what is said before the scan whose totals will count it
  // (a target that is not there).
  void NoteUncheckedBeforeScan() {
    ++uncheckedCarried;
    ++uncheckedTotal;
  }
  int uncheckedCarried = 0;
  // Files counted in the totals of every scan of the run.
  uint64_t filesTotal = 0;
  // The exit code given, or kExitNotChecked for a 0 when something could not be checked.
  [[nodiscard]] int WithUnchecked(int code) const {
    return code == 0 && uncheckedTotal > 0 ? kExitNotChecked : code;
  }

  static constexpr std::array<int16_t, 32> MakeEmptyDriveList() {
    std::array<int16_t, 32> list{};
    list.fill(-1);
    return list;
  }
};

// Drive classes of the drive table.
enum DriveClass : int16_t { kDriveAbsent = 0, kDriveLocal = 1, kDriveNetwork = 170 };
using DriveTable = std::array<int16_t, 32>;

// The report log of the run (opened by its first line).
struct ReportLog {
  // The log's directory, held open: the log is opened, moved aside and
  // created in it, and runs writing the same log lock it.
  pc::DosDir directory;
  std::string name;  // the log's name in that directory, as the host spells it
  pc::DosFile file;
  bool open = false;
  bool opened = false;          // the log was opened in this run (and so exists)
  bool toldIncomplete = false;  // a write failed and the user was told
  bool toldUnopened = false;    // the log could not be opened and the user was told
  bool lockStuck = false;       // another program held the folder's lock too long
  int failure = 0;              // DOS error of the last open that failed
  // Why the name the settings gave cannot be a DOS path (then the log is
  // never opened, and that is said as a log that cannot be opened is).
  std::string unusable;
};

// Directories and files to leave out (IGNOREDIR, IGNOREFILE), full paths.
enum class IgnoreKind { Directory, File };
struct IgnoreLists {
  std::vector<std::string> directories;
  std::vector<std::string> files;
};

// Everything one run of the scanner owns. Built by main (or by a test) and
// passed to every part of the program.
struct Scanner {
  explicit Scanner(pc::Machine& machine) : pc(machine) {}
  pc::Machine& pc;
  ScanSettings settings;
  RunState run;
  DriveTable drives{};
  ReportLog log;
  IgnoreLists ignore;
  SignatureDatabase signatures = SignatureDatabase::BuiltIn();
  // What one archive on disk may cost to look into.
  ArchiveLimits archiveLimits;
  // How many archives and disk images enclose what is being walked now: the
  // archive depth limit counts them all, one inside the other.
  int containerDepth = 0;
  // The one scan buffer, reused for every file.
  std::vector<uint8_t> scanBuffer = std::vector<uint8_t>(8192);
  // The disk handler the boot sector transfers go through, chosen by the first.
  common::DiskHandler diskHandler;
  MemoryScanProgress memoryProgress;
  // Host path of the program's own executable, read by its integrity check.
  std::string programFile = "/proc/self/exe";
  // Program's own file as a DOS path (its directory may hold DARLIMEX.INI).
  std::string programPath;
  // Quarantine: the directory is made once per run, when the first copy is due,
  // and then held open; copies are made in it, never through its name again.
  bool quarantineReady = false;
  int quarantinedCount = 0;
  pc::DosDir quarantineHandle;
  std::set<std::string> quarantineNames;  // copies made in this run, upper case
  // Where files are moved when QUARANTINE= names no directory (full path,
  // found at the first move).
  std::string quarantineFallback;
  // The settings file named with --settings (a DOS path), used instead of a search.
  std::string settingsFile;
  // Settings and signature files used or passed over, said once the screen is set up.
  std::vector<std::string> startupNotes;
  bool alertSet = false;
  ExternalSignatureLocation externalSignatures;
  SignatureListSettings signatureLists;
  // Output for scripts (--infected, --host-paths, --format) and where its lines go.
  OutputOptions output;
  std::FILE* scriptOut = stdout;
  // The progress line beside script output (on standard error).
  ProgressMeter progress;
};

// "--" ends the options, as in other Unix programs: it and the names after it
// are taken out of the arguments, and the names given back as targets (one
// that starts with '-' as its host path, so that no pass reads it as an
// option). To be called before anything else looks at the arguments.
std::vector<std::string> TakeNamesAfterOptionsEnd(std::vector<std::string>& args);
// 0 to go on, -1 to stop at once (exitCode is then 128). args[0] is the program.
[[nodiscard]] int ProcessArguments(Scanner& scanner, const std::vector<std::string>& args);
// The arguments after -D; gives how many it consumed.
int TakeDriveArguments(Scanner& scanner, std::span<const std::string> following);
// 0 when the text names a drive, directory or file; -1 otherwise.
[[nodiscard]] int SetScanTarget(Scanner& scanner, std::string_view argument);
void ShowUsage(Scanner& scanner);

// The decimal reading of -F and FREQUENCY: leading blanks and a sign, digits
// up to the first other character, no digits giving 0.
int ParseDecimal(std::string_view text);

}  // namespace qmx::scan
