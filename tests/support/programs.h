// Test files every scanner test needs: the standard anti-virus test file
// (the committed built-in record is its first 16 bytes) and a tiny clean DOS
// program.
#pragma once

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

}  // namespace qmx::test
