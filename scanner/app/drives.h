// The drive table and the drive tests: which letters exist, which are local,
// network, removable or CD-ROM drives, and whether a diskette is in.
#pragma once

#include "scanner/app/settings.h"

namespace qmx::scan {

void BuildDriveTable(Scanner& scanner);
int IsLocalDrive(const Scanner& scanner, int drive);
// Lists every local drive from C: to Z: in driveList; driveListMode on; gives 1.
int ListLocalDrives(Scanner& scanner);
// The drive that is scanned for a driveList entry: the listed drive itself.
int ResolveDriveNumber(const Scanner& scanner, int drive);

int FloppyReady(pc::Machine& machine, int biosDrive);
int IsRemovableDrive(pc::Machine& machine, int drive);
int IsRemoteDrive(pc::Machine& machine, int drive);
int IsCdRomDrive(pc::Machine& machine, int drive);
int MapSingleFloppyLetter(pc::Machine& machine, int drive);
// 0 when the drive can be used, -1 after telling the user it is not ready.
int EnsureDriveReady(Scanner& scanner, int drive);

}  // namespace qmx::scan
