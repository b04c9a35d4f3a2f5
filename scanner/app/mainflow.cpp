#include "scanner/app/mainflow.h"

#include <cstdio>
#include <set>

#include "common/doshelp.h"
#include "common/format.h"
#include "common/selfcheck.h"
#include "pc/biosdisk.h"
#include "pc/host.h"
#include "scanner/app/archive.h"
#include "scanner/app/archived_diskettes.h"
#include "scanner/app/banner.h"
#include "scanner/app/bootcheck.h"
#include "scanner/app/crit.h"
#include "scanner/app/dialog.h"
#include "scanner/app/drives.h"

#include "scanner/app/ini.h"
#include "scanner/app/memcheck.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
#include "scanner/app/sigload.h"
#include "scanner/app/walk.h"
#include "scanner/app/walk_file.h"
#include "scanner/app/walk_image.h"
#include "scanner/engine/bootscan.h"
#include "scanner/engine/filescan.h"

namespace qmx::scan {
namespace {

// The executable's own check: a changed program file may carry a virus, so
// the user is told and may stop here. Gives -1 when the user quits.
[[nodiscard]] int CheckOwnExecutable(Scanner& scanner) {
  if (common::CheckExecutableIntegrity(scanner.programFile) == 0) return 0;
  if (scanner.output.Scripted())
    SayOnStandardError(
        scanner,
        "WARNING! the program file is not as it was built: it has been changed, damaged "
        "or infected. Its results cannot be trusted.");
  AlarmBeep(scanner.pc, scanner.settings.beep);
  ShowMessage(scanner,
              "WARNING! TORVAIN's program file is not as it was built: it has been\r\n"
              " changed, damaged or infected. Its results cannot be trusted.",
              false);
  scanner.pc.console().Write("\r\n Do you want to quit (Y/N)? ");
  const bool quit = GetYesNo(scanner.pc, scanner.settings.beep);
  scanner.pc.console().Write("\r\n");
  if (!quit) return 0;
  scanner.run.exitCode = 2;
  return -1;
}

// The external signature file: the one named (-V, EXTSIGS), else the first
// that the search finds and may use (see SearchedFileProblem). True when one
// is to be loaded.
[[nodiscard]] bool LocateSignatureFile(Scanner& scanner) {
  ExternalSignatureLocation& location = scanner.externalSignatures;
  pc::DosFs& dos = scanner.pc.dos();
  if (location.explicitPath) return LocateExternalSignatureFile(dos, location);
  for (const char* candidate : {"XTERNAL.SIG", "\\QMX30\\XTERNAL.SIG"}) {
    std::string full;
    if (!dos.Exists(candidate) || dos.FullPath(candidate, full) != 0) continue;
    if (const std::string problem = SearchedFileProblem(scanner, full); !problem.empty()) {
      scanner.startupNotes.push_back("Ignored signature file " + ShownText(full) + ": " + problem +
                                     ".");
      continue;
    }
    SetExternalSignatureFile(location, full);
    return true;
  }
  return false;
}

// The settings and signature files used or passed over, each in one line on
// the screen and in the report log.
void ShowStartupNotes(Scanner& scanner) {
  for (const std::string& note : scanner.startupNotes) {
    if (scanner.output.Scripted()) SayOnStandardError(scanner, note);
    scanner.pc.console().Write(" " + note + "\r\n");
    ReportLine(scanner, " " + note);
  }
  scanner.startupNotes.clear();
}

// In the -M loop over a stack of diskette images each diskette says which
// image it is, on the screen and in the log, before its lines and totals:
// the drive letter alone would name every one of them A:.
void NameDiskette(Scanner& scanner, int biosDisk) {
  if (!scanner.settings.multiDisk || biosDisk < 0 || biosDisk >= 0x80) return;
  const auto* images = dynamic_cast<const pc::ImageBiosDisks*>(&scanner.pc.disks());
  if (!images) return;
  const std::string path = images->ImagePath(static_cast<uint8_t>(biosDisk));
  if (path.empty()) return;
  const std::string line = " Diskette image: " + ShownText(path) + "\r\n";
  scanner.pc.console().Write("\r\n" + line);
  ReportLine(scanner, line);
}

// The BIOS disk the target's drive is a volume of, or -1.
[[nodiscard]] int BiosDiskOf(Scanner& scanner, const ScanTarget& target) {
  const pc::DriveMount* mount = scanner.pc.dos().MountOf(target.pathDrive);
  return mount ? mount->biosDisk : -1;
}

// A diskette drive holding a stack of images given on the command line. The
// -M loop works through such a stack to its end without asking, on a
// terminal too: every diskette is already there, nobody has to put it in.
[[nodiscard]] bool HoldsDisketteStack(Scanner& scanner, int biosDisk) {
  return biosDisk >= 0 && biosDisk < 0x80 &&
         scanner.pc.disks().StackedDiskettes(static_cast<uint8_t>(biosDisk)) > 1;
}

// Scans one directory target, with the diskette loop of -M.
void ScanTree(Scanner& scanner, const ScanTarget& target, bool checkBootRecords) {
  RunState& run = scanner.run;
  // Each diskette of the -M loop shows its own totals; the verdict and the
  // exit code cover them all, so a finding on an early diskette still counts.
  const int biosDisk = BiosDiskOf(scanner, target);
  NameDiskette(scanner, biosDisk);
  ScanDrive(scanner, target.pathDrive, target.scanPath, checkBootRecords);
  int totalViruses = run.virusCount, totalSuspicious = run.suspiciousCount;
  const bool asked = scanner.pc.keyboard().Interactive() && !HoldsDisketteStack(scanner, biosDisk);
  while (scanner.settings.multiDisk && !run.interrupted) {
    pc::Console& console = scanner.pc.console();
    constexpr std::string_view kAnother = "\r\nWould you like to scan another disk (Y/N)?";
    char answer = 0;
    bool inserted = false;
    if (asked) {
      answer = static_cast<char>(WaitForKey(scanner.pc, kAnother, false) & 0xFF);
    } else {
      console.Write(kAnother);
      console.Flush();
      // Nobody to answer, or a stack that needs nobody: the stack of
      // diskette images is worked through to its end, so a box of images
      // is checked in one run.
      inserted =
          biosDisk >= 0 && biosDisk < 0x80 && scanner.pc.disks().InsertNextDiskette(biosDisk);
      answer = inserted ? 'Y' : 'N';
    }
    if (static_cast<unsigned char>(answer) >= 0x20) console.Write(std::string(1, answer));
    console.Write("\r\n");
    if (answer != 'y' && answer != 'Y') break;
    constexpr std::string_view kPutNext = "Put the next disk in the same drive and press ENTER\r\n";
    if (inserted) {
      console.Write(kPutNext);
    } else {
      WaitForKey(scanner.pc, kPutNext);
      if (biosDisk >= 0 && biosDisk < 0x80) scanner.pc.disks().InsertNextDiskette(biosDisk);
    }
    NameDiskette(scanner, biosDisk);
    ScanDrive(scanner, target.pathDrive, target.scanPath);
    totalViruses += run.virusCount;
    totalSuspicious += run.suspiciousCount;
  }
  run.virusCount = totalViruses;
  run.suspiciousCount = totalSuspicious;
}

// Several targets (what a shell glob gives): each in turn, files named one
// after the other scanned together as one list, each directory as a drive
// of a drive list (its boot records checked once a drive), totals summed.
// A directory on a drive holding a stack of diskettes is scanned on every
// diskette of the stack with -M, as when it is the only target.
// Each target that is not there, in one line (on standard error when the
// output is a script's), counted as not checked.
void SayMissingTargets(Scanner& scanner) {
  for (const std::string& name : scanner.run.missingTargets) {
    const std::string line = name + " does not exist.";
    if (scanner.output.Scripted()) SayOnStandardError(scanner, line);
    scanner.pc.console().Write("\r\n " + line + "\r\n");
    ReportLine(scanner, " " + line + "\r\n");
    scanner.run.NoteUncheckedBeforeScan();
  }
}

void ScanTargets(Scanner& scanner) {
  RunState& run = scanner.run;
  int totalViruses = 0, totalSuspicious = 0;
  std::set<int> checkedDrives;
  const std::vector<ScanTarget> targets = run.targets;
  for (size_t i = 0; i < targets.size() && !run.interrupted;) {
    if (targets[i].pathMode == kPathFile) {
      std::vector<std::string> files;
      for (; i < targets.size() && targets[i].pathMode == kPathFile; ++i)
        files.push_back(targets[i].scanPath);
      ScanFileList(scanner, files);
    } else {
      const ScanTarget& target = targets[i++];
      const bool checkBootRecords = checkedDrives.insert(target.pathDrive).second;
      if (scanner.settings.multiDisk && HoldsDisketteStack(scanner, BiosDiskOf(scanner, target)))
        ScanTree(scanner, target, checkBootRecords);
      else
        ScanDrive(scanner, target.pathDrive, target.scanPath, checkBootRecords);
    }
    totalViruses += run.virusCount;
    totalSuspicious += run.suspiciousCount;
  }
  run.virusCount = totalViruses;
  run.suspiciousCount = totalSuspicious;
}

}  // namespace

int StartUp(Scanner& scanner) {
  pc::Console& console = scanner.pc.console();
  const int mode = console.VideoMode();
  if (mode == 0 || mode == 2 || mode == 7)
    scanner.settings.lcdScreen = true;
  else
    console.SetAttribute(7);
  console.ClearScreen();
  if (CheckBannerIntact() != 0) return -1;
  console.Write(BannerLine());
  console.Write("\r\n");
  console.SetWindow(3, 25);
  InstallBreakAndErrorHandlers(scanner.pc);
  if (LocateSignatureFile(scanner)) {
    LoadExternalSignatures(scanner);
    scanner.startupNotes.push_back("Using signature file " +
                                   ShownText(scanner.externalSignatures.path));
  }
  if (!LoadSignatureLists(scanner)) return -1;
  scanner.signatures.Init();
  if (!scanner.settings.skipMemoryScan) {
    MemoryScanContext memory{scanner.pc,
                             scanner.signatures,
                             scanner.memoryProgress,
                             scanner.settings.beep,
                             scanner.settings.allowBreak,
                             scanner.settings.umbScan,
                             std::nullopt,
                             {},
                             {}};
    if (ScanMemory(memory)) {
      scanner.run.memoryAlert = true;
      scanner.run.memoryFinding = true;
      WriteRecord(scanner.output,
                  ScanRecord{memory.foundWhere,
                             "",
                             ScanRecord::Verdict::Infected,
                             memory.foundName,
                             "memory",
                             {},
                             "",
                             {},
                             memory.foundAddress},
                  scanner.scriptOut);
      ShowMessage(scanner, "A virus signature is found in memory!", false);
    } else {
      console.ClearWindow();
    }
  }
  NoteReadOnlyDiskettes(scanner);
  ShowStartupNotes(scanner);
  if (CheckOwnExecutable(scanner) != 0) return -1;
  BootScanContext boot = MakeBootScanContext(scanner);
  if (DetectMbrStealth(boot)) {
    scanner.run.memoryAlert = true;
    scanner.run.memoryFinding = true;
    WriteRecord(
        scanner.output,
        ScanRecord{
            "memory", "", ScanRecord::Verdict::Suspicious, "Stealth-Boot-Virus", "memory", {}, ""},
        scanner.scriptOut);
    AlarmBeep(scanner.pc, scanner.settings.beep);
    ShowMessage(scanner, "A stealth boot sector virus may be active in memory!", false);
    ShowMessage(scanner, "For accurate results, you should boot from a clean DOS disk first.",
                true);
  }
  console.Write("\r\n");
  return 0;
}

void RunScans(Scanner& scanner) {
  RunState& run = scanner.run;
  if (!IsScanDue(scanner)) {
    scanner.pc.console().Write("\r\n It's not time to scan yet.\r\n");
    return;
  }
  SayMissingTargets(scanner);
  if (scanner.settings.driveListMode) {
    int totalViruses = 0, totalSuspicious = 0;
    for (int16_t drive : run.driveList) {
      if (drive < 0 || run.interrupted) break;
      ScanDriveRoot(scanner, drive);
      totalViruses += run.virusCount;
      totalSuspicious += run.suspiciousCount;
    }
    run.virusCount = totalViruses;
    run.suspiciousCount = totalSuspicious;
    return;
  }
  if (run.targets.size() > 1) {
    ScanTargets(scanner);
    return;
  }
  switch (run.pathMode) {
    case kPathTree:
      ScanTree(scanner,
               run.targets.empty() ? ScanTarget{run.pathMode, run.scanPath, run.pathDrive}
                                   : run.targets[0],
               true);
      break;
    case kPathFile:
      // An archive or disk image named alone is scanned through its members,
      // with their lines and totals as for a list of files.
      if ((scanner.settings.openArchives && IsArchiveName(run.scanPath)) ||
          (scanner.settings.openImages && IsImageName(run.scanPath)))
        ScanFileList(scanner, {run.scanPath});
      else
        ScanSingleFile(scanner, run.scanPath);
      break;
    default:
      // A memory image named alone is what is to be scanned: it was, at
      // start-up, and the findings give the exit code.
      if (!(run.targets.empty() && scanner.pc.memory().Present() &&
            !scanner.settings.skipMemoryScan))
        run.exitCode = 128;
      break;
  }
}

int ScannerMain(Scanner& scanner, const std::vector<std::string>& args) {
  RunState& run = scanner.run;
  common::FlushDiskBuffers(scanner.pc);
  if (ProcessArguments(scanner, args) == 0 && StartUp(scanner) == 0) {
    scanner.progress.Start(ChooseProgressMode(scanner.output.progress, scanner.output.Scripted(),
                                              pc::StandardErrorIsTerminal()),
                           stderr, pc::SteadyMilliseconds, pc::StandardOutputIsTerminal());
    RunScans(scanner);
  }
  // What follows on standard error stands on lines of its own.
  scanner.progress.Erase();
  if (run.exitCode == 128) {
    // A wrong option is named first, on standard error; the usage text
    // follows on the DOS screen, not in the output a script reads.
    if (!run.complaint.empty()) std::fprintf(stderr, "torvain: %s\n", run.complaint.c_str());
    // What cannot be run is said in one line (a target that is not there);
    // otherwise the usage text tells how the command line goes.
    if ((run.reason.empty() || run.usageToo) &&
        !(scanner.output.Scripted() && !run.complaint.empty()))
      ShowUsage(scanner);
    if (!run.reason.empty()) scanner.pc.console().Write("\r\n " + run.reason + "\r\n");
  }
  if (run.virusCount > 0 || run.suspiciousCount > 0) {
    AlarmBeep(scanner.pc, scanner.settings.beep);
    // The log named is the one written, as the user named it; a log that
    // could never be opened is not pointed to.
    ShowMessage(scanner,
                scanner.settings.report && scanner.log.opened
                    ? "TORVAIN found infected/suspicious files! Check " +
                          ShownText(scanner.settings.reportPath) + " for details."
                    : "TORVAIN found infected/suspicious files!",
                true);
    // The user's own alert text (ALERTMSG) goes with the verdict it was written for.
    if (scanner.alertSet) ShowMessage(scanner, scanner.settings.alertMessage, false);
    if (scanner.settings.quarantineOn && QuarantinedCount(scanner) > 0)
      ShowMessage(scanner,
                  "TORVAIN copied the infected/suspicious files to the quarantine directory.",
                  true);
    run.exitCode = 1;
  }
  // A virus in memory or in a boot record is a finding as much as an
  // infected file; a scan stopped by Ctrl-C has not shown that the rest is
  // clean, and ends as a shell's command ends on SIGINT. Nothing found is
  // not "clean" either when something could not be checked: a script reading
  // the exit code must not take an unreadable file for a clean one.
  // A script that stopped a scan learns how far it got: its output holds
  // only the findings.
  if (run.interrupted && scanner.output.Scripted())
    SayOnStandardError(
        scanner, common::Format("stopped by Ctrl-C after %llu files; %d infected or suspicious",
                                static_cast<unsigned long long>(run.filesTotal),
                                run.virusCount + run.suspiciousCount));
  if (run.bootFinding || run.memoryFinding)
    run.exitCode = 1;
  else if (run.interrupted && run.exitCode == 0 && run.virusCount == 0 && run.suspiciousCount == 0)
    run.exitCode = 130;
  else
    run.exitCode = run.WithUnchecked(run.exitCode);
  return run.exitCode;
}

}  // namespace qmx::scan
