// The machine a program runs on, as the user describes it: long options on
// the command line and machine files with the same settings, one a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/biosdisk.h"
#include "pc/dosfs.h"
#include "pc/pcsettings.h"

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
[[nodiscard]] bool ExtractMachineOptions(std::vector<std::string>& args, MachineConfig& config,
                                         std::string& error);
// Reads one machine file: one option per line as on the command line, with or
// without the leading "--"; '#' starts a comment. Relative directories are
// taken from the file's own directory. A machine file is a regular file of
// at most kMachineFileLimit bytes.
[[nodiscard]] bool ReadMachineFile(const std::string& path, MachineConfig& config,
                                   std::string& error, int depth = 0);
// The lines of a machine file named `name` (for messages), relative paths
// taken from `base`.
[[nodiscard]] bool ParseMachineText(std::string_view text, const std::string& base,
                                    const std::string& name, MachineConfig& config,
                                    std::string& error, int depth = 0);
// Thousands of diskettes, a line each, fit in it.
constexpr size_t kMachineFileLimit = size_t(1) << 20;

}  // namespace qmx::pc
