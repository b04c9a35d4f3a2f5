// Test files every scanner test needs: the standard anti-virus test file
// (the committed built-in record is its first 16 bytes) and a tiny clean DOS
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace qmx::test {

inline const std::string kEicarFile =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline const std::string kEicarRecord = kEicarFile.substr(0, 16);
// mov ah,9; mov dx,109h; int 21h; int 20h; "Hello$", padded.
inline const std::string kHelloProgram =
    std::string("\xB4\x09\xBA\x09\x01\xCD\x21\xCD\x20", 9) + "Hello$" + std::string(20, '\0');

// A string of the given byte values, for writing small binary files.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out += static_cast<char>(v);
  return out;
}

// A COM program whose near jump leads to `code` (the entry window starts
// there), with filler around it; longer than 1024 bytes, as the detectors ask.
inline std::string ComWith(const std::string& code) {
  return Bytes({0xE9, 0x20, 0x00}) + std::string(0x1D, '\x90') + code + std::string(1500, '\x5A');
}

// xor [si],ax; inc si; dec ax; loop back: only the VxPx-like detector knows it.
// Bytes of any length with no boot signature and no pattern of boot virus
// code in their first sector, the same in every run: a boot sector (or a
// whole diskette) of noise.
inline std::string NoiseBytes(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 0x9E3779B9;
  for (char& c : s) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  if (s.size() > 510) s[510] = 0;
  return s;
}

inline const std::string kDetectorOnly = ComWith(Bytes({0x31, 0x04, 0x46, 0x48, 0xE2, 0xFA}));

}  // namespace qmx::test
