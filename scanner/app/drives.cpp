/*
 * Builds and queries the 32-entry drive table on the Scanner, and tests whether diskettes are
 * ready. BuildDriveTable probes each letter through DOS and marks it absent, local or network.
 * IsLocalDrive and ListLocalDrives read the result. EnsureDriveReady uses the IOCTL removable test
 * and a BIOS verify, and asks the user for a diskette.
 */
#include "scanner/app/drives.h"

#include "common/doshelp.h"

namespace qmx::scan {

void BuildDriveTable(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  // Probing a drive makes it the current drive, so the current drive is saved here and set back at
  // the end.
  const int remembered = dos.CurrentDrive();
  scanner.drives.fill(kDriveAbsent);
  scanner.drives[0] = kDriveLocal;
  // A is always present, and B counts as a drive only when the machine has more than one floppy
  // drive.
  if (!common::IsSingleFloppy(scanner.pc)) scanner.drives[1] = kDriveLocal;
  for (int drive = 2; drive < 32; ++drive) {
    const bool remote = QueryRemote(scanner.pc, drive) == RemoteAnswer::Remote;
    // A remote drive that MSCDEX calls a CD-ROM is counted as local without a probe.
    if (remote && IsCdRomDrive(scanner.pc, drive)) {
      scanner.drives[drive] = kDriveLocal;
      continue;
    }
    // A drive exists only if DOS agrees to make it current; a refused letter stays absent.
    if (dos.SetCurrentDrive(drive) != 0) continue;
    scanner.drives[drive] = remote ? kDriveNetwork : kDriveLocal;
  }
  (void)dos.SetCurrentDrive(remembered);  // the drive that was current still is a drive
}

bool IsLocalDrive(const Scanner& scanner, int drive) {
  // The bounds check lets a caller pass any drive number; one outside 0 to 31 is simply not local.
  return drive >= 0 && drive < 32 && scanner.drives[drive] == kDriveLocal;
}

void ListLocalDrives(Scanner& scanner) {
  size_t j = 0;
  // Drives C to Z are written from the front of driveList in order, so with C and E local the list
  // starts 2, 4.
  for (int drive = 2; drive <= 25; ++drive)
    if (IsLocalDrive(scanner, drive)) scanner.run.driveList[j++] = static_cast<int16_t>(drive);
  scanner.settings.driveListMode = true;
}

bool FloppyReady(pc::Machine& machine, int biosDrive) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (machine.disks().Verify(static_cast<uint8_t>(biosDrive), 0, 0, 1, 1) == pc::biosstatus::Ok)
      return true;
    // There is no reset after the last try, because nothing follows it.
    if (attempt < 3) machine.disks().Reset(static_cast<uint8_t>(biosDrive));
  }
  return false;
}

RemoteAnswer QueryRemote(pc::Machine& machine, int drive) {
  // DOS versions before 3.10 cannot answer IOCTL 4409h, so no question is put to them.
  if (machine.environment().dosVersion < 0x030A) return RemoteAnswer::Local;
  uint16_t attributes = 0;
  if (machine.dos().IoctlDeviceAttributes(drive, attributes) != 0) return RemoteAnswer::Refused;
  if (attributes & 0x1000) return RemoteAnswer::Remote;
  return attributes == 0x0800 ? RemoteAnswer::LocalAttributes0800 : RemoteAnswer::Local;
}

bool IsCdRomDrive(pc::Machine& machine, int drive) {
  pc::MultiplexRegs r;
  r.ax = 0x150B;
  r.cx = static_cast<uint16_t>(drive);
  machine.environment().Multiplex(r);
  // AX=150Bh is MSCDEX's drive check: BX comes back as ADADh when MSCDEX is loaded, and AX is
  // nonzero when the drive is one of its CD-ROMs.
  return r.bx == 0xADAD && r.ax != 0;
}

int EnsureDriveReady(Scanner& scanner, int drive) {
  // On a single-floppy machine B is the same physical drive as A.
  if (drive == 1 && common::IsSingleFloppy(scanner.pc)) drive = 0;
  const pc::DriveMount* mount = scanner.pc.dos().MountOf(drive);
  // A mounted image's own BIOS disk number is used when it has one; otherwise the DOS drive number
  // stands in as the BIOS one.
  const int biosDrive = mount && mount->biosDisk >= 0 ? mount->biosDisk : drive;
  // There are at most four checks, each failed one followed by a prompt and a key wait; when all
  // four fail, the user is told and -1 is returned.
  for (int prompt = 0; prompt < 4; ++prompt) {
    // A drive DOS will not call removable (fixed, or a question refused) counts as ready.
    if (scanner.pc.dos().IoctlIsRemovable(drive) != pc::RemovableAnswer::Removable ||
        FloppyReady(scanner.pc, biosDrive))
      return 0;
    ShowMessage(scanner, "Please insert diskette and press ENTER . . .", true);
  }
  ShowMessage(scanner, "Drive is not ready. Operation aborted.", false);
  return -1;
}

}  // namespace qmx::scan
