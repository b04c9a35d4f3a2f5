/*
 * Builds the full-screen PC around a machine and ties it to the host terminal. FullScreenPc hooks
 * its critical-error handler into DOS for as long as it lives, and gives the XMS driver access to
 * video text memory. MakeFullScreenHost builds the terminal inside the machine's front-end
 * callback. Once the machine exists, it points the screen at the terminal and attaches the
 * keyboard to the screen.
 */
#include "pc/fullscreen.h"

#include <cstdlib>

#include "pc/host.h"
#include "pc/terminal_colour.h"
#include "pc/terminal_screen.h"

namespace qmx::pc {

FullScreenPc::FullScreenPc(Machine& m, const PcSettings& settings)
    : machine(m),
      video(screen, settings.display),
      xms(settings.xmsKb,
          [this](uint16_t segment, uint16_t offset, uint32_t length) -> std::span<uint8_t> {
            const std::span<uint8_t> page = video.TextMemory(segment);
            // A range that runs past the text page gives an empty span; the 64-bit sum keeps
            // offset 0xFFFF plus a large length from wrapping.
            if (uint64_t(offset) + length > page.size()) return {};
            return page.subspan(offset, length);
          }) {
  critical.faults = settings.driveFaults;
  machine.dos().SetCriticalErrors(&critical);
}

FullScreenPc::~FullScreenPc() {
  // DOS must not keep a pointer to `critical` once this object is gone.
  machine.dos().SetCriticalErrors(nullptr);
}

uint32_t FullScreenPc::TickCount() {
  const uint32_t ticks = machine.clock().Ticks();
  // The count is stored at 0040:006C as two words, low word first, so programs that read the BIOS
  // data area see the current tick.
  machine.memory().WriteWord(0x46C, static_cast<uint16_t>(ticks));
  machine.memory().WriteWord(0x46E, static_cast<uint16_t>(ticks >> 16));
  return ticks;
}

FullScreenHost::~FullScreenHost() {
  if (terminal) terminal->Close();
}

std::unique_ptr<FullScreenHost> MakeFullScreenHost(const MachineConfig& config,
                                                   const std::string& program, std::string& error) {
  auto host = std::make_unique<FullScreenHost>();
  TerminalKeyboard* keys = nullptr;
  host->machine = MakeHostMachine(config, error, [&] {
    host->terminal = std::make_unique<TerminalScreen>(program, TerminalHasColours());
    TerminalScreen* terminal = host->terminal.get();
    HostFrontEnd front;
    // The machine's console is standard output: what the program prints
    // before it takes the screen over and after it gives it back.
    front.console = MakeHostConsole();
    // A terminal that goes away ends the program as a hang-up would.
    auto keyboard = std::make_unique<TerminalKeyboard>([terminal] {
      terminal->Close();
      std::exit(255);
    });
    keys = keyboard.get();
    front.keyboard = std::move(keyboard);
    front.speaker = std::make_unique<TerminalSpeaker>(*terminal);
    front.clock = MakeHostClock(true);
    return front;
  });
  if (!host->machine) return nullptr;
  host->pc = std::make_unique<FullScreenPc>(*host->machine, config.devices);
  host->pc->screen.SetView(host->terminal.get());
  keys->Attach(host->pc->screen);
  return host;
}

}  // namespace qmx::pc
