// The video BIOS (INT 10h) over the text screen, answering as the display
// adapter the machine is configured with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pc/screen.h"

namespace qmx::pc {

enum class DisplayAdapter : uint8_t { Vga, Ega, Cga, Mono };

// "vga", "ega", "cga", "mono"; false for anything else.
bool ParseDisplayAdapter(std::string_view text, DisplayAdapter& adapter);

struct VideoRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint8_t Ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t Al() const { return static_cast<uint8_t>(ax); }
  uint8_t Bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t Bl() const { return static_cast<uint8_t>(bx); }
};

// What each adapter answers:
//
//   function                     vga        ega        cga        mono
//   1A00h display combination    AL 1Ah,    -          -          -
//                                BL 08h
//   12h/BL 10h EGA information   BH 0, BL 3 BH 0, BL 3 -          -
//   1003h blink/intensity        yes        yes        -          -
//   text memory segment          B800h      B800h      B800h      B000h
//   mode at power-on             3          3          3          7 (every mode set gives 7)
//
// "-": the call is not supported and the registers come back as they went in.
// Functions: 00h set mode, 01h cursor shape (CX), 02h cursor position (DH
// row, DL column, from 0), 03h read cursor (DX position, CX shape), 0Fh mode
// (AL mode, AH columns), 1003h (BL 0 intensity, 1 blink), 12h with BL 10h,
// 1A00h. Anything else is ignored.
class VideoBios {
 public:
  VideoBios(TextScreen& screen, DisplayAdapter adapter);

  TextScreen& Screen() { return screen_; }
  const TextScreen& Screen() const { return screen_; }

  void Int10(VideoRegs& regs);

  // The segment the adapter shows text from.
  uint16_t TextSegment() const { return adapter_ == DisplayAdapter::Mono ? 0xB000 : 0xB800; }
  // Video memory as a program addresses it: the text page when `segment` is
  // the adapter's text segment; any other segment is no video memory on this
  // adapter (empty).
  std::span<uint8_t> TextMemory(uint16_t segment);

 private:
  TextScreen& screen_;
  DisplayAdapter adapter_;
};

}  // namespace qmx::pc
