// The emulated PC: one object that owns every service the programs talk to.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/biosdisk.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dosfs.h"
#include "pc/environment.h"
#include "pc/keyboard.h"
#include "pc/machineconfig.h"
#include "pc/memory.h"
#include "pc/pcsettings.h"
#include "pc/speaker.h"

namespace qmx::pc {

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
  Memory& memory() { return memory_; }
  Environment& environment() { return environment_; }
  // Ctrl-Break: the flag the program polls between units of work.
  BreakFlag& breakFlag() { return break_; }

  // Mounts Z: on the host root, then the configured drives (replacing any
  // earlier ones), and makes the
  // drive holding the working directory current with that directory.
  [[nodiscard]] bool ApplyConfig(const MachineConfig& config, std::string& error);

  // DOS generic IOCTL 440Dh, Get Device Parameters (category 08h, function
  // 60h, "the medium now in the drive"): the 25-byte parameter block of the
  // disk behind a drive letter, as DOS builds it from the medium's boot
  // sector, or from the diskette format when that sector holds none. 0, or -1
  // when DOS refuses (no such drive, no disk behind it, no medium).
  [[nodiscard]] int DosGetDeviceParameters(int drive, std::array<uint8_t, 25>& bpb);
  // INT 25h: `count` logical sectors of a drive from `first` (counted from
  // the start of its volume) into `buffer`. 0, or -1 when DOS reports failure.
  [[nodiscard]] int DosAbsoluteRead(int drive, int count, uint32_t first,
                                    std::span<uint8_t> buffer);

  // The name of a path on a drive letter backed by a FAT volume of a disk
  // image, for output: the image's host path, then PARTn for the n-th DOS
  // partition of a hard disk (in the order DOS gives letters), then the path
  // inside the volume with slashes ("/abs/hd.img/PART2/GAME/X.COM"). `image`
  // gets the image's host path. False, both left empty, for any other path.
  // Nothing may open the name on the host: it is no host file.
  [[nodiscard]] bool ContainerPath(std::string_view path, std::string& image, std::string& named);

  // The PC restarts: on the host the program ends. The handler set by the
  // program decides the exit; it must not return.
  [[noreturn]] void Restart(int kind);
  void SetRestartHandler(std::function<void(int kind)> handler) { restart_ = std::move(handler); }

 private:
  bool MountDiskLetters(const MachineConfig& config, std::string& error);

  DosFs dos_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Speaker> speaker_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<BiosDisks> disks_;
  Memory memory_;
  Environment environment_;
  BreakFlag break_;
  std::function<void(int)> restart_;
};

// The side of the machine that faces the person: screen output, keyboard,
// speaker and clock.
struct HostFrontEnd {
  std::unique_ptr<Console> console;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Speaker> speaker;
  std::unique_ptr<Clock> clock;
};

// The machine on this host: the process environment, the configured disk
// images and memory image, the front end `frontEnd` makes (each program
// chooses its own), made once the images are known to be usable, and a
// break flag that Ctrl-C sets. Null with a message when an image cannot be
// used or a directory cannot be mounted.
std::unique_ptr<Machine> MakeHostMachine(const MachineConfig& config, std::string& error,
                                         const std::function<HostFrontEnd()>& frontEnd);

// The BIOS disks of a configuration, each image opened and given its geometry.
// Null with a message naming the option when an image cannot be used.
std::unique_ptr<ImageBiosDisks> MakeImageDisks(const MachineConfig& config, std::string& error);

}  // namespace qmx::pc
