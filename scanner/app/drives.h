// The drive table and the drive tests: which letters exist, which are local,
// network, removable or CD-ROM drives, and whether a diskette is in.
#pragma once

#include "scanner/app/settings.h"

namespace qmx::scan {

void BuildDriveTable(Scanner& scanner);
bool IsLocalDrive(const Scanner& scanner, int drive);
// Lists every local drive from C: to Z: in driveList; driveListMode on.
void ListLocalDrives(Scanner& scanner);

// True when the diskette in the BIOS drive answers a verify (four tries,
// with a reset between two).
[[nodiscard]] bool FloppyReady(pc::Machine& machine, int biosDrive);

// DOS's answer to whether a drive is remote (IOCTL 4409h).
enum class RemoteAnswer {
  Local,
  Remote,
  // Local, with a device attribute word of exactly 0800h: neither counts it
  // as remote nor lets its boot records be checked.
  LocalAttributes0800,
  Refused,  // DOS does not know the drive
};
// Local for every drive under DOS versions before 3.10, which cannot be asked.
[[nodiscard]] RemoteAnswer QueryRemote(pc::Machine& machine, int drive);
bool IsCdRomDrive(pc::Machine& machine, int drive);
// 0 when the drive can be used, -1 after telling the user it is not ready.
[[nodiscard]] int EnsureDriveReady(Scanner& scanner, int drive);

}  // namespace qmx::scan
