// The PC speaker on the host: the terminal's bell.
#include "pc/host.h"

namespace qmx::pc {
namespace {

class HostSpeaker : public Speaker {
 public:
  explicit HostSpeaker(HostConsole& console) : console_(console) {}
  // The terminal has one sound: the bell, rung once per sound.
  void Sound(std::span<const Tone> tones) override {
    if (!tones.empty()) console_.Bell();
  }

 private:
  HostConsole& console_;
};

}  // namespace

std::unique_ptr<Speaker> MakeHostSpeaker(HostConsole& console) {
  return std::make_unique<HostSpeaker>(console);
}

}  // namespace qmx::pc
