// Memory images for tests and fuzz targets. Kept apart from the fixtures
// that need gtest, so that the fuzz build (which has no gtest) shares them.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/bytes.h"
#include "pc/memory.h"

namespace qmx::test {

// A memory image (zeros) of a 640 KB PC whose DOS keeps the BIOS disk
// handler F000:A253 at 0070:00B4, so that a handler is located; the INT 13h
// vector points elsewhere (9F00:0100), as it does when something hooked it.
inline std::vector<uint8_t> MemoryWithDiskHandler() {
  std::vector<uint8_t> m(pc::Memory::kSize, 0);
  layout::WriteLe16(m, 0x413, 640);
  layout::WriteLe16(m, 0x4C, 0x0100);
  layout::WriteLe16(m, 0x4E, 0x9F00);
  layout::WriteLe16(m, 0x7B4, 0xA253);
  layout::WriteLe16(m, 0x7B6, 0xF000);
  m[0xFA253] = 0x80;
  m[0xFA254] = 0xFA;
  m[0xFA255] = 0x80;
  return m;
}

}  // namespace qmx::test
