// The emulated PC: one object that owns every service the programs talk to.
#pragma once

#include <array>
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
#include "pc/memory.h"
#include "pc/pcsettings.h"
#include "pc/speaker.h"

namespace qmx::pc {

// The machine described by the long options and machine files.
struct MachineConfig {
  std::vector<DriveMount> drives;
  // BIOS disks 80h, 00h, 01h; a later --disk of a drive replaces what was
  // given for it, a later --floppy adds a diskette to its stack.
  std::vector<DiskImageConfig> disks;
  std::string memoryImage;  // raw memory image, "" for none
  bool journal = true;      // undo journal of sector writes; --no-journal turns it off
  std::string int13Mbr;     // stealth fixture: the MBR that reads through the vector see
  PcSettings devices;       // display, XMS, DOS version, Windows, drive faults (pc/pcsettings.h)
};

// Takes the machine options out of the argument list (the program name stays
// first), also written --name=VALUE:
//   --drive X=DIR[,removable|,network|,cdrom][,disk=NN]
//   --disk NN=IMAGE[,chs=C/H/S][,ro][,journal=FILE][,bad=LBA[-LBA][:STATUS][*N]]
//                                                       NN: 80, 00 or 01
//   --floppy A=IMAGE[,chs=C/H/S][,ro]                    A: is 00h, B: is 01h;
//                                                       repeated, a stack of diskettes
//   --memory IMAGE   --int13-mbr FILE   --no-journal (no value)   --machine FILE
//   and the device settings of pc/pcsettings.h
// Options are read off the end of a value; everything before them is the
// path, commas included, and a trailing comma ends the options at once
// ("A=odd,ro," is the image "odd,ro"). Relative paths are taken from the
// working directory. Gives false with a message when an option is wrong;
// whether the files exist is checked when the machine is made.
bool ExtractMachineOptions(std::vector<std::string>& args, MachineConfig& config, std::string& error);
// Reads one machine file: one option per line as on the command line, with or
// without the leading "--"; '#' starts a comment. Relative directories are
// taken from the file's own directory. A machine file is a regular file of
// at most kMachineFileLimit bytes.
bool ReadMachineFile(const std::string& path, MachineConfig& config, std::string& error, int depth = 0);
// The lines of a machine file named `name` (for messages), relative paths
// taken from `base`.
bool ParseMachineText(std::string_view text, const std::string& base, const std::string& name, MachineConfig& config,
                      std::string& error, int depth = 0);
// Thousands of diskettes, a line each, fit in it.
constexpr size_t kMachineFileLimit = size_t(1) << 20;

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

  // Mounts Z: on the host root, then the configured drives (replacing any
  // earlier ones), and makes the
  // drive holding the working directory current with that directory.
  bool ApplyConfig(const MachineConfig& config, std::string& error);

  // DOS generic IOCTL 440Dh, Get Device Parameters (category 08h, function
  // 60h, "the medium now in the drive"): the 25-byte parameter block of the
  // disk behind a drive letter, as DOS builds it from the medium's boot
  // sector, or from the diskette format when that sector holds none. 0, or -1
  // when DOS refuses (no such drive, no disk behind it, no medium).
  int DosGetDeviceParameters(int drive, std::array<uint8_t, 25>& bpb);
  // INT 25h: `count` logical sectors of a drive from `first` (counted from
  // the start of its volume) into `buffer`. 0, or -1 when DOS reports failure.
  int DosAbsoluteRead(int drive, int count, uint32_t first, std::span<uint8_t> buffer);

  // The PC restarts: on the host the program ends. The handler set by the
  // program decides the exit; it must not return.
  [[noreturn]] void Restart(int kind);
  void SetRestartHandler(std::function<void(int kind)> handler) { restart_ = std::move(handler); }

 private:
  void MountDiskLetters(const MachineConfig& config);

  DosFs dos_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Speaker> speaker_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<BiosDisks> disks_;
  Memory memory_;
  Environment environment_;
  std::function<void(int)> restart_;
};

// The machine on this host: terminal (or plain output), real clock, the
// process environment, the configured disk images and memory image. Null with
// a message when an image cannot be used or a directory cannot be mounted.
std::unique_ptr<Machine> MakeHostMachine(const MachineConfig& config, std::string& error);

// The BIOS disks of a configuration, each image opened and given its geometry.
// Null with a message naming the option when an image cannot be used.
std::unique_ptr<ImageBiosDisks> MakeImageDisks(const MachineConfig& config, std::string& error);

}  // namespace qmx::pc
