#include "scanner/app/shownames.h"

#include <cstdio>

#include "pc/console.h"

namespace qmx::scan {
namespace {

void Escape(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "<%02X>", byte);
  out += hex;
}

std::string Shown(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F || (backslash && b == '\\')) {
      Escape(out, b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (const size_t n = pc::Utf8Length(text, i); n > 0) {
      // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
      if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        Escape(out, b);
        Escape(out, static_cast<unsigned char>(text[i + 1]));
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    // A byte outside UTF-8: 80h-9Fh are the 8-bit C1 controls; the others are
    // letters of the old code pages and are kept.
    if (b <= 0x9F)
      Escape(out, b);
    else
      out += static_cast<char>(b);
    ++i;
  }
  return out;
}

}  // namespace

std::string ShownText(std::string_view text) {
  return Shown(text, false);
}
std::string ShownName(std::string_view name) {
  return Shown(name, true);
}

}  // namespace qmx::scan
