// In-memory fakes of the PC services, and a machine built from them over a
// temporary host directory.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace qmx::test {

// A console whose screen the test reads (Screen(), Row()), and which
// records what the program wrote: `text` every byte written to the screen,
// `output` what went to standard output, `attributes` every attribute set,
// and how often the screen, the window and a line's end were cleared.
class FakeConsole : public pc::Console, private pc::ConsoleView {
 public:
  FakeConsole() { SetView(this); }
  bool IsScreen() const override { return true; }

  // The characters of screen row r (1-based) as they stand, trailing blanks cut.
  std::string Row(int r) const;

  std::string text;
  std::string output;
  std::vector<uint8_t> attributes;
  int clears = 0, windowClears = 0, lineClears = 0;

 private:
  void Text(std::string_view t) override { text += t; }
  void Attribute(uint8_t a) override { attributes.push_back(a); }
  void ClearScreen() override { ++clears; }
  void Window(int, int) override {}
  void ClearWindow() override { ++windowClears; }
  void ClearToEndOfLine() override { ++lineClears; }
  void CursorRead(int, int) override {}
  void MoveCursor(int, int) override {}
  void Flush() override {}
  void StandardOutput(std::string_view t) override { output += t; }
};

// A keyboard driven by the test. `buffer` holds keys already waiting in the
// BIOS buffer (seen by KeyWaiting, removed by a flush); `script` holds the keys
// the user presses when the program waits for one. A wait with both empty
// fails the test and turns the keyboard non-interactive, so it never hangs.
class ScriptedKeyboard : public pc::Keyboard {
 public:
  bool KeyWaiting() override { return interactive && !buffer.empty(); }
  uint16_t ReadKey() override;
  bool Interactive() const override { return interactive; }
  // Keys pressed at the coming waits, one per wait.
  void Type(std::string_view chars);
  void Press(uint16_t key) { script.push_back(key); }
  // A key already waiting in the buffer.
  void TypeAhead(uint16_t key) { buffer.push_back(key); }

  std::deque<uint16_t> buffer;
  std::deque<uint16_t> script;
  bool interactive = true;
  int waits = 0;
};

class RecordingSpeaker : public pc::Speaker {
 public:
  void Sound(std::span<const pc::Tone> tones) override {
    sounds.emplace_back(tones.begin(), tones.end());
  }
  std::vector<std::vector<pc::Tone>> sounds;
};

class FakeClock : public pc::Clock {
 public:
  pc::DosDateTime Now() const override { return now; }
  uint32_t Ticks() const override { return ticks; }
  void Delay(int ms) override { delays.push_back(ms); }
  pc::DosDateTime now;
  uint32_t ticks = 0;
  std::vector<int> delays;
};

// A temporary host directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (creating parents) and gives its path.
  std::filesystem::path Write(const std::string& relative, std::string_view bytes) const;
  std::filesystem::path MakeDir(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

std::string ReadHostFile(const std::filesystem::path& path);

// What the fake machine's restart handler throws: a restart ends the
// program, and a test sees it as this exception instead of its own end.
struct Restarted {
  int kind;
};

// A machine from the fakes. Drive C: is mounted on `cDrive` and current, with
// its root as the current directory; Z: is the host root. The BIOS disks are
// `disks` (e.g. from pc::MakeImageDisks), or none. A restart throws Restarted.
struct FakeMachine {
  explicit FakeMachine(const std::filesystem::path& cDrive,
                       std::unique_ptr<pc::BiosDisks> disks = nullptr);
  std::unique_ptr<pc::Machine> machine;
  FakeConsole* console;
  ScriptedKeyboard* keyboard;
  RecordingSpeaker* speaker;
  FakeClock* clock;
  pc::Machine& operator*() { return *machine; }
  pc::Machine* operator->() { return machine.get(); }
};

}  // namespace qmx::test
