/*
 * Provides printf-style formatting into std::string, ASCII-only upper-casing, and case-insensitive
 * equality, extension and substring tests, plus padded base64. All the case-insensitive tests rest
 * on the per-character ToUpperAscii.
 */
#include "common/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace qmx::common {

std::string FormatV(const char* fmt, va_list args) {
  va_list copy;
  // The first vsnprintf call, with a null buffer, only measures the output, and it consumes its
  // va_list, so it gets a copy and args stays usable for the real write.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // An encoding error (negative size) or empty output gives an empty string.
  if (size <= 0) return {};
  // One extra byte for the terminator vsnprintf writes; the resize below drops it again.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = FormatV(fmt, args);
  va_end(args);
  return out;
}

char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text)
    c = ToUpperAscii(c);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

bool ExtensionIsOneOf(std::string_view name, std::initializer_list<std::string_view> extensions) {
  // Only the text after the last dot counts: "A.B.EXE" gives "EXE", and a name without a dot never
  // matches.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  for (std::string_view known : extensions)
    if (EqualsIgnoreCase(extension, known)) return true;
  return false;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsIgnoreCase(text.substr(i, part.size()), part)) return true;
  return false;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // For example, "Ma" packs to 4D6100h, which gives the digits T, W and E plus one '='.
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    // n bytes fill n + 1 digits; the rest of the four is padding.
    for (size_t k = 0; k < 4; ++k)
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

}  // namespace qmx::common
