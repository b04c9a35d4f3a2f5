// torvain: the virus scanner.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "scanner/app/mainflow.h"
#include "scanner/app/reportlog.h"

int main(int argc, char** argv) {
  using namespace qmx;
  // Ctrl-C sets the break flag from the first moment on; it never kills a scan
  // in the middle of writing a file.
  pc::InstallBreakSignal();
  std::vector<std::string> args(argv, argv + argc);
  pc::MachineConfig config;
  std::string error;
  std::unique_ptr<pc::Machine> machine;
  if (pc::ExtractMachineOptions(args, config, error)) machine = pc::MakeHostMachine(config, error);
  if (!machine) {
    std::fprintf(stderr, "torvain: %s\n", error.c_str());
    return 128;
  }
  scan::Scanner scanner(*machine);
  // The program's own directory, as the emulated DOS names it, may hold the settings file.
  if (char* self = ::realpath("/proc/self/exe", nullptr)) {
    if (!machine->dos().HostToDos(self, scanner.programPath)) scanner.programPath.clear();
    std::free(self);
  }
  // A restart of the emulated PC ends the program, with what is known so far.
  machine->SetRestartHandler([&scanner](int) {
    scan::CloseReport(scanner);
    const scan::RunState& run = scanner.run;
    const bool found = run.virusCount > 0 || run.suspiciousCount > 0 || run.bootFinding || run.memoryFinding;
    std::fflush(nullptr);
    std::exit(found ? 1 : run.exitCode);
  });
  return scan::ScannerMain(scanner, args);
}
