// Reading signature sources: records as written, Name=hex scan strings and
// .ndb lines (the formats are described in sigrules.h).
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scanner/engine/sigrules.h"
#include "scanner/engine/sigrules_shared.h"

namespace qmx::scan::sigrules {

using detail::IsSpace;
using detail::Lower;
using detail::Trim;

namespace {

// An EP+n offset must leave a 16-byte pattern inside the 4096-byte window
// the file scanner reads at the entry point.
constexpr unsigned long kMaxEntryOffset = 4096 - 16;

// The value of each hex digit, kNotHex for every other character: one load
// per character of the lists' megabytes of hex.
constexpr uint8_t kNotHex = 0xFF;
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[static_cast<size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
                                     : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                                     : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                                            : kNotHex;
  }
  return values;
}();

// A hex pair's byte is kHigh[first] | kLow[second]: each table gives its
// digit's part of the byte, or kNotHexPart, a bit above the byte that stays
// set through the OR. Two loads and an OR take each byte of the lists'
// megabytes of hex.
constexpr uint16_t kNotHexPart = 0x100;
constexpr std::array<uint16_t, 256> MakeHexParts(unsigned shift) {
  std::array<uint16_t, 256> parts{};
  for (size_t c = 0; c < parts.size(); ++c) {
    parts[c] =
        kHexValues[c] == kNotHex ? kNotHexPart : static_cast<uint16_t>(kHexValues[c] << shift);
  }
  return parts;
}
constexpr std::array<uint16_t, 256> kHigh = MakeHexParts(4);
constexpr std::array<uint16_t, 256> kLow = MakeHexParts(0);

int HexValue(char c) {
  const uint8_t value = kHexValues[static_cast<unsigned char>(c)];
  return value == kNotHex ? -1 : value;
}

bool IsDecimal(std::string_view s) {
  return !s.empty() && s.size() <= 9 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseRecordLine(std::string_view line, SourceRecord& r, std::string& error) {
  auto word = [&line]() {
    line = Trim(line);
    size_t end = 0;
    while (end < line.size() && !IsSpace(line[end]))
      ++end;
    const std::string_view w = line.substr(0, end);
    line.remove_prefix(end);
    return w;
  };
  const std::string table = Lower(word());
  r.table = table == "fixed" ? Table::Fixed : Table::Masked;
  const std::string_view kindText = word();
  if (!ParseKind(kindText, r.kind)) {
    error = "unknown kind \"" + std::string(kindText) + "\" (boot, com, exe, joined with +)";
    return false;
  }
  line = Trim(line);
  if (line.empty() || line.front() != '"') {
    error = "the name must follow the kind, in double quotes";
    return false;
  }
  r.name.clear();
  size_t i = 1;
  for (; i < line.size() && line[i] != '"'; ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    r.name.push_back(c);
  }
  if (i >= line.size()) {
    error = "the name has no closing quote";
    return false;
  }
  line.remove_prefix(i + 1);
  if (r.name.empty() || r.name.size() > 14) {
    error = "a name has 1 to 14 characters";
    return false;
  }
  for (char c : r.name) {
    if (c < 0x20 || c > 0x7E) {
      error = "a name has printable ASCII characters only";
      return false;
    }
  }
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) {
    r.note = std::string(Trim(line.substr(hash + 1)));
    line = line.substr(0, hash);
  }
  if (!ParseHexBytes(line, r.table == Table::Masked, r.bytes, r.mask, error)) return false;
  if (r.table == Table::Fixed && r.bytes.size() != 16) {
    error = "a fixed record has exactly 16 pattern bytes";
    return false;
  }
  if (r.table == Table::Masked) {
    if (r.bytes.size() < 10 || r.bytes.size() > 16) {
      error = "a masked record has 10 to 16 pattern bytes";
      return false;
    }
    if (r.mask & 1) {
      error = "the first byte of a masked record cannot be a wildcard";
      return false;
    }
  }
  return true;
}

// Compared letter by letter without regard to case, with no lower-case
// copy: every line of a list is asked.
bool IsRecordLine(std::string_view line) {
  const auto startsWithWord = [line](std::string_view w) {
    return line.size() > w.size() && IsSpace(line[w.size()]) && detail::StartsWithNoCase(line, w);
  };
  return startsWithWord("fixed") || startsWithWord("masked");
}

// A .ndb line has at least four ':'-separated fields, the second one a
// number (the target type).
bool LooksLikeNdb(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t start = 0;
  for (;;) {
    const size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fields.size() >= 4 && IsDecimal(fields[1]) && !fields[2].empty();
}

enum class NdbResult { Ok, Malformed, Unsupported };

// Name:Target:Offset:HexSignature[:MinLevel[:MaxLevel]]
NdbResult ParseNdbLine(const std::vector<std::string_view>& fields, ScanString& s,
                       std::string& message) {
  if (fields.size() > 6) {
    message = "a .ndb line has at most six fields";
    return NdbResult::Malformed;
  }
  for (size_t i = 4; i < fields.size(); ++i) {
    if (!IsDecimal(fields[i])) {
      message = "the engine level fields of a .ndb line are numbers";
      return NdbResult::Malformed;
    }
  }
  s.name = std::string(Trim(fields[0]));
  if (s.name.empty()) {
    message = "a .ndb line needs a name";
    return NdbResult::Malformed;
  }
  const std::string_view hex = Trim(fields[3]);
  if (hex.empty()) {
    message = "no pattern bytes";
    return NdbResult::Malformed;
  }
  // Pattern syntax first: a line this scanner cannot read says so whatever
  // its target and offset.
  s.bytes.clear();
  s.wild.clear();
  std::vector<uint8_t> wild;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const char a = hex[i];
    const char b = i + 1 < hex.size() ? hex[i + 1] : '\0';
    const bool aHex = HexValue(a) >= 0;
    const bool bHex = HexValue(b) >= 0;
    if (aHex && bHex) {
      s.bytes.push_back(static_cast<uint8_t>(HexValue(a) * 16 + HexValue(b)));
      wild.push_back(0);
    } else if (a == '?' && b == '?') {
      s.bytes.push_back(0);
      wild.push_back(1);
    } else if ((a == '?' && bHex) || (aHex && b == '?')) {
      message = "half-byte wildcards are not supported";
      return NdbResult::Unsupported;
    } else if (b == '\0' && aHex) {
      message = "odd number of hex digits";
      return NdbResult::Malformed;
    } else {
      message = "pattern syntax beyond hex bytes and ?? is not supported";
      return NdbResult::Unsupported;
    }
  }
  const std::string_view target = fields[1];
  if (target == "0") {
    s.kind = 0;
  } else if (target == "1") {
    s.kind = sigkind::Exe;
  } else {
    message = "target " + std::string(target) + " (only 0, any file, and 1, executable)";
    return NdbResult::Unsupported;
  }
  const std::string_view offset = Trim(fields[2]);
  if (offset != "*") {
    const bool entry =
        offset.size() > 3 && offset.substr(0, 3) == "EP+" && IsDecimal(offset.substr(3));
    if (!entry) {
      message = "offset " + std::string(offset) + " (only * and EP+n)";
      return NdbResult::Unsupported;
    }
    if (std::stoul(std::string(offset.substr(3))) > kMaxEntryOffset) {
      message = "offset " + std::string(offset) + " lies beyond the window read at the entry point";
      return NdbResult::Unsupported;
    }
  }
  if (std::find(wild.begin(), wild.end(), 1) != wild.end()) s.wild = std::move(wild);
  return NdbResult::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

bool ParseHexBytes(std::string_view text, bool wildcards, std::vector<uint8_t>& bytes,
                   uint16_t& mask, std::string& error) {
  // Room for every byte the text can hold, written in place and cut to
  // what was read at the end: one allocation, and no capacity check for
  // each byte of the lists' megabytes of hex.
  bytes.resize(text.size() / 2);
  size_t count = 0;
  mask = 0;
  const auto push = [&bytes, &count](uint8_t b) { bytes[count++] = b; };
  size_t i = 0;
  while (i < text.size()) {
    // Most of a list is hex pairs: a run of them is taken at once (a hex
    // digit is never a space), the rest goes the long way below.
    uint8_t* out = bytes.data() + count;
    const char* in = text.data();
    const auto part = [in](const std::array<uint16_t, 256>& table, size_t at) {
      return static_cast<unsigned>(table[static_cast<unsigned char>(in[at])]);
    };
    // Four pairs at a time, checked together; a run that ends among them
    // is finished pair by pair below.
    while (i + 8 <= text.size()) {
      const unsigned b0 = part(kHigh, i) | part(kLow, i + 1);
      const unsigned b1 = part(kHigh, i + 2) | part(kLow, i + 3);
      const unsigned b2 = part(kHigh, i + 4) | part(kLow, i + 5);
      const unsigned b3 = part(kHigh, i + 6) | part(kLow, i + 7);
      if ((b0 | b1 | b2 | b3) & kNotHexPart) break;
      out[0] = static_cast<uint8_t>(b0);
      out[1] = static_cast<uint8_t>(b1);
      out[2] = static_cast<uint8_t>(b2);
      out[3] = static_cast<uint8_t>(b3);
      out += 4;
      i += 8;
    }
    while (i + 1 < text.size()) {
      const unsigned value =
          kHigh[static_cast<unsigned char>(in[i])] | kLow[static_cast<unsigned char>(in[i + 1])];
      if (value & kNotHexPart) break;
      *out++ = static_cast<uint8_t>(value);
      i += 2;
    }
    count = static_cast<size_t>(out - bytes.data());
    if (i >= text.size()) break;
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {
      error = "odd number of hex digits";
      bytes.resize(count);
      return false;
    }
    if (text[i] == '?' && text[i + 1] == '?') {
      if (!wildcards) {
        error = "wildcards are only allowed in masked records";
        bytes.resize(count);
        return false;
      }
      if (count < 16) mask = static_cast<uint16_t>(mask | (1u << count));
      push(0);
    } else {
      const int hi = HexValue(text[i]);
      const int lo = HexValue(text[i + 1]);
      if (hi < 0 || lo < 0) {
        error = "not a hex byte: \"" + std::string(text.substr(i, 2)) + "\"";
        bytes.resize(count);
        return false;
      }
      push(static_cast<uint8_t>(hi * 16 + lo));
    }
    i += 2;
  }
  bytes.resize(count);
  return true;
}

bool ParseKind(std::string_view text, uint16_t& kind) {
  kind = 0;
  const std::string lower = Lower(text);
  size_t start = 0;
  while (start <= lower.size()) {
    const size_t end = std::min(lower.find('+', start), lower.size());
    const std::string_view word = std::string_view(lower).substr(start, end - start);
    if (word == "boot") {
      kind |= sigkind::Boot;
    } else if (word == "com") {
      kind |= sigkind::Com;
    } else if (word == "exe") {
      kind |= sigkind::Exe;
    } else {
      return false;
    }
    start = end + 1;
  }
  return kind != 0;
}

void ParseSource(std::string_view text, const std::string& fileLabel, SourceSet& out) {
  int lineNo = 0;
  std::vector<std::string_view> fields;
  // Nearly every line of a list is a scan string: room for them all at once
  // spares the moves of a growing vector.
  out.strings.reserve(out.strings.size() +
                      static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (!text.empty()) {
    const size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // "file:line" is made only for a line that needs it: most lines give a
    // scan string and no message.
    const auto where = [&fileLabel, lineNo] { return fileLabel + ":" + std::to_string(lineNo); };
    std::string error;
    if (IsRecordLine(trimmed)) {
      SourceRecord r;
      if (ParseRecordLine(trimmed, r, error)) {
        if (r.note.empty()) r.note = where();
        r.file = fileLabel;
        r.source = out.sources;
        r.line = lineNo;
        out.records.push_back(std::move(r));
      } else {
        out.errors.push_back(where());
        out.errors.back().append(": ").append(error);
      }
      continue;
    }
    ScanString s;
    s.file = fileLabel;
    s.source = out.sources;
    s.line = lineNo;
    if (LooksLikeNdb(trimmed, fields)) {
      switch (ParseNdbLine(fields, s, error)) {
        case NdbResult::Ok:
          out.strings.push_back(std::move(s));
          break;
        case NdbResult::Malformed:
          out.errors.push_back(where());
          out.errors.back().append(": ").append(error);
          break;
        case NdbResult::Unsupported:
          out.refused.push_back({fileLabel, lineNo, std::string(Trim(fields[0])),
                                 Refusal::Unsupported, error, out.sources});
          break;
      }
      continue;
    }
    // The last "=" (names may hold one): memrchr, where rfind would step
    // back over the hex a character at a time.
    const void* lastEq = memrchr(line.data(), '=', line.size());
    const size_t eq = lastEq == nullptr
                          ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(lastEq) - line.data());
    uint16_t mask = 0;
    if (eq == std::string_view::npos || eq == 0) {
      out.errors.push_back(where() +
                           ": neither a record, a Name=hex scan string nor a .ndb signature");
    } else if (!ParseHexBytes(line.substr(eq + 1), false, s.bytes, mask, error) ||
               s.bytes.empty()) {
      out.errors.push_back(where() + ": " + (error.empty() ? "no pattern bytes" : error));
    } else {
      s.name = std::string(line.substr(0, eq));
      out.strings.push_back(std::move(s));
    }
  }
  ++out.sources;
}

}  // namespace qmx::scan::sigrules
