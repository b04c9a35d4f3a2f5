// The scanner's command line: any arguments (NUL- or newline-separated bytes)
// through ProcessArguments, on a machine whose only drive C: is a scratch
// directory that is emptied after every input. The run must end in one of
// the two argument-phase outcomes with a state the scan can use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "scanner/app/settings.h"

namespace {

qmx::pc::Machine& TheMachine() {
  static auto machine = [] {
    auto m = qmx::fuzz::MakeMachine();
    if (m->dos().Mount(
            {'C', qmx::fuzz::ScratchDirectory().string(), qmx::pc::DriveKind::Fixed, -1}) != 0)
      std::abort();
    return m;
  }();
  return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmx::pc::Machine& machine = TheMachine();
  // C: is mounted on the scratch directory: both always succeed.
  (void)machine.dos().SetCurrentDrive(2);
  (void)machine.dos().ChangeDirectory("C:\\");
  std::vector<std::string> args = {"TORVAIN.EXE"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 24; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(current);
  {
    qmx::scan::Scanner scanner(machine);
    const int rc = qmx::scan::ProcessArguments(scanner, args);
    const qmx::scan::RunState& run = scanner.run;
    if (rc != 0 && rc != -1) std::abort();
    if ((rc == -1) != (run.exitCode == 128)) std::abort();
    if (rc == 0) {
      for (const auto& target : run.targets) {
        if (target.pathMode != qmx::scan::kPathTree && target.pathMode != qmx::scan::kPathFile)
          std::abort();
        if (target.scanPath.size() < 3 || target.scanPath.compare(1, 2, ":\\") != 0) std::abort();
      }
      for (int16_t drive : run.driveList)
        if (drive < -1 || drive > 25) std::abort();
      const int days = scanner.settings.frequencyDays;
      if (days < 0 || days > 30) std::abort();
    }
  }
  qmx::fuzz::EmptyDirectory(qmx::fuzz::ScratchDirectory());
  return 0;
}
