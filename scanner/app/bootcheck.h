// The boot records of a drive checked before its walk, as the scanner tells
// the person about them: the result line, the key before a removal, the
// removal itself (asked for by a person at the keyboard, or by -E when
// nobody is there and a virus record names what was found) with where the
// old sector is kept, on the screen and in the report log.
#pragma once

#include <cstdint>

#include "scanner/app/settings.h"
#include "scanner/engine/bootscan.h"

namespace qmx::scan {

// Results of the checks.
enum class BootOutcome {
  Clean,
  Finding,     // infected or suspicious, removed or not
  ReadError,   // a record could not be read
  NotChecked,  // a record holds no virus but is no boot record of its kind
};

// The script line's verdict and name for a boot record's check.
void SetBootRecordVerdict(ScanRecord& record, const BootCheck& check);

// The engine's boot record checks with this run's disk handler and signatures.
BootScanContext MakeBootScanContext(Scanner& scanner);

// Each gives its outcome, having said it. ScanBootRecords opens with the
// "Scanning MBR/BR" line and takes the hard disk's records or the diskette's
// boot sector, as the drive is.
[[nodiscard]] BootOutcome ScanBootRecords(Scanner& scanner, int dosDrive);
// `letter` names the drive in the script lines (the diskette's own letter by default).
[[nodiscard]] BootOutcome ScanHardDiskBootRecords(Scanner& scanner, char letter = 'C');
[[nodiscard]] BootOutcome ScanDisketteBootSector(Scanner& scanner, uint8_t biosDrive,
                                                 char letter = 0);

}  // namespace qmx::scan
