// Disks given as emulator images (VHD, QCOW2, VMDK) are read only: a removal
// that needs to write one fails, and says why and how to make a writable
// copy, rather than calling the disk write-protected as for ",ro".
#pragma once

#include <string>
#include <string_view>

#include "scanner/app/settings.h"

namespace qmx::scan {

// "the disk is a VHD image, read-only here; ..." when the BIOS disk is a
// container image, "" otherwise.
std::string ContainerImageNotWritten(Scanner& scanner, int biosDisk);
// The same for the drive a DOS path ("C:\GAME\X.COM") lies on.
std::string ContainerImageNotWrittenAt(Scanner& scanner, std::string_view dosPath);

}  // namespace qmx::scan
