// Helpers of the scanner's engine and application tests: the built-in
// signature database, and boot sectors with code planted in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "scanner/engine/sigdb.h"
#include "support/bios_fixtures.h"

namespace qmx::test {

// The built-in signatures, indexed once for the whole test program.
inline const scan::SignatureDatabase& Db() {
  static const scan::SignatureDatabase db = [] {
    scan::SignatureDatabase d = scan::SignatureDatabase::BuiltIn();
    d.Init();
    return d;
  }();
  return db;
}

// Three code sequences of the boot virus habits test: any one of them in a
// master boot record makes it suspicious.
inline constexpr uint8_t P1[] = {0xFA, 0xB8, 0xC0, 0x07, 0x8E, 0xD8, 0xBF};
inline constexpr uint8_t P2[] = {0x13, 0x04, 0xE3, 0x70, 0xB1, 0x06, 0xD3};
inline constexpr uint8_t P3[] = {0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C};

// A copy of the sector with `bytes` at `at`.
inline Sector With(Sector s, size_t at, std::span<const uint8_t> bytes) {
  Plant(s, at, bytes);
  return s;
}
// A copy of the sector with the start of the EICAR test string at `at`.
inline Sector WithEicar(Sector s, size_t at) {
  Plant(s, at, kEicar16);
  return s;
}

}  // namespace qmx::test
