// DOS critical errors (INT 24h): a request that meets a drive that is not
// ready or write-protected asks the program's critical-error handler whether
// to retry or fail it. Which drives fail that way is a machine setting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::pc {

enum class DriveFaultKind : uint8_t { NotReady, WriteProtected };

// A drive letter that fails DOS requests: not ready for any request, or
// write-protected for writes. `times` requests fail before the drive works
// (the user closed the door, moved the tab); -1 for always.
struct DriveFault {
  char letter = 'A';
  DriveFaultKind kind = DriveFaultKind::NotReady;
  int times = -1;
};

// The value of "--drive-fault": "X=not-ready[*TIMES]" or
// "X=write-protected[*TIMES]". False with a message otherwise.
bool ParseDriveFault(std::string_view value, DriveFault& fault, std::string& error);

// DOS error numbers of the two faults, as a failed request reports them.
inline constexpr int kDosErrorWriteProtected = 19;
inline constexpr int kDosErrorNotReady = 21;

// What DOS tells the handler: DI's error code (0 write-protected, 2 not
// ready, ...) and AX: bit 15 set for a device that is not a disk, AH bit 4
// (AX bit 12) retry allowed, AH bit 3 fail allowed, AH bit 0 a write; AL
// the drive (0 = A:).
struct CriticalError {
  int code = 0;
  uint16_t ax = 0;
};

enum class CriticalAnswer : uint8_t { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };

class CriticalErrors {
 public:
  std::vector<DriveFault> faults;
  // The program's handler; without one every critical error fails its request.
  std::function<CriticalAnswer(const CriticalError&)> handler;

  // DOS calls this before a request reaches a drive (0 = A:). 0: go on. A
  // fault calls the handler (retry allowed, fail allowed); Retry tries the
  // drive again, anything else fails the request with the DOS error of the
  // fault. A program is never ended from here: Abort fails the request too.
  int Check(int drive, bool write);
};

}  // namespace qmx::pc
