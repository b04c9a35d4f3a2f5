#include "scanner/app/crit.h"

namespace qmx::scan {

void InstallBreakAndErrorHandlers(pc::Machine& machine) {
  pc::InstallBreakSignal();
  // DOS's own break checking and write verification are the host's business;
  // there is nothing to switch off. The marker byte at 0000:0320 goes into the
  // machine's memory (the loaded copy of a memory image, never its file).
  machine.memory().WriteByte(0x0320, 1);
}

}  // namespace qmx::scan
