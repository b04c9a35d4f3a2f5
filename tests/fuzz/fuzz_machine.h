// A machine for fuzz targets: no terminal, no keyboard, no sound, a clock
// that stands still, no BIOS disks, and no drive letters until the target
// mounts its own (so nothing outside a target's scratch directory is reached).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pc/machine.h"

namespace qmx::fuzz {

// A console with no view: the cells are kept, nothing is shown.
using QuietConsole = pc::Console;

class NoKeyboard : public pc::Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  uint16_t ReadKey() override { return 0; }
  bool Interactive() const override { return false; }
};

class Silent : public pc::Speaker {
 public:
  void Sound(std::span<const pc::Tone>) override {}
};

class StillClock : public pc::Clock {
 public:
  pc::DosDateTime Now() const override { return {2024, 6, 15, 6, 10, 30, 0}; }
  uint32_t Ticks() const override { return 0; }
  void Delay(int) override {}
};

inline std::unique_ptr<pc::Machine> MakeMachine() {
  return std::make_unique<pc::Machine>(
      std::make_unique<QuietConsole>(), std::make_unique<NoKeyboard>(), std::make_unique<Silent>(),
      std::make_unique<StillClock>(), std::make_unique<pc::NoBiosDisks>(), pc::Environment());
}

// A scratch directory of the fuzz run, made once under the temporary directory.
inline const std::filesystem::path& ScratchDirectory() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmx-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Removes everything an input left in a directory, so that inputs do not
// depend on one another.
inline void EmptyDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

}  // namespace qmx::fuzz
