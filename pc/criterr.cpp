/*
 * Turns --drive-fault values into DriveFault records and plays them back as DOS critical errors.
 * Check finds the first fault still armed for a drive access, asks the handler, and searches again
 * after each Retry, so a counted fault runs down.
 */
#include "pc/criterr.h"

#include <cctype>
#include <charconv>

namespace qmx::pc {

bool ParseDriveFault(std::string_view value, DriveFault& fault, std::string& error) {
  const std::string original(value);
  auto fail = [&] {
    error =
        "--drive-fault " + original + ": wants X=not-ready[*TIMES] or X=write-protected[*TIMES]";
    return false;
  };
  // At least a letter, '=' and one character of kind are needed; the letter is folded to upper
  // case.
  if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0])))
    return fail();
  fault = DriveFault();
  fault.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  std::string_view kind = value.substr(2);
  if (const size_t star = kind.find('*'); star != std::string_view::npos) {
    const std::string_view times = kind.substr(star + 1);
    const auto [end, ec] = std::from_chars(times.data(), times.data() + times.size(), fault.times);
    // The count after '*' must be whole digits and at least 1: '*0', '*' and '*x' fail.
    if (times.empty() || ec != std::errc() || end != times.data() + times.size() || fault.times < 1)
      return fail();
    kind = kind.substr(0, star);
  }
  if (kind == "not-ready") {
    fault.kind = DriveFaultKind::NotReady;
  } else if (kind == "write-protected") {
    fault.kind = DriveFaultKind::WriteProtected;
  } else {
    return fail();
  }
  return true;
}

int CriticalErrors::Check(int drive, bool write) {
  for (;;) {
    DriveFault* hit = nullptr;
    for (DriveFault& f : faults) {
      if (f.letter - 'A' != drive || f.times == 0) continue;
      if (f.kind == DriveFaultKind::WriteProtected && !write) continue;
      hit = &f;
      break;
    }
    if (!hit) return 0;
    // Only positive counts run down.
    if (hit->times > 0) --hit->times;
    CriticalError e;
    e.code = hit->kind == DriveFaultKind::NotReady ? 2 : 0;
    // Retry and fail allowed; the data area of the disk.
    e.ax = static_cast<uint16_t>(((0x18 | 0x06 | (write ? 1 : 0)) << 8) | (drive & 0xFF));
    const CriticalAnswer answer = handler ? handler(e) : CriticalAnswer::Fail;
    // With 'write-protected*2' on a write and a handler that always retries, two errors are raised
    // and then 0 returns; having no handler counts as Fail.
    if (answer != CriticalAnswer::Retry)
      return hit->kind == DriveFaultKind::NotReady ? kDosErrorNotReady : kDosErrorWriteProtected;
  }
}

}  // namespace qmx::pc
