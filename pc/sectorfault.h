// A disk fault as a machine setting: sectors of a BIOS disk that answer
// transfers with an error status (see pc/diskfaults.h for the disks that
// carry them out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx::pc {

struct SectorFault {
  uint8_t drive = 0x80;
  uint64_t first = 0;  // LBA range, both ends included
  uint64_t last = 0;
  uint8_t status = 0x10;  // BIOS status of a failed transfer (default: uncorrectable data error)
  int times = -1;         // transfers that fail before the sectors work again; -1 always
};

// The value of a disk's ",bad=" option: "LBA[-LBA][:STATUS][*TIMES]", LBA
// decimal, STATUS hexadecimal (00h is refused: it means success), TIMES
// decimal. False with a message for anything else.
bool ParseSectorFault(std::string_view value, uint8_t drive, SectorFault& fault,
                      std::string& error);

}  // namespace qmx::pc
