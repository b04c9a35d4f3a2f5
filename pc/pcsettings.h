// Machine settings of the devices beyond the disks and drives: the display
// adapter, the XMS driver, the DOS version, Windows, and drives that fail
// with critical errors. Each makes a branch of the programs reachable on
// this host (and in tests) that only some PCs would take.
//
//   --display vga|ega|cga|mono     display adapter (vga)
//   --xms none|KB                  XMS driver with KB free, or none (64)
//   --dos-version M.NN             version DOS reports, e.g. 3.30 or 2.11 (6.22)
//   --windows                      Windows is running (the multiplex answers)
//   --drive-fault X=not-ready[*N]|X=write-protected[*N]
//                                  drive X: fails DOS requests (N times, or always)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/criterr.h"
#include "pc/video.h"

namespace qmx::pc {

class Environment;

struct PcSettings {
  DisplayAdapter display = DisplayAdapter::Vga;
  int xmsKb = 64;                      // below 0: no XMS driver
  std::optional<uint16_t> dosVersion;  // major * 256 + minor
  bool windows = false;
  std::vector<DriveFault> driveFaults;
};

// True for the option names above (without "--").
bool IsPcSetting(std::string_view name);
// True for the ones that take no value.
bool IsPcSettingFlag(std::string_view name);
// Applies one option; false with a message when its value is wrong.
bool ApplyPcSetting(std::string_view name, std::string_view value, PcSettings& settings,
                    std::string& error);
// "6.22" -> 0616h, "3.3" -> 031Eh, "2.11" -> 020Bh; false when malformed.
bool ParseDosVersion(std::string_view text, uint16_t& version);
// What the environment answers: the DOS version and Windows.
void ApplyPcSettings(const PcSettings& settings, Environment& environment);

}  // namespace qmx::pc
