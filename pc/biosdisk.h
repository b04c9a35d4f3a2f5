// BIOS disk service (INT 13h). Drives 80h, 00h and 01h are disk images.
#pragma once

#include <cstdint>
#include <span>

namespace qmx::pc {

namespace biosstatus {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t BadCommand = 0x01;
constexpr uint8_t SectorNotFound = 0x04;
constexpr uint8_t WriteProtected = 0x03;
constexpr uint8_t Timeout = 0x80;  // drive not ready / not present
}  // namespace biosstatus

class BiosDisks {
 public:
  virtual ~BiosDisks() = default;
  virtual uint8_t Reset(uint8_t drive) = 0;
  virtual uint8_t Verify(uint8_t drive, int cylinder, int head, int sector, int count) = 0;
};

// A PC with no disk images: every drive answers as a missing drive does.
class NoBiosDisks : public BiosDisks {
 public:
  uint8_t Reset(uint8_t) override { return biosstatus::Timeout; }
  uint8_t Verify(uint8_t, int, int, int, int) override { return biosstatus::Timeout; }
};

}  // namespace qmx::pc
