// Feeds arbitrary text to the device settings of a machine file ("display
// mono", "drive-fault A=not-ready*2", a disk's "bad=..." value), as a
// user's machine file would hold them. What is accepted must make sense.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/pcsettings.h"
#include "pc/sectorfault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t space = text.find(' ');
  const std::string_view name = text.substr(0, space);
  const std::string_view value = space == std::string_view::npos ? "" : text.substr(space + 1);
  qmx::pc::PcSettings settings;
  std::string error;
  if (qmx::pc::IsPcSetting(name)) {
    if (!qmx::pc::ApplyPcSetting(name, value, settings, error) && error.empty()) std::abort();
    if (settings.xmsKb < -1 || settings.xmsKb > 65535) std::abort();
    for (const qmx::pc::DriveFault& f : settings.driveFaults)
      if (f.letter < 'A' || f.letter > 'Z' || f.times == 0 || f.times < -1) std::abort();
    if (settings.dosVersion && (*settings.dosVersion >> 8) < 2) std::abort();
  }
  qmx::pc::SectorFault fault;
  if (qmx::pc::ParseSectorFault(text, 0x80, fault, error)) {
    if (fault.first > fault.last || fault.status == 0 || fault.times == 0 || fault.times < -1)
      std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
