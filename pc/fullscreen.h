// The PC as a full-screen program sees it: the machine, and beside it the
// devices that only full-screen programs reach: the text screen with its
// video BIOS, the XMS driver, and DOS critical errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/criterr.h"
#include "pc/machine.h"
#include "pc/pcsettings.h"
#include "pc/screen.h"
#include "pc/video.h"
#include "pc/xms.h"

namespace qmx::pc {

class TerminalScreen;

struct FullScreenPc {
  // The machine's DOS meets the drive faults of `settings` through `critical`.
  FullScreenPc(Machine& machine, const PcSettings& settings);
  ~FullScreenPc();
  FullScreenPc(const FullScreenPc&) = delete;
  FullScreenPc& operator=(const FullScreenPc&) = delete;

  // The BIOS timer tick count (0040:006C), brought up to date from the clock.
  uint32_t TickCount();

  Machine& machine;
  TextScreen screen;
  VideoBios video;
  XmsDriver xms;
  CriticalErrors critical;
};

// A full-screen program on this host's terminal: the machine of the
// configuration with the terminal as its screen and keyboard, and the
// renderer that shows the text screen there. The terminal is taken over at
// the first present of the screen and given back by `terminal->Close()`, at
// exit, on SIGTERM, SIGHUP and SIGQUIT, and on a crash.
struct FullScreenHost {
  std::unique_ptr<Machine> machine;
  std::unique_ptr<TerminalScreen> terminal;
  std::unique_ptr<FullScreenPc> pc;
  ~FullScreenHost();
};

// `program` names the terminal's messages. Null with a message when an image
// cannot be used or a drive mounted. Whether standard input and output are a
// terminal of at least 80 x 25 is found out when the program takes the screen.
std::unique_ptr<FullScreenHost> MakeFullScreenHost(const MachineConfig& config,
                                                   const std::string& program, std::string& error);

}  // namespace qmx::pc
