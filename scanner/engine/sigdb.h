// Built-in signature tables and their start-up index.
#pragma once

#include <array>
#include <cstdint>

namespace qmx::scan {

// Object kinds a signature applies to (bit set).
namespace sigkind {
constexpr uint16_t Boot = 1;
constexpr uint16_t Com = 2;
constexpr uint16_t Exe = 4;
}  // namespace sigkind

// Every stored pattern byte is the plain byte XOR this key, so that no plain
// pattern sits in the program or in memory after start-up.
constexpr uint8_t kSignatureKey = 0xA7;

// One record of the fixed-pattern table: exactly 16 pattern bytes.
struct SignatureRecord {
  std::array<char, 16> name{};       // ASCII, short names space-padded to 12, then zeros
  uint16_t kind = 0;                 // sigkind bits
  std::array<uint8_t, 16> pattern{};  // scrambled
};

// One record of the masked-pattern table (built-in or external).
struct MaskedSignatureRecord {
  std::array<char, 16> name{};
  uint16_t kind = 0;
  uint16_t length = 0;               // pattern bytes in use, 5..16
  uint16_t wildcardMask = 0;         // bit k: byte k matches any byte (bit 0 never set)
  std::array<uint8_t, 16> pattern{};  // scrambled; a wildcard holds the scrambled 0
};

}  // namespace qmx::scan
