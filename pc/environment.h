// What the program learns about the DOS around it: version, environment
// strings, multiplex answers, equipment word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmx::pc {

struct MultiplexRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

class Environment {
 public:
  uint16_t dosVersion = 0x0616;      // major * 256 + minor: DOS 6.22
  std::vector<std::string> strings;  // "NAME=value", in order
  int floppyCount = 0;               // diskette drives in the equipment word
  bool windowsRunning = false;       // answers of the Windows multiplex queries
  std::vector<int> cdromDrives;      // drives (0 = A:) served by the CD-ROM extension

  // INT 2Fh as far as the programs ask it: Windows (160Ah, 1600h, 4680h) and
  // the CD-ROM drive check (150Bh). Unknown functions leave the registers alone.
  void Multiplex(MultiplexRegs& regs) const;
  // INT 11h.
  uint16_t EquipmentWord() const;
};

}  // namespace qmx::pc
