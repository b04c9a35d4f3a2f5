// The scanner's side of the machine that faces the person.
#pragma once

#include "pc/machine.h"

namespace qmx::scan {

// The console on standard output (a terminal or plain lines), the
// terminal's keyboard and bell, and the real clock, whose waits are real only
// when a person watches the screen. (Script output has its own front end,
// QuietFrontEnd in scanner/app/scriptout.h.)
pc::HostFrontEnd ScannerFrontEnd();

}  // namespace qmx::scan
