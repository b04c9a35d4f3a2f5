// The emulated PC: one object that owns every service the programs talk to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/biosdisk.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dosfs.h"
#include "pc/environment.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"

namespace qmx::pc {

// The machine described by the long options and machine files.
struct MachineConfig {
  std::vector<DriveMount> drives;
};

// Takes the machine options out of the argument list (the program name stays
// first): --drive X=DIR[,removable|,network|,cdrom] and --machine FILE, also
// written --drive=... . Gives false with a message when an option is wrong.
bool ExtractMachineOptions(std::vector<std::string>& args, MachineConfig& config, std::string& error);
// Reads one machine file: one option per line as on the command line, with or
// without the leading "--"; '#' starts a comment. Relative directories are
// taken from the file's own directory.
bool ReadMachineFile(const std::string& path, MachineConfig& config, std::string& error, int depth = 0);

class Machine {
 public:
  Machine(std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard,
          std::unique_ptr<Speaker> speaker, std::unique_ptr<Clock> clock,
          std::unique_ptr<BiosDisks> disks, Environment environment);

  DosFs& dos() { return dos_; }
  Console& console() { return *console_; }
  Keyboard& keyboard() { return *keyboard_; }
  Speaker& speaker() { return *speaker_; }
  Clock& clock() { return *clock_; }
  BiosDisks& disks() { return *disks_; }
  Environment& environment() { return environment_; }

  // Mounts Z: on the host root, then the configured drives (replacing any
  // earlier ones), and makes the
  // drive holding the working directory current with that directory.
  bool ApplyConfig(const MachineConfig& config, std::string& error);

  // The PC restarts: on the host the program ends. The handler set by the
  // program decides the exit; it must not return.
  [[noreturn]] void Restart(int kind);
  void SetRestartHandler(std::function<void(int kind)> handler) { restart_ = std::move(handler); }

 private:
  DosFs dos_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Speaker> speaker_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<BiosDisks> disks_;
  Environment environment_;
  std::function<void(int)> restart_;
};

// The machine on this host: terminal (or plain output), real clock, the
// process environment.
std::unique_ptr<Machine> MakeHostMachine(const MachineConfig& config, std::string& error);

}  // namespace qmx::pc
