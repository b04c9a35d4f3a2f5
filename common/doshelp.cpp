#include "common/doshelp.h"

#include "common/format.h"

namespace qmx::common {

bool IsWindowsRunning(pc::Machine& machine) {
  pc::MultiplexRegs r;
  r.ax = 0x160A;
  machine.environment().Multiplex(r);
  if (r.ax == 0) return true;
  r = {};
  r.ax = 0x1600;
  machine.environment().Multiplex(r);
  if ((r.ax & 0x7F) != 0) return true;
  r = {};
  r.ax = 0x4680;
  machine.environment().Multiplex(r);
  return r.ax == 0;
}

bool HasWindirVariable(const pc::Environment& environment) {
  // A count of strings, not of bytes: only the first 512 are looked at.
  const size_t n = std::min<size_t>(environment.strings.size(), 512);
  for (size_t i = 0; i < n; ++i)
    if (environment.strings[i].compare(0, 7, "windir=") == 0) return true;
  return false;
}

bool WindowsPresent(pc::Machine& machine) {
  return IsWindowsRunning(machine) || HasWindirVariable(machine.environment());
}

void FlushDiskBuffers(pc::Machine& machine) {
  // DOS keeps dirty buffers; the host writes through. Files that must reach
  // the medium are committed where they are written.
  machine.console().Flush();
}

int DeleteFile(pc::DosFs& dos, std::string_view path) {
  uint8_t attributes = 0;
  if (dos.GetAttributes(path, attributes) != 0) return dos.Exists(path) ? -1 : 0;
  // Whether the attribute could be cleared, the deletion tells.
  if (attributes & pc::dosattr::ReadOnly)
    (void)dos.SetAttributes(path, static_cast<uint8_t>(attributes & ~pc::dosattr::ReadOnly));
  return dos.Delete(path) == 0 ? 0 : -1;
}

std::string FormatDateTime(const pc::DosDateTime& now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* suffix = now.hour < 12 ? "am" : "pm";
  const int hour = (now.hour == 0 || now.hour == 12) ? 12
                   : now.hour > 12                   ? now.hour - 12
                                                     : now.hour;
  return Format("%s, %s %d, %04d, %d:%02d %s", kDays[now.dayOfWeek % 7],
                kMonths[(now.month + 11) % 12], now.day, now.year, hour, now.minute, suffix);
}

std::string FormatDateTime(const pc::Clock& clock) {
  return FormatDateTime(clock.Now());
}

void Reboot(pc::Machine& machine, int kind) {
  machine.Restart(kind);
}

uint16_t ReadKeyIfAny(pc::Keyboard& keyboard) {
  return keyboard.KeyWaiting() ? keyboard.ReadKey() : 0;
}

void FlushKeyboard(pc::Keyboard& keyboard) {
  while (keyboard.KeyWaiting())
    keyboard.ReadKey();
}

bool IsSingleFloppy(pc::Machine& machine) {
  const uint16_t equipment = machine.environment().EquipmentWord();
  if ((equipment & 1) && (equipment & 0xC0)) return false;
  // DOS would be told here that the one drive last served A: (byte 0000:0504);
  // the emulated DOS keeps no such record.
  return true;
}

}  // namespace qmx::common
