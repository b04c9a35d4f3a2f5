#include "scanner/engine/memscan.h"

#include <string>

#include "common/doshelp.h"
#include "common/format.h"
#include "scanner/engine/match.h"

namespace qmx::scan {
namespace {

constexpr uint32_t kBlock = 32768;
constexpr uint16_t kBlockStep = 0x7FF;  // paragraphs: consecutive blocks overlap by 16 bytes
constexpr uint32_t kTableSpan = 33573;  // from the table's first byte to 15 bytes into its last record

struct Pass {
  int index;
  uint16_t first, limit;
  int step, barCharacters;
  bool skipWindow;
  const char* where;
};

int RunPass(MemoryScanContext& c, const Pass& pass) {
  pc::Console& console = c.pc.console();
  int& counter = c.progress.counter[pass.index];
  int& full = c.progress.full[pass.index];
  for (const MemoryBlock& block : MemoryBlocks(pass.first, pass.limit)) {
    if (common::StopRequested(c.pc, c.allowBreak)) return 0;
    counter += pass.step;
    if (counter >= 100) {
      counter = 100;
      ++full;
    }
    // The bar is drawn only where someone watches it: in a log it would be noise.
    if (full < 2 && console.IsScreen())
      console.Write(std::string(static_cast<size_t>(pass.barCharacters), '\xDB') +
                    common::Format("%d%%\b\b\b", counter));
    const uint32_t start = pc::Memory::Linear(block.segment, 0);
    std::string name;
    if (!MatchMemorySignatures(c.db, c.pc.memory().Block(start, block.length), name, 9)) continue;
    if (pass.skipWindow && c.fixedTableAddress) {
      const int64_t t0 = *c.fixedTableAddress, b = start;
      if (t0 - kBlock < b && b < t0 + kTableSpan - kBlock) continue;  // the scanner's own table
    }
    common::AlarmBeep(c.pc, c.beep);
    console.Write(common::Format("\r\n\n WARNING!  %-13s virus found in %s.\r\n", name.c_str(), pass.where));
    console.Write("\r\n Press a key to continue . . .");
    common::FlushKeyboard(c.pc.keyboard());
    console.Flush();
    c.pc.keyboard().ReadKey();
    return -1;
  }
  return 0;
}

}  // namespace

std::vector<MemoryBlock> MemoryBlocks(uint16_t first, uint16_t limit) {
  std::vector<MemoryBlock> blocks;
  for (uint32_t s = first; s < limit; s += kBlockStep) {
    const uint32_t room = (static_cast<uint32_t>(limit) - s) * 16;
    blocks.push_back({static_cast<uint16_t>(s), room < kBlock ? room : kBlock});
  }
  return blocks;
}

int ScanMemory(MemoryScanContext& c) {
  pc::Console& console = c.pc.console();
  if (!c.pc.memory().Present()) {
    console.Write("\r\n No memory image was given (--memory): memory is not scanned.\r\n");
    return 0;
  }
  console.Write("\r\n Please wait while scanning memory for viruses . . .\r\n");
  const bool small = c.pc.memory().BaseMemoryKb() <= 512;
  const Pass base{0, 0x0000, static_cast<uint16_t>(small ? 0x8000 : 0xA000), small ? 6 : 5, 2, true, "memory"};
  const int result = RunPass(c, base);
  if (result == -1 || !c.umbScan) return result;
  console.ClearWindow();
  console.Write("\r\n Please wait while scanning upper memory for viruses . . .\r\n");
  return RunPass(c, {1, 0xA000, 0xF000, 13, 5, false, "upper memory"});
}

}  // namespace qmx::scan
