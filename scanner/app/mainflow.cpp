#include "scanner/app/mainflow.h"

#include "common/crit.h"
#include "common/doshelp.h"
#include "common/selfcheck.h"
#include "scanner/app/banner.h"
#include "scanner/app/drives.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/walk.h"
#include "scanner/engine/bootscan.h"
#include "scanner/engine/filescan.h"
#include "scanner/engine/memscan.h"

namespace qmx::scan {
namespace {

// The executable's own check: a changed program file may carry a virus, so
// the user is told and may stop here. Gives -1 when the user quits.
int CheckOwnExecutable(Scanner& scanner) {
  if (common::CheckExecutableIntegrity(scanner.programFile) == 0) return 0;
  common::AlarmBeep(scanner.pc, scanner.settings.beep);
  ShowMessage(scanner,
              "WARNING! TORVAIN's program file is not as it was built: it has been\r\n"
              " changed, damaged or infected. Its results cannot be trusted.",
              false);
  scanner.pc.console().Write("\r\n Do you want to quit (Y/N)? ");
  const int quit = common::GetYesNo(scanner.pc, scanner.settings.beep);
  scanner.pc.console().Write("\r\n");
  if (!quit) return 0;
  scanner.run.exitCode = 2;
  return -1;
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
  common::InstallBreakAndErrorHandlers(scanner.pc);
  // On a machine with one diskette drive B: is another name for A:.
  if (common::IsSingleFloppy(scanner.pc)) MapSingleFloppyLetter(scanner.pc, 1);
  if (LocateExternalSignatureFile(scanner.pc.dos(), scanner.externalSignatures) == 1)
    LoadExternalSignatures(scanner.pc, scanner.externalSignatures, scanner.signatures);
  LoadSignatureLists(scanner.pc, scanner.signatureLists, scanner.signatures);
  scanner.signatures.Init();
  if (!scanner.settings.skipMemoryScan) {
    MemoryScanContext memory{scanner.pc,         scanner.signatures,          scanner.memoryProgress,
                             scanner.settings.beep, scanner.settings.allowBreak, scanner.settings.umbScan,
                             std::nullopt};
    if (ScanMemory(memory) == -1) {
      scanner.run.memoryAlert = true;
      ShowMessage(scanner, "A virus signature is found in memory!", false);
    } else {
      console.ClearWindow();
    }
  }
  if (CheckOwnExecutable(scanner) != 0) return -1;
  BootScanContext boot{scanner.pc, scanner.diskHandler, scanner.signatures, scanner.settings.beep};
  if (DetectMbrStealth(boot) == 1) {
    scanner.run.memoryAlert = true;
    common::AlarmBeep(scanner.pc, scanner.settings.beep);
    ShowMessage(scanner, "A stealth boot sector virus may be active in memory!", false);
    ShowMessage(scanner, "For accurate results, you should boot from a clean DOS disk first.", true);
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
  if (scanner.settings.driveListMode) {
    int totalViruses = 0, totalSuspicious = 0;
    for (int16_t drive : run.driveList) {
      if (drive < 0) break;
      ScanDriveRoot(scanner, ResolveDriveNumber(scanner, drive));
      totalViruses += run.virusCount;
      totalSuspicious += run.suspiciousCount;
    }
    run.virusCount = totalViruses;
    run.suspiciousCount = totalSuspicious;
    return;
  }
  switch (run.pathMode) {
    case kPathTree: {
      // Each diskette of the -M loop shows its own totals; the verdict and the
      // exit code cover them all, so a finding on an early diskette still counts.
      ScanDrive(scanner, run.pathDrive, run.scanPath);
      int totalViruses = run.virusCount, totalSuspicious = run.suspiciousCount;
      const pc::DriveMount* mount = scanner.pc.dos().MountOf(run.pathDrive);
      const int biosDisk = mount ? mount->biosDisk : -1;
      while (scanner.settings.multiDisk) {
        pc::Console& console = scanner.pc.console();
        pc::Keyboard& keyboard = scanner.pc.keyboard();
        console.Write("\r\nWould you like to scan another disk (Y/N)?");
        console.Flush();
        char answer = 0;
        bool inserted = false;
        if (keyboard.Interactive()) {
          answer = static_cast<char>(keyboard.ReadKey() & 0xFF);
        } else {
          // Nobody to answer: a stack of diskette images is worked through
          // to its end, so a box of images is checked in one unattended run.
          inserted = biosDisk >= 0 && biosDisk < 0x80 && scanner.pc.disks().InsertNextDiskette(biosDisk);
          answer = inserted ? 'Y' : 'N';
        }
        if (static_cast<unsigned char>(answer) >= 0x20) console.Write(std::string(1, answer));
        console.Write("\r\n");
        if (answer != 'y' && answer != 'Y') break;
        console.Write("Put the next disk in the same drive and press ENTER\r\n");
        if (!inserted) {
          common::FlushKeyboard(keyboard);
          console.Flush();
          keyboard.ReadKey();
          if (biosDisk >= 0 && biosDisk < 0x80) scanner.pc.disks().InsertNextDiskette(biosDisk);
        }
        ScanDrive(scanner, run.pathDrive, run.scanPath);
        totalViruses += run.virusCount;
        totalSuspicious += run.suspiciousCount;
      }
      run.virusCount = totalViruses;
      run.suspiciousCount = totalSuspicious;
      break;
    }
    case kPathFile:
      ScanSingleFile(scanner, run.scanPath);
      break;
    default:
      run.exitCode = 128;
      break;
  }
}

int ScannerMain(Scanner& scanner, const std::vector<std::string>& args) {
  RunState& run = scanner.run;
  common::FlushDiskBuffers(scanner.pc);
  if (ProcessArguments(scanner, args) == 0 && StartUp(scanner) == 0) RunScans(scanner);
  if (run.exitCode == 128) ShowUsage(scanner);
  if (run.virusCount > 0 || run.suspiciousCount > 0) {
    common::AlarmBeep(scanner.pc, scanner.settings.beep);
    ShowMessage(scanner,
                scanner.settings.report
                    ? "TORVAIN found infected/suspicious files! Check QMX-STAT.LOG for details."
                    : "TORVAIN found infected/suspicious files!",
                true);
    // The user's own alert text (ALERTMSG) goes with the verdict it was written for.
    if (scanner.alertSet) ShowMessage(scanner, scanner.settings.alertMessage, false);
    if (scanner.settings.quarantineOn && QuarantinedCount(scanner) > 0)
      ShowMessage(scanner, "TORVAIN copied the infected/suspicious files to the quarantine directory.", true);
    run.exitCode = 1;
  }
  return run.exitCode;
}

}  // namespace qmx::scan
