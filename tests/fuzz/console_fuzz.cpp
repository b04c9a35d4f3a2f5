// The terminal side from outside: any bytes as text and console calls on a
// screen and on plain output, and as keys read from a terminal. The cursor
// stays on the PC's screen, plain output never carries a control sequence, and
// the key decoder takes anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/host.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Drive(qmx::pc::HostConsole& console, std::string_view ops) {
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < ops.size() ? static_cast<uint8_t>(ops[i++]) : 0; };
  while (i < ops.size()) {
    switch (next() % 8) {
      case 0: {
        const size_t length = next();
        console.Write(ops.substr(std::min(i, ops.size()), length));
        i += length;
        break;
      }
      case 1:
        console.SetAttribute(next());
        break;
      case 2:
        console.ClearToEndOfLine();
        break;
      case 3: {
        const int top = next() % 30 - 2;
        console.SetWindow(top, next() % 30 - 2);
        break;
      }
      case 4: {
        const int row = next() % 40 - 5;
        console.SetCursor(row, next() % 100 - 5);
        break;
      }
      case 5:
        console.ClearScreen();
        break;
      case 6:
        console.ClearWindow();
        break;
      default:
        console.Bell();
        break;
    }
    // The console's cursor stays on the PC's screen, whatever the terminal's size.
    int row = 0, column = 0;
    console.GetCursor(row, column);
    Require(row >= 1 && row <= qmx::pc::kScreenRows && column >= 1 &&
            column <= qmx::pc::kScreenColumns);
    const qmx::pc::TextRect& window = console.Window();
    Require(window.top >= 1 && window.top <= window.bottom &&
            window.bottom <= qmx::pc::kScreenRows);
  }
  console.Flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int rows = data[0] % 60 + 1, columns = data[1] % 200 + 1;
  const std::string_view ops(reinterpret_cast<const char*>(data + 2), size - 2);
  for (bool screen : {false, true}) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    {
      qmx::pc::HostConsole console(out, screen, true, rows, columns);
      Drive(console, ops);
      console.WriteStandardOutput("end\n");
    }
    std::fclose(out);
    const std::string_view written(text, length);
    if (!screen)
      Require(written.find('\x1b') == std::string_view::npos &&
              written.find('\r') == std::string_view::npos);
    std::free(text);
  }
  (void)qmx::pc::DecodeTerminalKeys(ops);
  return 0;
}
