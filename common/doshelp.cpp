#include "common/doshelp.h"

#include <array>

#include "common/format.h"
#include "pc/doserror.h"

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

int FindFirst(pc::DosFs& dos, std::string_view pattern, uint8_t attributeMask, pc::FindState& state) {
  return dos.FindFirst(pattern, attributeMask, state);
}

int FindNext(pc::DosFs& dos, pc::FindState& state) { return dos.FindNext(state); }

int CopyFile(pc::Machine& machine, std::string_view source, std::string_view destination) {
  pc::DosFs& dos = machine.dos();
  if (source == destination || dos.SameFile(source, destination)) return -1;
  pc::DosFile in;
  if (dos.Open(source, pc::OpenMode::Read, in) != 0) return -1;
  uint32_t length = 0;
  if (in.Length(length) != 0) return -1;

  // The copy is made under a temporary name beside the destination and put in
  // place only when complete: a failed copy (disk full, read error) leaves an
  // existing destination as it was instead of a truncated file in its place.
  std::string fullDestination;
  if (dos.FullPath(destination, fullDestination) != 0) return -1;
  const std::string directory = fullDestination.substr(0, fullDestination.rfind('\\') + 1);
  pc::DosFile out;
  std::string temporary;
  if (dos.CreateTemporary(directory, out, temporary) != 0) return -1;
  // A temporary that cannot be removed stays under its temporary name; the
  // destination is untouched either way.
  auto fail = [&] {
    out.Close();
    (void)dos.Delete(temporary);
    return -1;
  };

  int64_t remaining = length;
  std::array<uint8_t, 2048> block;
  for (;;) {
    size_t got = 0;
    if (in.Read(block, got) != 0) return fail();
    if (got == 0) break;
    remaining -= static_cast<int64_t>(got);
    size_t put = 0;
    if (out.Write(std::span(block.data(), got), put) != 0 || put < got) return fail();
  }
  in.Close();
  if (out.Commit() != 0) return fail();
  out.Close();
  // The rename replaces an existing destination, read-only or not, in one step.
  if (dos.RenameReplacing(temporary, destination) != 0) return fail();
  FlushDiskBuffers(machine);
  // A source shorter than its length said still leaves its copy in place.
  return remaining <= 0 ? 0 : -1;
}

std::string FormatDateTime(const pc::DosDateTime& now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* suffix = now.hour < 12 ? "am" : "pm";
  const int hour = (now.hour == 0 || now.hour == 12) ? 12 : now.hour > 12 ? now.hour - 12 : now.hour;
  return Format("%s, %s %d, %04d, %d:%02d %s", kDays[now.dayOfWeek % 7], kMonths[(now.month + 11) % 12],
                now.day, now.year, hour, now.minute, suffix);
}

std::string FormatDateTime(const pc::Clock& clock) { return FormatDateTime(clock.Now()); }

void Reboot(pc::Machine& machine, int kind) { machine.Restart(kind); }

uint16_t ReadKeyIfAny(pc::Keyboard& keyboard) {
  return keyboard.KeyWaiting() ? keyboard.ReadKey() : 0;
}

void FlushKeyboard(pc::Keyboard& keyboard) {
  while (keyboard.KeyWaiting()) keyboard.ReadKey();
}

bool IsSingleFloppy(pc::Machine& machine) {
  const uint16_t equipment = machine.environment().EquipmentWord();
  if ((equipment & 1) && (equipment & 0xC0)) return false;
  // DOS would be told here that the one drive last served A: (byte 0000:0504);
  // the emulated DOS keeps no such record.
  return true;
}

}  // namespace qmx::common
