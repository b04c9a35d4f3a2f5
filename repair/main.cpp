// neramond: the full-screen boot record and sector repair program.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/frontdoor.h"
#include "pc/fullscreen.h"
#include "pc/hostfile.h"
#include "pc/terminal_colour.h"
#include "pc/terminal_screen.h"
#include "repair/frontdoor.h"
#include "repair/list.h"
#include "repair/repair.h"

int main(int argc, char** argv) {
  using namespace qmx;
  // Ctrl-C sets the break flag from the first moment on; it never ends the
  // program in the middle of a sector write.
  pc::InstallBreakSignal();
  std::vector<std::string> args(argv, argv + argc);
  // --help and --version need no disk and no terminal; -H is the DOS usage screen.
  if (const int code = pc::AnswerFrontDoor(args, {repair::LinuxHelp, repair::VersionText}, stdout);
      code >= 0)
    return code;
  pc::MachineConfig config;
  std::string error;
  if (!pc::ExtractMachineOptions(args, config, error)) {
    std::fprintf(stderr, "neramond: %s\n", error.c_str());
    return 255;
  }
  // --list prints what the screens would show and ends: no terminal, no writes.
  if (repair::ListRequested(args)) return repair::RunList(config, args, stdout, stderr);
  // The program works on the first hard disk; without one there is nothing
  // to show (the usage text needs none).
  const bool hasHardDisk =
      std::any_of(config.disks.begin(), config.disks.end(),
                  [](const pc::DiskImageConfig& d) { return d.drive == 0x80; });
  if (!hasHardDisk && !repair::ParseCommandLine(args).usage) {
    std::fprintf(stderr,
                 "neramond: no hard disk to work on; name its image with --disk 80=IMAGE "
                 "(and a diskette with --floppy A=IMAGE)\n");
    return 255;
  }
  std::unique_ptr<pc::FullScreenHost> host = pc::MakeFullScreenHost(config, "neramond", error);
  if (!host) {
    std::fprintf(stderr, "neramond: %s\n", error.c_str());
    return 255;
  }
  host->terminal->SetFarewell("\r\n Thank you for using NERAMOND\r\n");
  repair::Repair program(*host->pc);
  // A terminal that shows no colours (or NO_COLOR) gets the monochrome screen, as -LCD asks.
  if (!pc::TerminalHasColours()) program.forceMonochrome = 1;
  if (char* self = ::realpath("/proc/self/exe", nullptr)) {
    program.programFile = self;
    std::free(self);
  }
  // A typed host path starts where the user started the program; a
  // directory that cannot be told leaves relative paths to the process's own.
  std::string start;
  if (pc::HostWorkingDirectory(start, error)) program.hostStartDirectory = start;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') program.hostHome = home;
  return repair::RepairMain(program, args);
}
