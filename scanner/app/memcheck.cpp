/*
 * Scans the machine's memory image for virus signatures and shows it on the console: a header per
 * pass, a percentage bar, and a warning with a key wait on a finding. ScanMemory runs a
 * base-memory pass, then an upper-memory pass only when asked for. Each pass goes through RunPass,
 * which hands ScanMemoryRange a callback run before each block. That callback checks for a stop
 * request and advances the pass's counter. The counters live in the shared MemoryScanProgress,
 * indexed by pass, so they last for the whole run.
 */
#include "scanner/app/memcheck.h"

#include <string>

#include "common/format.h"
#include "scanner/app/dialog.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

// How a pass shows itself: its percentage step per block, its bar, its name.
struct Pass {
  int index;
  MemoryRange range;
  int step, barCharacters;
  bool ownTableInside;
  const char* where;
};

// True when the pass found a virus.
[[nodiscard]] bool RunPass(MemoryScanContext& c, const Pass& pass) {
  pc::Console& console = c.pc.console();
  // Counter and full are references into the shared progress, so a second ScanMemory call in the
  // run goes on from where they stood.
  int& counter = c.progress.counter[pass.index];
  int& full = c.progress.full[pass.index];
  // Each block adds the pass's step and caps the counter at 100; full counts blocks seen at 100,
  // so the bar stops after the second one. With step 5 from 1: 20 blocks give 101, capped to 100,
  // full 1.
  const auto beforeBlock = [&](const MemoryBlock&) {
    if (StopRequested(c.pc, c.allowBreak)) return false;
    counter += pass.step;
    if (counter >= 100) {
      counter = 100;
      ++full;
    }
    // The bar is drawn only where someone watches it: in a log it would be noise.
    if (full < 2 && console.IsScreen())
      console.Write(std::string(static_cast<size_t>(pass.barCharacters), '\xDB') +
                    common::Format("%d%%\b\b\b", counter));
    return true;
  };
  const MemoryFinding finding =
      ScanMemoryRange(c.pc.memory(), c.db, pass.range,
                      pass.ownTableInside ? c.fixedTableAddress : std::nullopt, beforeBlock);
  // The finding's name, place and signature address are kept in the context for the caller.
  if (!finding.found) return false;
  c.foundName = finding.name;
  c.foundWhere = pass.where;
  c.foundAddress = finding.address;
  AlarmBeep(c.pc, c.beep);
  console.Write(common::Format("\r\n\n WARNING!  %-13s virus found in %s.\r\n",
                               ShownText(finding.name).c_str(), pass.where));
  WaitForKey(c.pc, kPressAKey);
  return true;
}

}  // namespace

bool ScanMemory(MemoryScanContext& c) {
  pc::Console& console = c.pc.console();
  if (!c.pc.memory().Present()) {
    console.Write("\r\n No memory image was given (--memory): memory is not scanned.\r\n");
    return false;
  }
  console.Write("\r\n Please wait while scanning memory for viruses . . .\r\n");
  const MemoryRange base = BaseMemory(c.pc.memory());
  // A base limit of exactly 0x8000 selects step 6 in place of 5.
  const bool small = base.limit == 0x8000;
  const bool found = RunPass(c, {0, base, small ? 6 : 5, 2, true, "memory"});
  // A finding in base memory ends the scan; upper memory is scanned only when umbScan is set.
  if (found || !c.umbScan) return found;
  console.ClearWindow();
  console.Write("\r\n Please wait while scanning upper memory for viruses . . .\r\n");
  return RunPass(c, {1, kUpperMemory, 13, 5, false, "upper memory"});
}

}  // namespace qmx::scan
