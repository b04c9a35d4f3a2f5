#include "scanner/engine/extsig.h"

#include <algorithm>
#include <array>

#include "common/format.h"

namespace qmx::scan {

namespace {

std::string UpperAscii(std::string_view text) {
  return common::ToUpperAscii(std::string(text));
}

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only this much of a signature line is looked at.
constexpr size_t kSignatureLineChars = 127;
// Pattern text needs at least five bytes' worth of characters.
constexpr size_t kMinSignatureChars = 10;
// At most 16 bytes are decoded.
constexpr size_t kMaxSignatureChars = 32;
// Characters of a name line that become the name.
constexpr size_t kNameChars = 15;
// Characters a single line read takes at most, its line feed included.
constexpr size_t kLineReadChars = 253;

bool IsIgnoredLine(std::string_view line) {
  return line.empty() || line[0] == ';' || line[0] == ' ';
}

}  // namespace

std::optional<uint16_t> ParseSignatureKind(std::string_view line) {
  std::string upper = UpperAscii(line);
  if (Contains(upper, "BOOT")) return sigkind::Boot;
  if (Contains(upper, "BOTH")) return sigkind::Com | sigkind::Exe;
  if (Contains(upper, "COM")) {
    return Contains(upper, "EXE") ? sigkind::Com | sigkind::Exe : sigkind::Com;
  }
  if (Contains(upper, "EXE")) return sigkind::Exe;
  return std::nullopt;
}

bool ParseSignatureLine(std::string_view line, MaskedSignatureRecord& record) {
  std::string upper = UpperAscii(line.substr(0, std::min(line.size(), kSignatureLineChars)));
  std::string text;
  for (char c : upper) {
    if (HexDigit(c) >= 0 || c == '*' || c == '%' || c == '?') text += c;
  }
  if (text.size() < kMinSignatureChars) return false;

  // An odd last character is ignored.
  size_t decoded = std::min(text.size() & ~size_t{1}, kMaxSignatureChars);
  // "*" and "%" end the usable text; a pair reaching them is malformed.
  size_t usable = std::min(text.find('*'), text.find('%'));
  usable = std::min(usable, text.size());
  if (usable < kMinSignatureChars) return false;
  // The first byte is the anchor of the search; it cannot be a wildcard.
  if (text[0] == '?' || text[1] == '?') return false;

  std::array<uint8_t, 16> pattern{};
  uint16_t mask = 0;
  for (size_t k = 0; k < decoded / 2; ++k) {
    if (2 * k + 1 >= usable) return false;
    char hi = text[2 * k];
    char lo = text[2 * k + 1];
    if (hi == '?' && lo == '?') {
      pattern[k] = kSignatureKey;  // the scrambled form of a zero byte
      mask = static_cast<uint16_t>(mask | (1u << k));
    } else if (HexDigit(hi) >= 0 && HexDigit(lo) >= 0) {
      pattern[k] = static_cast<uint8_t>((HexDigit(hi) << 4 | HexDigit(lo)) ^ kSignatureKey);
    } else {
      return false;
    }
  }
  // A wildcard may stand anywhere after the first byte except in the 16th.
  if (mask & 0x8000) return false;

  record.pattern = pattern;
  record.length = static_cast<uint16_t>(decoded / 2);
  record.wildcardMask = mask;
  return true;
}

std::vector<std::string> SplitSignatureFileLines(std::string_view fileBytes) {
  // Text mode first: CR LF pairs become LF, and Ctrl-Z marks the end.
  std::string text;
  text.reserve(fileBytes.size());
  for (size_t i = 0; i < fileBytes.size(); ++i) {
    char c = fileBytes[i];
    if (c == '\x1A') break;
    if (c == '\r' && i + 1 < fileBytes.size() && fileBytes[i + 1] == '\n') continue;
    text += c;
  }

  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t take = std::min(kLineReadChars, text.size() - pos);
    std::string_view read(text.data() + pos, take);
    size_t lf = read.find('\n');
    if (lf == std::string_view::npos) {
      // A read without a line feed: the rest of the file is a last line
      // (kept), or a piece of an overlong line (an empty line).
      if (pos + take == text.size() && take < kLineReadChars)
        lines.emplace_back(read);
      else
        lines.emplace_back();
      pos += take;
    } else {
      lines.emplace_back(read.substr(0, lf));
      pos += lf + 1;
    }
  }
  return lines;
}

ExternalSignatureLoad ParseExternalSignatureLines(const std::vector<std::string>& lines) {
  enum class Place { Name, Kind, Signature };
  ExternalSignatureLoad load;
  MaskedSignatureRecord record{};
  Place place = Place::Name;
  std::optional<uint16_t> kind;

  for (const std::string& line : lines) {
    if (IsIgnoredLine(line)) continue;
    switch (place) {
      case Place::Name:
        record.name.fill('\0');
        std::copy_n(line.begin(), std::min(line.size(), kNameChars), record.name.begin());
        place = Place::Kind;
        break;
      case Place::Kind:
        kind = ParseSignatureKind(line);
        if (!kind) ++load.errors;
        place = Place::Signature;
        break;
      case Place::Signature:
        place = Place::Name;
        if (!ParseSignatureLine(line, record)) {
          ++load.errors;
          break;
        }
        if (!kind || load.records.size() >= static_cast<size_t>(kExternalSignatureLimit)) break;
        record.kind = *kind;
        load.records.push_back(record);
        record = MaskedSignatureRecord{};
        break;
    }
  }
  return load;
}

ExternalSignatureLoad ParseExternalSignatureText(std::string_view fileBytes) {
  return ParseExternalSignatureLines(SplitSignatureFileLines(fileBytes));
}

}  // namespace qmx::scan
