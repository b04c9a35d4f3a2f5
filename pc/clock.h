// DOS date and time, the BIOS tick count and busy waits.
#pragma once

#include <cstdint>
#include <functional>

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
  // The same wait, ended early once `stop` says so (a key was pressed); true
  // when it was. A clock that cannot look during its wait waits it whole
  // and leaves the look to its caller.
  virtual bool DelayUnless(int milliseconds, const std::function<bool()>& stop) {
    (void)stop;  // looked at by the caller after the whole wait
    Delay(milliseconds);
    return false;
  }
};

}  // namespace qmx::pc
