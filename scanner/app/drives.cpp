#include "scanner/app/drives.h"

#include "common/doshelp.h"

namespace qmx::scan {

void BuildDriveTable(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  const int remembered = dos.CurrentDrive();
  scanner.drives.fill(kDriveAbsent);
  scanner.drives[0] = kDriveLocal;
  if (!common::IsSingleFloppy(scanner.pc)) scanner.drives[1] = kDriveLocal;
  for (int drive = 2; drive < 32; ++drive) {
    const int remote = IsRemoteDrive(scanner.pc, drive);
    if (remote == 1 && IsCdRomDrive(scanner.pc, drive)) {
      scanner.drives[drive] = kDriveLocal;
      continue;
    }
    if (dos.SetCurrentDrive(drive) != 0) continue;
    scanner.drives[drive] = remote == 1 ? kDriveNetwork : kDriveLocal;
  }
  (void)dos.SetCurrentDrive(remembered);  // the drive that was current still is a drive
}

int IsLocalDrive(const Scanner& scanner, int drive) {
  return drive >= 0 && drive < 32 && scanner.drives[drive] == kDriveLocal ? 1 : 0;
}

int ListLocalDrives(Scanner& scanner) {
  size_t j = 0;
  for (int drive = 2; drive <= 25; ++drive)
    if (IsLocalDrive(scanner, drive)) scanner.run.driveList[j++] = static_cast<int16_t>(drive);
  scanner.settings.driveListMode = true;
  return 1;
}

int ResolveDriveNumber(const Scanner&, int drive) {
  // The listed letter is the drive the user means, even where a lower letter is absent.
  return drive;
}

int FloppyReady(pc::Machine& machine, int biosDrive) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (machine.disks().Verify(static_cast<uint8_t>(biosDrive), 0, 0, 1, 1) == pc::biosstatus::Ok) return 1;
    if (attempt < 3) machine.disks().Reset(static_cast<uint8_t>(biosDrive));
  }
  return 0;
}

int IsRemovableDrive(pc::Machine& machine, int drive) {
  switch (machine.dos().IoctlIsRemovable(drive)) {
    case pc::RemovableAnswer::Removable: return 1;
    case pc::RemovableAnswer::Fixed: return 0;
    case pc::RemovableAnswer::Refused: break;
  }
  return -1;
}

int IsRemoteDrive(pc::Machine& machine, int drive) {
  if (machine.environment().dosVersion < 0x030A) return 0;
  uint16_t attributes = 0;
  if (machine.dos().IoctlDeviceAttributes(drive, attributes) != 0) return -1;
  if (attributes & 0x1000) return 1;
  return attributes == 0x0800 ? 2 : 0;
}

int IsCdRomDrive(pc::Machine& machine, int drive) {
  pc::MultiplexRegs r;
  r.ax = 0x150B;
  r.cx = static_cast<uint16_t>(drive);
  machine.environment().Multiplex(r);
  return r.bx == 0xADAD && r.ax != 0 ? 1 : 0;
}

int MapSingleFloppyLetter(pc::Machine& machine, int drive) {
  if (machine.environment().dosVersion < 0x0314 || drive < 0 || drive > 2) return 0;
  // Every letter of the emulated DOS is its own drive: the logical drive map
  // has one letter per drive, so there is nothing to change.
  return 0;
}

int EnsureDriveReady(Scanner& scanner, int drive) {
  if (drive == 1 && common::IsSingleFloppy(scanner.pc)) drive = 0;
  const pc::DriveMount* mount = scanner.pc.dos().MountOf(drive);
  const int biosDrive = mount && mount->biosDisk >= 0 ? mount->biosDisk : drive;
  for (int prompt = 0; prompt < 4; ++prompt) {
    if (IsRemovableDrive(scanner.pc, drive) != 1 || FloppyReady(scanner.pc, biosDrive)) return 0;
    ShowMessage(scanner, "Please insert diskette and press ENTER . . .", true);
  }
  ShowMessage(scanner, "Drive is not ready. Operation aborted.", false);
  return -1;
}

}  // namespace qmx::scan
