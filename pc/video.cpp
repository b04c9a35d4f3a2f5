/*
 * Parses the adapter setting and answers INT 10h calls on a TextScreen the way that adapter would.
 * The constructor puts the screen in the adapter's power-on mode, and Int10 dispatches on AH,
 * reading and writing the VideoRegs in place; a function the adapter lacks leaves the registers as
 * they came. BIOS cursor positions count from 0 and TextScreen's from 1, so positions are shifted
 * by one in each direction.
 */
#include "pc/video.h"

namespace qmx::pc {

bool ParseDisplayAdapter(std::string_view text, DisplayAdapter& adapter) {
  static constexpr std::pair<std::string_view, DisplayAdapter> kNames[] = {
      {"vga", DisplayAdapter::Vga},
      {"ega", DisplayAdapter::Ega},
      {"cga", DisplayAdapter::Cga},
      {"mono", DisplayAdapter::Mono}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      adapter = value;
      return true;
    }
  }
  return false;
}

VideoBios::VideoBios(TextScreen& screen, DisplayAdapter adapter)
    : screen_(screen), adapter_(adapter) {
  // Mode 7 for a monochrome adapter and mode 3 for the others, which matches their power-on modes.
  screen_.SetMode(adapter == DisplayAdapter::Mono ? 7 : 3);
}

std::span<uint8_t> VideoBios::TextMemory(uint16_t segment) {
  // A program that writes to B000h on a colour adapter, or to B800h on a monochrome one, gets an
  // empty span and reaches no screen memory.
  if (segment != TextSegment()) return {};
  return screen_.Memory();
}

void VideoBios::Int10(VideoRegs& regs) {
  const bool egaClass = adapter_ == DisplayAdapter::Vga || adapter_ == DisplayAdapter::Ega;
  switch (regs.Ah()) {
    case 0x00: {
      // A monochrome adapter has one text mode.
      const int mode = adapter_ == DisplayAdapter::Mono ? 7 : (regs.Al() & 0x7F);
      screen_.SetMode(mode);
      break;
    }
    case 0x01:
      screen_.SetCursorShape(regs.cx);
      break;
    case 0x02:
      // DH 4 and DL 10 put the cursor at row 5, column 11 of the TextScreen.
      screen_.SetCursor((regs.dx >> 8) + 1, (regs.dx & 0xFF) + 1);
      break;
    case 0x03:
      // The reverse shift of 02h: TextScreen row 5, column 11 comes back as DX 040Ah.
      regs.dx =
          static_cast<uint16_t>(((screen_.CursorRow() - 1) << 8) | (screen_.CursorColumn() - 1));
      regs.cx = screen_.CursorShape();
      break;
    case 0x0F:
      regs.ax = static_cast<uint16_t>((kScreenColumns << 8) | screen_.Mode());
      // BH, the active page, is answered as 0, and BL keeps what the caller passed.
      regs.bx &= 0x00FF;  // page 0
      break;
    case 0x10:
      if (regs.Al() == 0x03 && egaClass) screen_.SetBlink(regs.Bl() != 0);
      break;
    case 0x12:
      if (regs.Bl() == 0x10 && egaClass) regs.bx = 0x0003;  // colour monitor, 256 KB
      break;
    case 0x1A:
      if (regs.Al() == 0x00 && adapter_ == DisplayAdapter::Vga) {
        regs.ax = 0x001A;
        regs.bx = 0x0008;  // VGA with analogue colour display, no second display
      }
      break;
    default:
      break;
  }
}

}  // namespace qmx::pc
