// NERAMOND, the full-screen repair program: its state, command line,
// start-up, menu tree and exit, and the sector transfers every action uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/disk.h"
#include "layout/sector.h"
#include "pc/fullscreen.h"
#include "repair/crit.h"
#include "repair/menu.h"
#include "repair/window.h"

namespace qmx::repair {

// The product banner line: name, version and build date.
std::string BannerLine();

inline constexpr uint16_t kHandlerStored = 1234;
inline constexpr int16_t kSpecialPartition = 0x55;

// A physical sector of drive 80h as the user gives it.
struct Location {
  int16_t head = 0;
  int16_t cylinder = 0;
  int16_t sector = 1;
  friend bool operator==(const Location&, const Location&) = default;
};

// The disk handler every transfer is made through.
struct RepairDiskHandler {
  common::FarAddress address;
  uint16_t marker = 0;         // kHandlerStored once an address is stored
  bool throughVector = false;  // the INT 13h vector (no BIOS handler was located, or -X)
};

// What the command line asks for.
struct CommandLine {
  int16_t forceMonochrome = 0;
  int16_t compatibilityMode = 0;
  bool usage = false;  // -H or -?: the usage text and nothing else
};

// The arguments after the program name, in order, as the program reads them:
// "-" or "/" then LCD, X, H or ?; anything else is ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The menus of the program, built once with their actions.
struct MenuTree {
  MenuDefinition main;
  MenuDefinition warning;
  MenuDefinition partition;
  MenuDefinition bootRecord;
  MenuDefinition utilities;
};

// The program-wide state. Everything the program keeps lives here for the
// whole run; tests build a fresh one.
struct Repair {
  explicit Repair(pc::FullScreenPc& pc);
  Repair(const Repair&) = delete;
  Repair& operator=(const Repair&) = delete;

  pc::Machine& machine() { return pc.machine; }

  pc::FullScreenPc& pc;
  Tui tui;
  RepairErrors errors;
  ExitRoutines exits;

  // Set by -LCD and -X; a host may set them before the run (NO_COLOR).
  int16_t forceMonochrome = 0;
  int16_t compatibilityMode = 0;
  int16_t singleFloppy = 0;
  RepairDiskHandler diskHandler;
  common::DiskGeometry repairGeometry;
  int16_t specialPartitionFlag = 0;
  Location lastLocation;

  // The executable whose integrity is checked at start-up.
  std::string programFile;
  // Where a typed host path starts from: the directory the program was
  // started in (relative paths; empty: the process's working directory) and
  // the user's home ("~"; empty: no home, "~" stays as typed).
  std::string hostStartDirectory;
  std::string hostHome;
  TextWindow titleLine;
  MenuTree menus;
};

// The whole run: start-up, the main menu, the exit. The exit code: 0, or
// 255 when start-up failed or the user quit at a start-up question.
[[nodiscard]] int RepairMain(Repair& repair, const std::vector<std::string>& args);

// What one transfer came to.
enum class TransferResult {
  Done,
  BadSector,  // the disk reported a bad sector or track (status 0Ah or 0Bh); nothing shown
  // "Disk Access Error Occurred" shown; or, with nothing shown, no handler
  // stored, count 0 or sector 0.
  Failed,
};

// One BIOS transfer through the stored disk handler with up to ten attempts
// and a reset after each failure. `operation`: 2 read, 3 write, 0 reset;
// `buffer` holds count * 512 bytes.
[[nodiscard]] TransferResult TransferSectors(Repair& repair, int operation, uint8_t drive, int head,
                                             int cylinder, int sector, int count,
                                             std::span<uint8_t> buffer);
// `count` sectors of drive 80h from `lba` through the INT 13h extensions,
// with the attempts and results of TransferSectors: the road to the sectors
// past the last whole cylinder, which no cylinder, head and sector reach.
[[nodiscard]] TransferResult ReadSectorsByLba(Repair& repair, uint64_t lba, int count,
                                              std::span<uint8_t> buffer);
// The same for a write: a sector past the last whole cylinder has no C/H/S
// address, and one made up for it would wrap onto another sector.
[[nodiscard]] TransferResult WriteSectorsByLba(Repair& repair, uint64_t lba, int count,
                                               std::span<const uint8_t> buffer);
// One sector of drive 80h; one past the last whole cylinder (with a head and
// sector of the geometry) is read by its LBA.
[[nodiscard]] TransferResult ReadHardDiskSector(Repair& repair, int head, int cylinder, int sector,
                                                std::span<uint8_t, layout::kSectorSize> buffer);
// Head 0, cylinder 0, sector 1 of drive 80h: 0, or -1 for any other result.
[[nodiscard]] int ReadMbr(Repair& repair, std::span<uint8_t, layout::kSectorSize> buffer);
[[nodiscard]] int WriteMbr(Repair& repair, std::span<const uint8_t, layout::kSectorSize> buffer);
// The same on diskette drive 0 or 1.
[[nodiscard]] int ReadFloppyBootSector(Repair& repair, uint8_t drive,
                                       std::span<uint8_t, layout::kSectorSize> buffer);
[[nodiscard]] int WriteFloppyBootSector(Repair& repair, uint8_t drive,
                                        std::span<const uint8_t, layout::kSectorSize> buffer);

// The partition types of the MBR, as the first entry that is not a DOS type
// (01h, 04h, 05h, 06h) or unused has it.
enum class StartupPartitions {
  AllDos,
  Unreadable,  // the "Cannot read MBR." box was shown
  OtherType,
  Secured,  // a type C0h-CFh: specialPartitionFlag is then 55h
};
[[nodiscard]] StartupPartitions CheckStartupPartitions(Repair& repair);

}  // namespace qmx::repair
