// The one printf-style formatting helper: every message with a format string
// goes through it, so the compiler checks formats against their arguments.
#pragma once

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qmx::common {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Upper-cases ASCII letters only, as DOS does; bytes above 7Fh stay as they are.
std::string ToUpperAscii(std::string text);
char ToUpperAscii(char c);
// Case-insensitive (ASCII) equality over the whole strings.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// True when the name's extension (what follows its last '.') is one of
// `extensions`, without regard to (ASCII) case.
bool ExtensionIsOneOf(std::string_view name, std::initializer_list<std::string_view> extensions);
// Case-insensitive (ASCII) substring test.
bool ContainsIgnoreCase(std::string_view text, std::string_view part);
// The bytes in base64 (the standard alphabet, padded with '='): how script
// output carries a name whose exact bytes JSON text cannot hold.
std::string Base64(std::string_view bytes);

}  // namespace qmx::common
