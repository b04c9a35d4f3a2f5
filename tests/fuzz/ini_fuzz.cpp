// Settings-file lines: any bytes through the line reader and ApplyIniLine,
// as ReadIniFile would feed them, on a machine with no drives but Z:.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/format.h"
#include "fuzz_machine.h"
#include "scanner/app/ini.h"

namespace {

qmx::pc::Machine& TheMachine() {
  static auto machine = [] {
    auto m = qmx::fuzz::MakeMachine();
    std::string error;
    if (!m->ApplyConfig({}, error)) std::abort();
    return m;
  }();
  return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmx::scan::Scanner scanner(TheMachine());
  qmx::scan::IniLineReader file(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (file.Next(line)) {
    if (!line.empty() && line[0] == ';') continue;
    qmx::scan::ApplyIniLine(scanner, file, qmx::common::ToUpperAscii(line));
  }
  return 0;
}
