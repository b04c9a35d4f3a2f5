#include "pc/fullscreen.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pc/host.h"
#include "pc/terminal_screen.h"

extern char** environ;

namespace qmx::pc {
namespace {

// The host clock with the tick count to the millisecond, so that short
// pauses measured in ticks take as long as they should.
class PreciseClock : public Clock {
 public:
  DosDateTime Now() const override {
    const time_t t = std::time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    DosDateTime d;
    d.year = local.tm_year + 1900;
    d.month = local.tm_mon + 1;
    d.day = local.tm_mday;
    d.dayOfWeek = local.tm_wday;
    d.hour = local.tm_hour;
    d.minute = local.tm_min;
    d.second = local.tm_sec;
    return d;
  }
  uint32_t Ticks() const override {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
    return static_cast<uint32_t>(seconds * 1193182.0 / 65536.0);
  }
  void Delay(int milliseconds) override {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

FullScreenPc::FullScreenPc(Machine& m, const PcSettings& settings)
    : machine(m),
      video(screen, settings.display),
      xms(settings.xmsKb,
          [this](uint16_t segment, uint16_t offset, uint32_t length) -> std::span<uint8_t> {
            const std::span<uint8_t> page = video.TextMemory(segment);
            if (uint64_t(offset) + length > page.size()) return {};
            return page.subspan(offset, length);
          }) {
  critical.faults = settings.driveFaults;
}

uint32_t FullScreenPc::TickCount() {
  const uint32_t ticks = machine.clock().Ticks();
  machine.memory().WriteWord(0x46C, static_cast<uint16_t>(ticks));
  machine.memory().WriteWord(0x46E, static_cast<uint16_t>(ticks >> 16));
  return ticks;
}

FullScreenHost::~FullScreenHost() {
  if (terminal) terminal->Close();
}

std::unique_ptr<FullScreenHost> MakeFullScreenHost(const MachineConfig& config, const std::string& program,
                                                   std::string& error) {
  std::unique_ptr<ImageBiosDisks> disks = MakeImageDisks(config, error);
  if (!disks) return nullptr;
  Memory memory;
  if (!config.memoryImage.empty() && !memory.Load(config.memoryImage, error)) {
    error = "--memory: " + error;
    return nullptr;
  }
  Environment env;
  for (char** e = environ; e && *e; ++e) env.strings.emplace_back(*e);
  for (const DiskImageConfig& disk : config.disks) {
    if (disk.drive < 0x80) env.floppyCount = std::max(env.floppyCount, disk.drive + 1);
  }
  ApplyPcSettings(config.devices, env);

  auto host = std::make_unique<FullScreenHost>();
  host->terminal = std::make_unique<TerminalScreen>(program, TerminalWantsColour());
  TerminalScreen* terminal = host->terminal.get();
  // A terminal that goes away ends the program as a hang-up would.
  auto keyboard = std::make_unique<TerminalKeyboard>([terminal] {
    terminal->Close();
    std::exit(255);
  });
  TerminalKeyboard* keys = keyboard.get();
  // The machine's console is standard output: what the program prints before
  // it takes the screen over and after it gives it back.
  host->machine = std::make_unique<Machine>(MakeHostConsole(), std::move(keyboard),
                                            std::make_unique<TerminalSpeaker>(*terminal),
                                            std::make_unique<PreciseClock>(),
                                            std::move(disks), std::move(env));
  host->machine->memory() = std::move(memory);
  if (!host->machine->ApplyConfig(config, error)) return nullptr;
  host->pc = std::make_unique<FullScreenPc>(*host->machine, config.devices);
  host->pc->screen.SetView(terminal);
  keys->Attach(host->pc->screen);
  return host;
}

}  // namespace qmx::pc
