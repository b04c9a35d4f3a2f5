// DOS date and time, the BIOS tick count and busy waits.
#pragma once

#include <cstdint>

namespace qmx::pc {

struct DosDateTime {
  int year = 1980;
  int month = 1;      // 1-12
  int day = 1;        // 1-31
  int dayOfWeek = 2;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DosDateTime Now() const = 0;       // DOS 2Ah and 2Ch
  virtual uint32_t Ticks() const = 0;        // BIOS ticks since midnight (18.2 Hz)
  virtual void Delay(int milliseconds) = 0;  // a wait the user sees
};

}  // namespace qmx::pc
