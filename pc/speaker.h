// The PC speaker. One sound is a short run of tones (an alarm, a low beep).
#pragma once

#include <span>

namespace qmx::pc {

struct Tone {
  int frequency = 0;  // Hz
  int milliseconds = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Sound(std::span<const Tone> tones) = 0;
};

}  // namespace qmx::pc
