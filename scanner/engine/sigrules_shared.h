// Internal to the signature rules: the text helpers and the byte facts that
// the reading, the rules and the choice of records share. Inline, because the
// choice looks at every 16-byte window of every scan string with them.
#pragma once

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qmx::scan::sigrules::detail {

// Bytes that are not wildcards a pattern needs at least.
constexpr size_t kMinSolidBytes = 8;

inline bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The names and record words are compared without regard to case, letter by
// letter in ASCII (the scanner runs in the C locale, where this is what
// tolower does): no lower-case copy of each of a list's thousands of lines
// is made.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Does s start with `lower` (given in lower case), in any case?
inline bool StartsWithNoCase(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (AsciiLower(s[i]) != lower[i]) return false;
  }
  return true;
}

// Printable ASCII test used by the text rule, as a table: the text rule
// counts over every byte of every string of a list, and a load and an add
// there take no branch.
inline constexpr std::array<uint8_t, 256> kTextBytes = [] {
  std::array<uint8_t, 256> text{};
  for (int b = 0; b < 256; ++b)
    text[static_cast<size_t>(b)] = (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n';
  return text;
}();

inline bool IsTextByte(uint8_t b) {
  return kTextBytes[b] != 0;
}

// What the weakness and strength rules see in a run of bytes.
struct Facts {
  bool weak = false;
  size_t distinct = 0;
};

inline Facts FactsOf(std::span<const uint8_t> bytes, std::span<const uint8_t> wild) {
  uint64_t seen[4] = {0, 0, 0, 0};
  size_t solid = 0;
  size_t text = 0;
  size_t run = 0;
  bool longRun = false;
  Facts f;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!wild.empty() && wild[i]) {
      run = 0;  // a wildcard breaks a run
      continue;
    }
    const uint8_t b = bytes[i];
    ++solid;
    if (IsTextByte(b)) ++text;
    run = (run > 0 && bytes[i - 1] == b) ? run + 1 : 1;
    if (run >= 4) longRun = true;
    uint64_t& word = seen[b >> 6];
    const uint64_t bit = uint64_t{1} << (b & 63);
    if (!(word & bit)) {
      word |= bit;
      ++f.distinct;
    }
  }
  const bool mostlyText = text * 4 >= solid * 3;
  f.weak =
      mostlyText || longRun || f.distinct * 2 < solid || (!wild.empty() && solid < kMinSolidBytes);
  return f;
}

}  // namespace qmx::scan::sigrules::detail
