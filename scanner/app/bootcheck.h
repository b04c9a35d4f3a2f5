// The boot records of a drive checked before its walk, as the scanner tells
// the person about them: the result line, the key before a removal, the
// removal itself (asked for by a person at the keyboard, or by -E when
// nobody is there) with where the old sector is kept, on the screen and in
// the report log.
#pragma once

#include <cstdint>

#include "scanner/app/settings.h"
#include "scanner/engine/bootscan.h"

namespace qmx::scan {

// Results of the checks: clean, infected or suspicious (removed or not), or
// a record could not be read.
constexpr int kBootClean = 0;
constexpr int kBootFinding = -1;
constexpr int kBootReadError = -2;

// The engine's boot record checks with this run's disk handler and signatures.
BootScanContext MakeBootScanContext(Scanner& scanner);

// Each gives kBootClean, kBootFinding or kBootReadError, having said its
// result. ScanBootRecords opens with the "Scanning MBR/BR" line and takes
// the hard disk's records or the diskette's boot sector, as the drive is.
int ScanBootRecords(Scanner& scanner, int dosDrive);
// `letter` names the drive in the script lines (the diskette's own letter by default).
int ScanHardDiskBootRecords(Scanner& scanner, char letter = 'C');
int ScanDisketteBootSector(Scanner& scanner, uint8_t biosDrive, char letter = 0);

}  // namespace qmx::scan
