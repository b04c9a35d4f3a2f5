#include "pc/environment.h"

#include <algorithm>

namespace qmx::pc {

void Environment::Multiplex(MultiplexRegs& regs) const {
  switch (regs.ax) {
    case 0x160A:  // Windows 3.1+ version: AX = 0 when running
      if (windowsRunning) regs.ax = 0;
      break;
    case 0x1600:  // enhanced mode check: AL non-zero (and not 80h) when running
      if (windowsRunning) regs.ax = 0x0003;
      break;
    case 0x4680:  // real/standard mode check: AX = 0 when running
      if (windowsRunning) regs.ax = 0;
      break;
    case 0x150B: {  // CD-ROM drive check
      const bool served =
          std::find(cdromDrives.begin(), cdromDrives.end(), regs.cx) != cdromDrives.end();
      if (!cdromDrives.empty()) regs.bx = 0xADAD;
      regs.ax = served ? 0x5AD8 : 0;
      break;
    }
    default:
      break;
  }
}

uint16_t Environment::EquipmentWord() const {
  // Bit 0: diskette drives present; bits 6-7: their number minus one. Bits
  // 4-5 = 10b: 80-column colour.
  uint16_t word = 0x0020;
  if (floppyCount > 0)
    word |= 0x0001 | static_cast<uint16_t>(((std::min(floppyCount, 4) - 1) & 3) << 6);
  return word;
}

}  // namespace qmx::pc
