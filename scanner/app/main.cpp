// torvain: the virus scanner.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/frontdoor.h"
#include "pc/machine.h"
#include "scanner/app/frontdoor.h"
#include "scanner/app/frontend.h"
#include "scanner/app/mainflow.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/scriptout.h"
#include "scanner/app/settings.h"

int main(int argc, char** argv) {
  using namespace qmx;
  // Ctrl-C sets the break flag from the first moment on; it never kills a scan
  // in the middle of writing a file.
  pc::InstallBreakSignal();
  std::vector<std::string> args(argv, argv + argc);
  const std::vector<std::string> names = scan::TakeNamesAfterOptionsEnd(args);
  // --help and --version answer before any PC is made; -H is the DOS usage text.
  if (const int code = pc::AnswerFrontDoor(args, {scan::LinuxHelp, scan::VersionText}, stdout);
      code >= 0)
    return code;
  pc::MachineConfig config;
  std::string error;
  scan::OutputOptions output;
  std::unique_ptr<pc::Machine> machine;
  if (scan::TakeOutputOptions(args, output, error) &&
      pc::ExtractMachineOptions(args, config, error)) {
    // Script output takes the place of the screen, and nobody is asked anything.
    machine = pc::MakeHostMachine(config, error,
                                  output.Scripted() ? scan::QuietFrontEnd : scan::ScannerFrontEnd);
  }
  if (!machine) {
    std::fprintf(stderr, "torvain: %s\n", error.c_str());
    return 128;
  }
  scan::Scanner scanner(*machine);
  scanner.output = output;
  // The program's own directory, as the emulated DOS names it, may hold the settings file.
  if (char* self = ::realpath("/proc/self/exe", nullptr)) {
    if (!machine->dos().HostToDos(self, scanner.programPath)) scanner.programPath.clear();
    std::free(self);
  }
  // A restart of the emulated PC ends the program, with what is known so far.
  machine->SetRestartHandler([&scanner](int) {
    scanner.progress.Erase();
    scan::CloseReport(scanner);
    const scan::RunState& run = scanner.run;
    const bool found =
        run.virusCount > 0 || run.suspiciousCount > 0 || run.bootFinding || run.memoryFinding;
    std::fflush(nullptr);
    std::exit(found ? 1 : run.WithUnchecked(run.exitCode));
  });
  args.insert(args.end(), names.begin(), names.end());
  const int code = scan::ScannerMain(scanner, args);
  // Without the screen, what stopped the run is said on standard error.
  if (output.Scripted() && code == 128 && scanner.run.complaint.empty()) {
    const std::string& reason = scanner.run.reason;
    std::fprintf(stderr, "torvain: %s\n",
                 reason.empty()
                     ? "the command line cannot be run; see torvain --help and torvain -H"
                     : reason.c_str());
  }
  return code;
}
