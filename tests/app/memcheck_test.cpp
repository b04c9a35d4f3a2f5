// The memory scan as the scanner shows it: the two passes with their
// progress bars, the warning and key wait on a match, the scanner's own
// table left out, and stopping by ESC or Ctrl-Break.
#include "scanner/app/memcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/bytes.h"
#include "support/bios_fixtures.h"
#include "support/fakes.h"
#include "support/scan_fixtures.h"

namespace qmx::scan {
namespace {

using test::Db;

// ESC as a 16-bit keyboard word, with scan code 01h in the high byte and ASCII 1Bh in the low
// byte.
constexpr uint16_t kEsc = 0x011B;
// Block k starts at k * kBlockStride, which the table cases use to put a virus inside exactly one
// block.
constexpr uint32_t kBlockStride = 0x7FF * 16;  // 32752 bytes from one block start to the next

const std::string kBaseHeader = "\r\n Please wait while scanning memory for viruses . . .\r\n";
const std::string kUpperHeader =
    "\r\n Please wait while scanning upper memory for viruses . . .\r\n";
const std::string kPressKey = "\r\n Press a key to continue . . .";

// The progress shown: per block the bar characters, the percentage, and three
// backspaces to its start.
std::string Progress(int barCharacters, const std::vector<int>& shown, size_t blocks = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < shown.size() && i < blocks; ++i)
    out += std::string(size_t(barCharacters), '\xDB') + std::to_string(shown[i]) + "%\b\b\b";
  return out;
}

// Returns blocksBelow100 percentages of 1 + step * k followed by a final 100, so the vector's
// length is the number of blocks in the pass.
std::vector<int> Steps(int step, int blocksBelow100) {
  std::vector<int> v;
  for (int k = 1; k <= blocksBelow100; ++k)
    v.push_back(1 + step * k);
  v.push_back(100);
  return v;
}
// These vectors show 640 KB scanned in 20 blocks, 512 KB in 17 and upper memory in 8.
const std::vector<int> k640 = Steps(5, 19);    // 6, 11, ..., 96, 100
const std::vector<int> k512 = Steps(6, 16);    // 7, 13, ..., 97, 100
const std::vector<int> kUpper = Steps(13, 7);  // 14, 27, ..., 92, 100

// The expected text for a match is the warning naming the area, then the key prompt. The fixture
// database names the planted signature EICAR-Test.
std::string Warning(const char* where) {
  return std::string("\r\n\n WARNING!  EICAR-Test    virus found in ") + where + ".\r\n" +
         kPressKey;
}

// Builds a full memory image with the base memory size in KB stored little-endian at 413h, the
// BIOS data area word, and the test signature planted at each given address.
std::vector<uint8_t> MemoryImage(uint16_t kb, const std::vector<uint32_t>& viruses) {
  std::vector<uint8_t> m(pc::Memory::kSize, 0);
  layout::WriteLe16(m, 0x413, kb);
  for (uint32_t at : viruses)
    test::Plant(m, at, test::kEicar16);
  return m;
}

// Connects a fake machine to a memory scan context. Tests overwrite the context's flags by name
// before calling Scan.
struct MemRig {
  explicit MemRig(uint16_t kb, const std::vector<uint32_t>& viruses = {}) {
    fm->memory().Load(MemoryImage(kb, viruses));
  }
  bool Scan() { return ScanMemory(context); }
  std::string Text() const { return fm.console->text; }

  test::TempDir dir;
  test::FakeMachine fm{dir.path()};
  MemoryScanProgress progress;
  // Members are built in declaration order, so dir, fm and progress exist before context refers to
  // them; moving context above them would bind it to unbuilt objects.
  MemoryScanContext context{*fm, Db(), progress, true, true, false, std::nullopt};
};

TEST(ScanMemoryTest, CleanPassesAndTheirProgress) {
  struct Case {
    const char* name;
    uint16_t kb;
    bool umb;
    std::string text;
    int windowClears;
    MemoryScanProgress after;
  };
  // clang-format off
  const Case cases[] = {
      {"640 KB", 640, false, kBaseHeader + Progress(2, k640), 0, {{100, 1}, {2, 0}}},
      {"512 KB", 512, false, kBaseHeader + Progress(2, k512), 0, {{100, 1}, {1, 0}}},
      {"above 512 KB counts as 640", 513, false, kBaseHeader + Progress(2, k640), 0, {{100, 1}, {2, 0}}},
      {"with upper memory", 640, true, kBaseHeader + Progress(2, k640) + kUpperHeader + Progress(5, kUpper), 1,
       {{100, 100}, {2, 4}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemRig rig(c.kb);
    rig.context.umbScan = c.umb;
    EXPECT_FALSE(rig.Scan());
    // Text is the whole console output, so any missing or extra progress step fails the case. The
    // upper pass adds one window clear and five-character bars.
    EXPECT_EQ(rig.Text(), c.text);
    EXPECT_EQ(rig.fm.console->windowClears, c.windowClears);
    // The counter pair ends at 100 for each pass that ran and stays at 1 for the upper pass when
    // it is off.
    EXPECT_EQ(rig.progress.counter[0], c.after.counter[0]);
    EXPECT_EQ(rig.progress.counter[1], c.after.counter[1]);
    EXPECT_EQ(rig.progress.full[0], c.after.full[0]);
    EXPECT_EQ(rig.progress.full[1], c.after.full[1]);
    EXPECT_TRUE(rig.fm.speaker->sounds.empty());
  }
}

// A match ends the whole scan after the warning, one sound and one key wait. In the second case,
// 32768 - 8 = 32760 lies past block 1's start at 32752, so the second block holds all 16 bytes and
// the trace shows two blocks. A signature straddling A0000h is missed by both passes.
TEST(ScanMemoryTest, FirstMatchWarnsWaitsAndEnds) {
  struct Case {
    const char* name;
    uint16_t kb;
    bool umb;
    uint32_t at;
    bool found;
    std::string text;
  };
  const Case cases[] = {
      {"in the first block; upper memory is then not scanned", 640, true, 0x1000, true,
       kBaseHeader + Progress(2, k640, 1) + Warning("memory")},
      {"across a block boundary: seen whole in the next block", 640, false, 32768 - 8, true,
       kBaseHeader + Progress(2, k640, 2) + Warning("memory")},
      {"the last 16 bytes below 640 KB", 640, false, 0xA0000 - 16, true,
       kBaseHeader + Progress(2, k640) + Warning("memory")},
      {"across 640 KB: in neither pass", 640, true, 0xA0000 - 8, false,
       kBaseHeader + Progress(2, k640) + kUpperHeader + Progress(5, kUpper)},
      {"the last 16 bytes below 512 KB", 512, false, 0x80000 - 16, true,
       kBaseHeader + Progress(2, k512) + Warning("memory")},
      {"above 512 KB on a 512 KB machine", 512, false, 0x90000, false,
       kBaseHeader + Progress(2, k512)},
      {"video memory, upper memory scan on", 640, true, 0xB8000, true,
       kBaseHeader + Progress(2, k640) + kUpperHeader + Progress(5, kUpper, 4) +
           Warning("upper memory")},
      {"the last 16 bytes below F0000h", 640, true, 0xF0000 - 16, true,
       kBaseHeader + Progress(2, k640) + kUpperHeader + Progress(5, kUpper) +
           Warning("upper memory")},
      {"video memory, upper memory scan off", 640, false, 0xB8000, false,
       kBaseHeader + Progress(2, k640)},
      {"the system ROM is not scanned", 640, true, 0xF8000, false,
       kBaseHeader + Progress(2, k640) + kUpperHeader + Progress(5, kUpper)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemRig rig(c.kb, {c.at});
    rig.context.umbScan = c.umb;
    // A key is scripted only when a match is expected, and the empty script afterwards shows that
    // the wait took it.
    if (c.found) rig.fm.keyboard->Type("x");
    EXPECT_EQ(rig.Scan(), c.found);
    EXPECT_EQ(rig.Text(), c.text);
    EXPECT_EQ(rig.fm.speaker->sounds.size(), c.found ? 1u : 0u);
    EXPECT_TRUE(rig.fm.keyboard->script.empty()) << "no key wait after the warning";
  }
}

// The 'q' is read by the stop check before the first block, and 'r' is flushed when the warning
// appears. The wait then reads the scripted 'x', so both the buffer and the script end empty.
TEST(ScanMemoryTest, KeysWaitingAtTheWarningAreFlushed) {
  MemRig rig(640, {0x1000});
  rig.fm.keyboard->TypeAhead('q');  // read by the stop test before the first block
  rig.fm.keyboard->TypeAhead('r');  // still waiting when the warning comes
  rig.fm.keyboard->Type("x");
  EXPECT_TRUE(rig.Scan());
  EXPECT_TRUE(rig.fm.keyboard->buffer.empty());
  EXPECT_TRUE(rig.fm.keyboard->script.empty()) << "the wait took a key typed before the warning";
}

TEST(ScanMemoryTest, BeepOffIsSilent) {
  MemRig rig(640, {0x1000});
  rig.context.beep = false;
  rig.fm.keyboard->Type("x");
  EXPECT_TRUE(rig.Scan());
  EXPECT_TRUE(rig.fm.speaker->sounds.empty());
}

TEST(ScanMemoryTest, TheScannersOwnTableIsLeftOut) {
  // With the table at b3 + 32767, block 3 is skipped, while at b3 + 32768 it is scanned and the
  // match shows four blocks. On the lower side, b3 - 804 skips block 3 and b3 - 805 does not. Past
  // a skipped block, a virus in block 10 is still found after eleven blocks. An upper-memory table
  // address excludes nothing.
  const uint32_t b3 = 3 * kBlockStride;  // start of block 3
  const uint32_t virus = b3 + 100;       // lies in block 3 only
  struct Case {
    const char* name;
    uint32_t table;
    std::vector<uint32_t> viruses;
    bool umb;
    bool found;
    std::string text;
  };
  // clang-format off
  const Case cases[] = {
      {"block start just above table - 32768", b3 + 32767, {virus}, false, false, kBaseHeader + Progress(2, k640)},
      {"block start at table - 32768", b3 + 32768, {virus}, false, true, kBaseHeader + Progress(2, k640, 4) + Warning("memory")},
      {"block start just below table + 33573 - 32768", b3 - 804, {virus}, false, false, kBaseHeader + Progress(2, k640)},
      {"block start at table + 33573 - 32768", b3 - 805, {virus}, false, true,
       kBaseHeader + Progress(2, k640, 4) + Warning("memory")},
      {"the scan goes on past the table", b3 + 32767, {virus, 10 * kBlockStride + 100}, false, true,
       kBaseHeader + Progress(2, k640, 11) + Warning("memory")},
      {"upper memory has no such window", 0xB7FD0 + 1000, {0xB8000}, true, true,
       kBaseHeader + Progress(2, k640) + kUpperHeader + Progress(5, kUpper, 4) + Warning("upper memory")},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemRig rig(640, c.viruses);
    rig.context.fixedTableAddress = c.table;
    rig.context.umbScan = c.umb;
    if (c.found) rig.fm.keyboard->Type("x");
    EXPECT_EQ(rig.Scan(), c.found);
    EXPECT_EQ(rig.Text(), c.text);
  }
}

TEST(ScanMemoryTest, StoppingByEscOrBreakOnlyWhenAllowed) {
  struct Case {
    const char* name;
    bool allowBreak, breakFlag;
    std::vector<uint16_t> waiting;
    bool umb;
    std::string text;
    bool flagAfter;
  };
  // Twenty-one 'a' keys then ESC: the base pass's 20 blocks run and the scan stops just after the
  // upper pass's header.
  std::vector<uint16_t> throughBase(21, 'a');
  throughBase.push_back(kEsc);
  // clang-format off
  const Case cases[] = {
      {"ESC before the first block", true, false, {kEsc}, false, kBaseHeader, false},
      {"ESC after two other keys: two blocks scanned", true, false, {'a', 'b', kEsc}, false,
       kBaseHeader + Progress(2, k640, 2), false},
      {"ESC in the upper pass", true, false, throughBase, true, kBaseHeader + Progress(2, k640) + kUpperHeader, false},
      {"Ctrl-Break", true, true, {}, false, kBaseHeader, false},
      {"breaks not allowed: ESC read and ignored", false, false, {kEsc}, false, kBaseHeader + Progress(2, k640), false},
      {"breaks not allowed: Ctrl-Break left as it is", false, true, {}, false, kBaseHeader + Progress(2, k640), true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemRig rig(640);
    rig.context.allowBreak = c.allowBreak;
    rig.context.umbScan = c.umb;
    for (uint16_t k : c.waiting)
      rig.fm.keyboard->TypeAhead(k);
    rig.fm->breakFlag().Set(c.breakFlag);
    EXPECT_FALSE(rig.Scan());
    EXPECT_EQ(rig.fm->breakFlag().Requested(), c.flagAfter);
    EXPECT_EQ(rig.Text(), c.text);
    EXPECT_TRUE(rig.fm.keyboard->buffer.empty());
  }
}

TEST(ScanMemoryTest, EscIgnoredWhenBreaksAreOffStillFindsTheVirus) {
  // ESC read while breaks are off neither stops the scan nor answers the warning; the virus in the
  // first block is still reported.
  MemRig rig(640, {0x1000});
  rig.context.allowBreak = false;
  rig.fm.keyboard->TypeAhead(kEsc);
  rig.fm.keyboard->Type("x");
  EXPECT_TRUE(rig.Scan());
  EXPECT_EQ(rig.Text(), kBaseHeader + Progress(2, k640, 1) + Warning("memory"));
}

// A console that is no screen (output to a file or a pipe).
class PlainOutput : public test::FakeConsole {
 public:
  // Reporting no screen drops the bars and percentages and keeps only the header and the warning.
  bool IsScreen() const override { return false; }
};

TEST(ScanMemoryTest, NoProgressBarWithoutAScreen) {
  auto console = std::make_unique<PlainOutput>();
  auto keyboard = std::make_unique<test::ScriptedKeyboard>();
  // The raw pointer stays usable after the move because the machine holds the console for the
  // whole test.
  PlainOutput* out = console.get();
  keyboard->Type("x");
  pc::Machine machine(
      std::move(console), std::move(keyboard), std::make_unique<test::RecordingSpeaker>(),
      std::make_unique<test::FakeClock>(), std::make_unique<pc::NoBiosDisks>(), pc::Environment());
  machine.memory().Load(MemoryImage(640, {0x40000}));
  MemoryScanProgress progress;
  MemoryScanContext context{machine, Db(), progress, true, true, false, std::nullopt};
  context.umbScan = true;
  EXPECT_TRUE(ScanMemory(context));
  EXPECT_EQ(out->text, kBaseHeader + Warning("memory"));
}

// With no memory image loaded, the scan prints a single message line with no header or bar. It
// reads no key, so the ESC stays buffered, and counter[0] stays at 1.
TEST(ScanMemoryTest, WithoutAMemoryImageOneLineAndNothingScanned) {
  test::TempDir dir;
  test::FakeMachine fm(dir.path());
  MemoryScanProgress progress;
  MemoryScanContext context{*fm, Db(), progress, true, true, false, std::nullopt};
  context.umbScan = true;
  fm.keyboard->TypeAhead(kEsc);
  EXPECT_FALSE(ScanMemory(context));
  const std::string& text = fm.console->text;
  EXPECT_EQ(text.find("Please wait"), std::string::npos);
  EXPECT_EQ(text.find('\xDB'), std::string::npos);
  // One line: text framed by line breaks, none inside.
  const size_t first = text.find_first_not_of("\r\n"), last = text.find_last_not_of("\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.substr(first, last - first + 1).find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(fm.keyboard->buffer.size(), 1u);  // nothing read
  EXPECT_EQ(progress.counter[0], 1);
}

}  // namespace
}  // namespace qmx::scan
