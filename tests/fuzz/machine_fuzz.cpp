// Machine settings from outside: any bytes as a machine file, or split at
// NUL bytes into a command line of machine options. Whatever is accepted
// makes a machine description the rest of the program can rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// What a parsed configuration promises.
void Check(const qmx::pc::MachineConfig& config) {
  for (const qmx::pc::DiskImageConfig& disk : config.disks) {
    Require(disk.drive == 0x00 || disk.drive == 0x01 || disk.drive == 0x80);
    Require(!disk.images.empty());
    Require(disk.drive < 0x80 || disk.images.size() == 1);
    for (const std::string& image : disk.images)
      Require(!image.empty() && image[0] == '/');
    if (disk.chs) {
      Require(disk.chs->cylinders >= 1 && disk.chs->cylinders <= 1024);
      Require(disk.chs->heads >= 1 && disk.chs->heads <= 256);
      Require(disk.chs->sectorsPerTrack >= 1 && disk.chs->sectorsPerTrack <= 63);
    }
  }
  for (const qmx::pc::DriveMount& mount : config.drives) {
    Require(mount.letter >= 'A' && mount.letter <= 'Z');
    Require(!mount.hostRoot.empty() && mount.hostRoot[0] == '/');
  }
  Require(config.memoryImage.empty() || config.memoryImage[0] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  qmx::pc::MachineConfig config;
  std::string error;
  bool ok = false;
  if (data[0] & 1) {
    ok = qmx::pc::ParseMachineText(text, "/nonexistent-qmx-fuzz", "fuzz.cfg", config, error);
  } else {
    std::vector<std::string> args{"torvain"};
    size_t at = 0;
    while (at <= text.size()) {
      const size_t end = std::min(text.find('\0', at), text.size());
      args.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    const size_t given = args.size();
    ok = qmx::pc::ExtractMachineOptions(args, config, error);
    if (ok) Require(args.size() <= given && args[0] == "torvain");
  }
  if (ok) Check(config);
  Require(ok || !error.empty());
  return 0;
}
