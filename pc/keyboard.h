// The BIOS keyboard (INT 16h): key words are scan code * 256 + character.
#pragma once

#include <csignal>
#include <cstdint>

namespace qmx::pc {

namespace key {
constexpr uint16_t Escape = 0x011B;
constexpr uint16_t Enter = 0x1C0D;
constexpr uint16_t Backspace = 0x0E08;
constexpr uint16_t Tab = 0x0F09;
constexpr uint16_t F1 = 0x3B00;
constexpr uint16_t F2 = 0x3C00;
constexpr uint16_t F3 = 0x3D00;
constexpr uint16_t F4 = 0x3E00;
constexpr uint16_t F5 = 0x3F00;
constexpr uint16_t F6 = 0x4000;
constexpr uint16_t F7 = 0x4100;
constexpr uint16_t F8 = 0x4200;
constexpr uint16_t F9 = 0x4300;
constexpr uint16_t F10 = 0x4400;
constexpr uint16_t Home = 0x4700;
constexpr uint16_t Up = 0x4800;
constexpr uint16_t PageUp = 0x4900;
constexpr uint16_t Left = 0x4B00;
constexpr uint16_t Right = 0x4D00;
constexpr uint16_t End = 0x4F00;
constexpr uint16_t Down = 0x5000;
constexpr uint16_t PageDown = 0x5100;
constexpr uint16_t Insert = 0x5200;
constexpr uint16_t Delete = 0x5300;
}  // namespace key

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // INT 16h 01h: true when a key is waiting.
  virtual bool KeyWaiting() = 0;
  // INT 16h 00h: waits for a key and removes it. Without a keyboard (no
  // terminal on standard input) it returns 0 at once.
  virtual uint16_t ReadKey() = 0;
  // False when no person can press keys: every wait returns at once.
  virtual bool Interactive() const = 0;
};

// The Ctrl-Break flag of a machine: set when the person asks the program to
// stop, polled and cleared by the program between units of work. A machine
// starts with a flag of its own, which only the program (or a test) sets;
// the host machine's follows the break signal.
class BreakFlag {
 public:
  BreakFlag() = default;
  BreakFlag(const BreakFlag&) = delete;
  BreakFlag& operator=(const BreakFlag&) = delete;

  bool Requested() const { return *flag_ != 0; }
  void Set(bool on) { *flag_ = on ? 1 : 0; }
  // From now on the flag is the one the SIGINT handler sets (Ctrl-C on the
  // terminal; see InstallBreakSignal). There is one such flag per process,
  // as there is one signal.
  void FollowBreakSignal();

 private:
  volatile sig_atomic_t own_ = 0;
  volatile sig_atomic_t* flag_ = &own_;
};

// Routes SIGINT to the break signal's flag instead of ending the process.
void InstallBreakSignal();

}  // namespace qmx::pc
