// Settings-file lines: any bytes through the line reader and ApplyIniLine,
// as ReadIniFile would feed them, on a machine with no drives but Z:.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/format.h"
#include "pc/machine.h"
#include "scanner/app/ini.h"

namespace {

class QuietConsole : public qmx::pc::Console {
 public:
  void Write(std::string_view) override {}
  void SetAttribute(uint8_t a) override { attribute_ = a; }
  uint8_t Attribute() const override { return attribute_; }
  void ClearScreen() override {}
  void SetWindow(int, int) override {}
  void ClearWindow() override {}
  void ClearToEndOfLine() override {}
  void GetCursor(int& r, int& c) const override { r = c = 1; }
  void SetCursor(int, int) override {}
  int VideoMode() const override { return 7; }
  bool IsScreen() const override { return false; }
  void Flush() override {}
  void WriteStandardOutput(std::string_view) override {}

 private:
  uint8_t attribute_ = 7;
};

class NoKeyboard : public qmx::pc::Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  uint16_t ReadKey() override { return 0; }
  bool Interactive() const override { return false; }
};

class Silent : public qmx::pc::Speaker {
 public:
  void Sound(std::span<const qmx::pc::Tone>) override {}
};

class StillClock : public qmx::pc::Clock {
 public:
  qmx::pc::DosDateTime Now() const override { return {}; }
  uint32_t Ticks() const override { return 0; }
  void Delay(int) override {}
};

qmx::pc::Machine& TheMachine() {
  static auto machine = [] {
    auto m = std::make_unique<qmx::pc::Machine>(std::make_unique<QuietConsole>(), std::make_unique<NoKeyboard>(),
                                                std::make_unique<Silent>(), std::make_unique<StillClock>(),
                                                std::make_unique<qmx::pc::NoBiosDisks>(), qmx::pc::Environment());
    std::string error;
    m->ApplyConfig({}, error);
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
