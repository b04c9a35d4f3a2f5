/*
 * Puts together the host front end the scanner's machine faces the person with: console, keyboard,
 * speaker and clock.
 */
#include "scanner/app/frontend.h"

#include <memory>
#include <utility>

#include "pc/host.h"

namespace qmx::scan {

pc::HostFrontEnd ScannerFrontEnd() {
  pc::HostFrontEnd front;
  std::unique_ptr<pc::HostConsole> console = pc::MakeHostConsole();
  front.keyboard = pc::MakeHostKeyboard();
  front.speaker = pc::MakeHostSpeaker(*console);
  front.clock = pc::MakeHostClock(console->IsScreen());
  // The console moves in last, because the speaker and the clock were built from it first.
  front.console = std::move(console);
  return front;
}

}  // namespace qmx::scan
