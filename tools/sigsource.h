// Signature sources and the choice of the built-in records.
//
// The build turns signature sources into the two built-in tables (see
// scanner/engine/sigdb.h). A source file may hold two kinds of lines:
//
//   Records, taken as written (the format of data/builtin.sig):
//     fixed  <kind> "<name>" <16 pattern bytes in hex>
//     masked <kind> "<name>" <10 to 16 pattern bytes in hex, ?? = any byte>
//   <kind> is boot, com or exe, or several joined with "+" (com+exe). The name
//   has 1 to 14 printable characters; \" and \\ stand for " and \. Bytes are
//   pairs of hex digits, spaces between pairs optional. "#" starts a comment
//   (outside the name); blank lines are ignored.
//
//   Scan strings, Name=hex, as the public DOS scan-string lists publish them:
//   a name, "=", and an even number of hex digits, without wildcards or kinds.
//   From these the generator chooses records itself, by the rules below.
//
// Everything here is deterministic: the same sources give the same tables.
//
// Rules for scan strings
// ----------------------
// Which strings are used. Only strings of DOS-era program and boot viruses,
// since that is what the scanner looks for: a string is left out when its name
// starts with the family tag of another platform or of something that is not
// a virus (W32/, W95., WM/, VBS/, JS., HTML/, BAT/, Linux/, Worm., Trojan/,
// TR/, Backdoor/, Joke/, the generated VGEN/ families and the like, see
// IsOtherPlatformName), when its name starts with "_" (lists carry machine
// numbered entries such as _0017_0001_000 whose names say nothing to a user),
// or when three quarters or more of its bytes are printable text (scripts,
// macros and virus messages: the matcher looks at program code).
//
// Names. " (Clam)" markers, "#n" string numbers and a leading "DOS/" or
// "DOS." are dropped, runs of spaces become one, characters outside printable
// ASCII become "?", and the result is cut to 14 characters. All strings with
// one cleaned name count as one virus.
//
// Kinds. A virus is a boot virus (kind boot) when its name mentions "boot"
// (Horse (Boot), Bupt-Boot, BootExe), starts with the BOO/ family tag, or
// starts with the name of a well-known boot-sector virus (kBootVirusNames:
// Stoned, Michelangelo, Brain, Ping-Pong, Form, ...). Every other virus gets
// com+exe: the lists do not say which files a string was taken from.
//
// Weak patterns. The bytes a pattern is confirmed on (all 16 of a fixed
// record, the first L - 2 of a masked one) are weak when one byte value
// repeats four or more times in a row (padding, NOP slides, zeroed data), when
// fewer than half of them are distinct values (tables and fill), or when three
// quarters or more are printable text (messages such as "Press any key to" and
// alphabets are common to clean programs). Weak patterns are never chosen.
//
// Disk data. A string that starts like a boot sector, with a short jump over
// the disk's parameter block (EB xx 90), holds the OEM name and the BIOS
// parameter block of the disk the virus was taken from up to the jump target;
// these bytes are the same on every clean diskette of that format, so no
// pattern is taken from them.
//
// 16-byte windows. A string of exactly 16 bytes is its own window. From a
// longer string the window with the most distinct byte values is taken
// (earliest on a tie), among the windows that are not weak, not already in
// the table, and whose PatternHash no chosen fixed record has yet; the last
// condition matters because the matcher compares a window only with the one
// record its hash search lands on, so two records with one hash would hide
// one of them.
//
// The fixed table (exactly its size, 988 unless told otherwise, when there
// are enough usable strings): first the fixed records of the sources as
// written, then scan strings in four rounds, each round ordered by strength
// (distinct byte values of the chosen window, more first), then by position
// in the sources:
//   1. the first 16-byte string of each virus that has no fixed record yet;
//   2. the first longer string of each virus that still has none, with its
//      best window;
//   3. the other 16-byte strings;
//   4. the other longer strings.
// A string is skipped when its window is weak, is already in the table, has
// a hash that is taken, or when the string contains a pattern already in the
// table (a longer form of something already found adds nothing).
//
// The masked table (exactly its size, 132 unless told otherwise, when there
// are enough): first the masked records of the sources as written, then
//   1. strings of 10 to 15 bytes (the only table that can hold them), longer
//      ones first (a masked record is confirmed on L - 2 bytes), then by
//      strength and source position;
//   2. then, for viruses with no record in either table, the best 16-byte
//      window of their first string of 16 bytes or more that holds no fixed
//      pattern, by strength.
// A candidate is skipped when its confirmed bytes are weak or take in disk
// data, or contain or are contained in the confirmed bytes of a record
// already chosen (either one would report for the other).
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/engine/sigdb.h"

namespace qmx::siggen {

enum class Table { Fixed, Masked };

// One record in text form: read from a source, or chosen from scan strings.
struct SourceRecord {
  Table table = Table::Fixed;
  uint16_t kind = 0;
  std::string name;
  std::vector<uint8_t> bytes;  // plain; a wildcard position holds 0
  uint16_t mask = 0;           // bit k: byte k is a wildcard
  std::string note;            // where it came from ("file:line+offset original name")
};

// One Name=hex entry.
struct ScanString {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string file;
  int line = 0;
};

struct SourceSet {
  std::vector<SourceRecord> records;
  std::vector<ScanString> strings;
  std::vector<std::string> errors;  // "file:line: message"
};

struct Limits {
  size_t fixed = 988;
  size_t masked = 132;
};

struct Selection {
  std::vector<SourceRecord> fixed;
  std::vector<SourceRecord> masked;
  std::vector<std::string> errors;
};

// ---------------------------------------------------------------------------
// Reading

namespace detail {

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Hex pairs with optional spaces between pairs; "??" is a wildcard when allowed.
inline bool ParseHexBytes(std::string_view text, bool wildcards, std::vector<uint8_t>& bytes,
                          uint16_t& mask, std::string& error) {
  bytes.clear();
  mask = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {
      error = "odd number of hex digits";
      return false;
    }
    if (text[i] == '?' && text[i + 1] == '?') {
      if (!wildcards) {
        error = "wildcards are only allowed in masked records";
        return false;
      }
      if (bytes.size() < 16) mask = static_cast<uint16_t>(mask | (1u << bytes.size()));
      bytes.push_back(0);
    } else {
      const int hi = HexValue(text[i]);
      const int lo = HexValue(text[i + 1]);
      if (hi < 0 || lo < 0) {
        error = "not a hex byte: \"" + std::string(text.substr(i, 2)) + "\"";
        return false;
      }
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    i += 2;
  }
  return true;
}

inline bool ParseKind(std::string_view text, uint16_t& kind) {
  kind = 0;
  const std::string lower = Lower(text);
  size_t start = 0;
  while (start <= lower.size()) {
    const size_t end = std::min(lower.find('+', start), lower.size());
    const std::string_view word = std::string_view(lower).substr(start, end - start);
    if (word == "boot") {
      kind |= scan::sigkind::Boot;
    } else if (word == "com") {
      kind |= scan::sigkind::Com;
    } else if (word == "exe") {
      kind |= scan::sigkind::Exe;
    } else {
      return false;
    }
    start = end + 1;
  }
  return kind != 0;
}

inline bool ParseRecordLine(std::string_view line, SourceRecord& r, std::string& error) {
  auto word = [&line]() {
    line = Trim(line);
    size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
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

inline bool IsRecordLine(std::string_view line) {
  const std::string head = Lower(line.substr(0, 7));
  const auto startsWithWord = [&head](std::string_view w) {
    return head.size() > w.size() && head.compare(0, w.size(), w) == 0 &&
           std::isspace(static_cast<unsigned char>(head[w.size()]));
  };
  return startsWithWord("fixed") || startsWithWord("masked");
}

}  // namespace detail

// Reads one source file's text; fileLabel names it in notes and errors.
inline void ParseSource(std::string_view text, const std::string& fileLabel, SourceSet& out) {
  int lineNo = 0;
  while (!text.empty()) {
    const size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = detail::Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::string where = fileLabel + ":" + std::to_string(lineNo);
    std::string error;
    if (detail::IsRecordLine(trimmed)) {
      SourceRecord r;
      if (detail::ParseRecordLine(trimmed, r, error)) {
        if (r.note.empty()) r.note = where;
        out.records.push_back(std::move(r));
      } else {
        out.errors.push_back(where + ": " + error);
      }
      continue;
    }
    const size_t eq = line.rfind('=');
    ScanString s;
    uint16_t mask = 0;
    if (eq == std::string_view::npos || eq == 0) {
      out.errors.push_back(where + ": neither a record nor a Name=hex scan string");
    } else if (!detail::ParseHexBytes(line.substr(eq + 1), false, s.bytes, mask, error) ||
               s.bytes.empty()) {
      out.errors.push_back(where + ": " + (error.empty() ? "no pattern bytes" : error));
    } else {
      s.name = std::string(line.substr(0, eq));
      s.file = fileLabel;
      s.line = lineNo;
      out.strings.push_back(std::move(s));
    }
  }
}

// ---------------------------------------------------------------------------
// The rules for scan strings

// Family tags of other platforms and of things that are not DOS viruses.
inline bool IsOtherPlatformName(std::string_view name) {
  static constexpr std::string_view kTags[] = {
      "w32",     "w95",     "w97m",  "w98",         "w2k",  "win32", "win95",   "win",
      "winnt",   "wm",      "wm97",  "xm",          "x97m", "xf",    "o97m",    "a97m",
      "am",      "pp97m",   "p97m",  "macro",       "vbs",  "vba",   "js",      "jscr",
      "jscript", "java",    "html",  "htm",         "bat",  "bv",    "ini",     "mirc",
      "irc",     "linux",   "unix",  "perl",        "php",  "bash",  "bsd",     "worm",
      "trojan",  "tr",      "troj",  "backdoor",    "bds",  "bdc",   "exploit", "dialer",
      "joke",    "hoax",    "kit",   "constructor", "vgen", "sgen",  "junk",    "abap",
      "csc",     "autocad", "email", "intended"};
  if (!name.empty() && name.front() == '_') return true;
  size_t end = 0;
  while (end < name.size() && std::isalnum(static_cast<unsigned char>(name[end])))
    ++end;
  if (end == name.size()) return false;  // a bare name has no family tag
  const char sep = name[end];
  if (sep != '/' && sep != '.' && sep != ' ' && sep != '-' && sep != '_') return false;
  const std::string tag = detail::Lower(name.substr(0, end));
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

inline bool IsMostlyText(std::span<const uint8_t> bytes) {
  size_t text = 0;
  for (uint8_t b : bytes) {
    if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n') ++text;
  }
  return text * 4 >= bytes.size() * 3;
}

inline std::string CleanName(std::string_view raw) {
  std::string name(raw);
  const auto eraseSuffix = [&name](std::string_view suffix) {
    if (name.size() >= suffix.size() &&
        detail::Lower(std::string_view(name).substr(name.size() - suffix.size())) == suffix) {
      name.erase(name.size() - suffix.size());
      return true;
    }
    return false;
  };
  // Markers may come in either order: "Horse #2 (Clam)", "Frisk#2 (Clam)".
  for (bool again = true; again;) {
    again = false;
    name = std::string(detail::Trim(name));
    if (eraseSuffix("(clam)")) again = true;
    const size_t hashPos = name.rfind('#');
    if (hashPos != std::string::npos && hashPos + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<long>(hashPos) + 1, name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      name.erase(hashPos);
      again = true;
    }
  }
  if (name.size() > 4 && (name.compare(0, 4, "DOS/") == 0 || name.compare(0, 4, "DOS.") == 0)) {
    name.erase(0, 4);
  }
  std::string out;
  for (char c : name) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  if (out.size() > 14) out.resize(14);
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

// Boot-sector viruses whose names do not say so.
inline constexpr std::string_view kBootVirusNames[] = {
    "stoned",      "michelangelo", "brain",      "ping-pong",    "pingpong",  "bouncing",  "form",
    "joshi",       "disk killer",  "diskkiller", "den zuk",      "denzuk",    "ohio",      "yale",
    "alameda",     "azusa",        "aircop",     "antiexe",      "anti-exe",  "nyb",       "monkey",
    "empire",      "parity",       "quox",       "ripper",       "urkel",     "music bug", "korea",
    "kampana",     "noint",        "jumper",     "chinese fish", "pakistani", "beijing",   "filler",
    "new zealand", "marijuana",    "hare",       "da boys",      "daboys",    "exebug"};

inline uint16_t KindForName(std::string_view raw) {
  const std::string lower = detail::Lower(raw);
  if (lower.find("boot") != std::string::npos || lower.compare(0, 4, "boo/") == 0) {
    return scan::sigkind::Boot;
  }
  const std::string clean = detail::Lower(CleanName(raw));
  for (std::string_view boot : kBootVirusNames) {
    if (clean.compare(0, boot.size(), boot) == 0 &&
        (clean.size() == boot.size() ||
         !std::isalpha(static_cast<unsigned char>(clean[boot.size()])))) {
      return scan::sigkind::Boot;
    }
  }
  return scan::sigkind::Com | scan::sigkind::Exe;
}

inline bool IsWeak(std::span<const uint8_t> confirmed) {
  if (IsMostlyText(confirmed)) return true;
  std::array<bool, 256> seen{};
  size_t distinct = 0;
  size_t run = 0;
  for (size_t i = 0; i < confirmed.size(); ++i) {
    run = (i > 0 && confirmed[i] == confirmed[i - 1]) ? run + 1 : 1;
    if (run >= 4) return true;
    if (!seen[confirmed[i]]) {
      seen[confirmed[i]] = true;
      ++distinct;
    }
  }
  return distinct * 2 < confirmed.size();
}

// End of the disk data at the start of a boot-sector string (the jump
// target of EB xx 90 when it leaves room for a parameter block), else 0.
inline size_t BootDataEnd(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEB && bytes[2] == 0x90 && bytes[1] >= 0x1C) {
    return 2u + bytes[1];
  }
  return 0;
}

// Would bytes [at, at + length) of the string take in disk data?
inline bool TakesDiskData(std::span<const uint8_t> bytes, size_t at, size_t length) {
  return at < BootDataEnd(bytes) && at + length > 3;
}

inline size_t Strength(std::span<const uint8_t> bytes) {
  std::array<bool, 256> seen{};
  size_t distinct = 0;
  for (uint8_t b : bytes) {
    if (!seen[b]) {
      seen[b] = true;
      ++distinct;
    }
  }
  return distinct;
}

inline uint16_t HashOf(std::span<const uint8_t> window) {
  return scan::PatternHash(std::span<const uint8_t, 16>(window.data(), 16));
}

inline bool Contains(std::span<const uint8_t> hay, std::span<const uint8_t> needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The best 16-byte window of bytes that accept() allows: most distinct
// values, earliest on a tie.
template <typename Accept>
std::optional<size_t> ChooseWindow(std::span<const uint8_t> bytes, Accept accept) {
  std::optional<size_t> best;
  size_t bestStrength = 0;
  for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
    const auto window = bytes.subspan(at, 16);
    if (IsWeak(window) || TakesDiskData(bytes, at, 16) || !accept(window)) continue;
    const size_t strength = Strength(window);
    if (!best || strength > bestStrength) {
      best = at;
      bestStrength = strength;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Choosing the records

namespace detail {

struct Candidate {
  const ScanString* string;
  std::string name;
  uint16_t kind;
  size_t order;  // position in the sources
};

inline std::string Note(const ScanString& s, size_t offset) {
  return s.file + ":" + std::to_string(s.line) + "+" + std::to_string(offset) + " " + s.name;
}

class Chooser {
 public:
  Chooser(const SourceSet& src, Limits limits) : src_(src), limits_(limits) {}

  Selection Run() {
    TakeWrittenRecords();
    for (size_t i = 0; i < src_.strings.size(); ++i) {
      const ScanString& s = src_.strings[i];
      if (IsOtherPlatformName(s.name) || IsMostlyText(s.bytes)) continue;
      const std::string name = CleanName(s.name);
      if (name.empty()) continue;
      candidates_.push_back(Candidate{&s, name, KindForName(s.name), i});
    }
    FillFixed();
    FillMasked();
    return std::move(out_);
  }

 private:
  void TakeWrittenRecords() {
    for (const SourceRecord& r : src_.records) {
      if (r.table == Table::Fixed) {
        const uint16_t hash = HashOf(r.bytes);
        if (out_.fixed.size() >= limits_.fixed) {
          out_.errors.push_back(r.note + ": more fixed records than the table holds");
        } else if (hashes_.count(hash) != 0) {
          out_.errors.push_back(r.note + ": \"" + r.name +
                                "\" has the pattern hash of an earlier record and could never "
                                "be reported");
        } else {
          AddFixed(r);
        }
      } else if (out_.masked.size() >= limits_.masked) {
        out_.errors.push_back(r.note + ": more masked records than the table holds");
      } else {
        AddMasked(r);
      }
    }
  }

  void AddFixed(const SourceRecord& r) {
    hashes_.insert(HashOf(r.bytes));
    fixedPatterns_.insert(std::string(r.bytes.begin(), r.bytes.end()));
    hasRecord_.insert(r.name);
    hasFixed_.insert(r.name);
    out_.fixed.push_back(r);
  }

  void AddMasked(const SourceRecord& r) {
    const size_t confirmed = r.bytes.size() - 2;
    maskedConfirmed_.emplace_back(r.bytes.begin(), r.bytes.begin() + static_cast<long>(confirmed));
    maskedMasks_.push_back(r.mask);
    hasRecord_.insert(r.name);
    out_.masked.push_back(r);
  }

  // Does the string hold a pattern that is already in the fixed table?
  bool Covered(std::span<const uint8_t> bytes) const {
    for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
      if (fixedPatterns_.count(std::string(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(at) + 16)) != 0) {
        return true;
      }
    }
    return false;
  }

  // A window can join the fixed table when no record has its hash yet (which
  // also rules out a second copy of a pattern).
  bool FixedWindowFree(std::span<const uint8_t> w) const { return hashes_.count(HashOf(w)) == 0; }

  // The fixed window a candidate would bring now, if any.
  std::optional<size_t> FixedWindow(const Candidate& c) const {
    const auto bytes = std::span<const uint8_t>(c.string->bytes);
    if (bytes.size() < 16 || Covered(bytes)) return std::nullopt;
    return ChooseWindow(bytes, [this](std::span<const uint8_t> w) { return FixedWindowFree(w); });
  }

  // One round: candidates ranked by the strength of their window now, then
  // taken while there is room and they still fit.
  void FixedRound(const std::vector<const Candidate*>& round) {
    struct Ranked {
      const Candidate* c;
      size_t strength;
    };
    std::vector<Ranked> ranked;
    for (const Candidate* c : round) {
      if (const auto at = FixedWindow(*c)) {
        ranked.push_back({c, Strength(std::span(c->string->bytes).subspan(*at, 16))});
      }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.strength > b.strength; });
    for (const Ranked& r : ranked) {
      if (out_.fixed.size() >= limits_.fixed) return;
      const auto at = FixedWindow(*r.c);  // earlier picks may have taken its window
      if (!at) continue;
      SourceRecord rec;
      rec.table = Table::Fixed;
      rec.kind = r.c->kind;
      rec.name = r.c->name;
      rec.bytes.assign(r.c->string->bytes.begin() + static_cast<long>(*at),
                       r.c->string->bytes.begin() + static_cast<long>(*at) + 16);
      rec.note = Note(*r.c->string, *at);
      AddFixed(rec);
      used_.insert(r.c->order);
    }
  }

  void FillFixed() {
    for (int round = 1; round <= 4; ++round) {
      const bool exact = round == 1 || round == 3;
      const bool firstOnly = round <= 2;
      std::vector<const Candidate*> list;
      std::set<std::string> seen;
      for (const Candidate& c : candidates_) {
        const size_t size = c.string->bytes.size();
        if (exact ? size != 16 : size <= 16) continue;
        if (used_.count(c.order) != 0) continue;
        if (firstOnly) {
          // The first usable string of each virus without a fixed record.
          if (hasFixed_.count(c.name) != 0 || seen.count(c.name) != 0) continue;
          if (!FixedWindow(c)) continue;
          seen.insert(c.name);
        }
        list.push_back(&c);
      }
      FixedRound(list);
    }
  }

  // Confirmed bytes a against b: does one contain the other (wildcards of
  // either match anything)?
  static bool Overlaps(std::span<const uint8_t> a, uint16_t maskA, std::span<const uint8_t> b,
                       uint16_t maskB) {
    if (a.size() > b.size()) return Overlaps(b, maskB, a, maskA);
    for (size_t at = 0; at + a.size() <= b.size(); ++at) {
      size_t j = 0;
      while (j < a.size() &&
             (((maskA >> j) & 1) || ((maskB >> (at + j)) & 1) || a[j] == b[at + j])) {
        ++j;
      }
      if (j == a.size()) return true;
    }
    return false;
  }

  bool MaskedFits(std::span<const uint8_t> bytes) const {
    const auto confirmed = bytes.first(bytes.size() - 2);
    if (IsWeak(confirmed)) return false;
    for (size_t i = 0; i < maskedConfirmed_.size(); ++i) {
      if (Overlaps(confirmed, 0, maskedConfirmed_[i], maskedMasks_[i])) return false;
    }
    return true;
  }

  void TakeMasked(const Candidate& c, size_t at, size_t length) {
    SourceRecord rec;
    rec.table = Table::Masked;
    rec.kind = c.kind;
    rec.name = c.name;
    rec.bytes.assign(c.string->bytes.begin() + static_cast<long>(at),
                     c.string->bytes.begin() + static_cast<long>(at + length));
    rec.note = Note(*c.string, at);
    AddMasked(rec);
    used_.insert(c.order);
  }

  void FillMasked() {
    // 1. Short strings, longest first.
    std::vector<const Candidate*> shortOnes;
    for (const Candidate& c : candidates_) {
      const size_t size = c.string->bytes.size();
      if (size >= 10 && size <= 15) shortOnes.push_back(&c);
    }
    std::stable_sort(shortOnes.begin(), shortOnes.end(),
                     [](const Candidate* a, const Candidate* b) {
                       const size_t la = a->string->bytes.size();
                       const size_t lb = b->string->bytes.size();
                       if (la != lb) return la > lb;
                       return Strength(a->string->bytes) > Strength(b->string->bytes);
                     });
    for (const Candidate* c : shortOnes) {
      if (out_.masked.size() >= limits_.masked) return;
      const auto bytes = std::span<const uint8_t>(c->string->bytes);
      if (!TakesDiskData(bytes, 0, bytes.size() - 2) && MaskedFits(bytes)) {
        TakeMasked(*c, 0, bytes.size());
      }
    }
    // 2. Viruses that have no record yet: the best window of their first
    // long enough string.
    struct Ranked {
      const Candidate* c;
      size_t at;
      size_t strength;
    };
    std::vector<Ranked> ranked;
    std::set<std::string> seen;
    for (const Candidate& c : candidates_) {
      if (c.string->bytes.size() < 16 || hasRecord_.count(c.name) != 0 || seen.count(c.name) != 0) {
        continue;
      }
      const auto bytes = std::span<const uint8_t>(c.string->bytes);
      if (Covered(bytes)) continue;
      const auto at = ChooseWindow(bytes, [](std::span<const uint8_t>) { return true; });
      if (!at) continue;
      seen.insert(c.name);
      ranked.push_back({&c, *at, Strength(bytes.subspan(*at, 16))});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.strength > b.strength; });
    for (const Ranked& r : ranked) {
      if (out_.masked.size() >= limits_.masked) return;
      if (MaskedFits(std::span(r.c->string->bytes).subspan(r.at, 16))) TakeMasked(*r.c, r.at, 16);
    }
  }

  const SourceSet& src_;
  Limits limits_;
  Selection out_;
  std::vector<Candidate> candidates_;
  std::set<uint16_t> hashes_;
  std::set<std::string> fixedPatterns_;
  std::vector<std::vector<uint8_t>> maskedConfirmed_;
  std::vector<uint16_t> maskedMasks_;
  std::set<std::string> hasFixed_;   // virus names with a fixed record
  std::set<std::string> hasRecord_;  // virus names with a record in either table
  std::set<size_t> used_;            // candidates that gave a record
};

}  // namespace detail

inline Selection SelectRecords(const SourceSet& src, Limits limits = {}) {
  return detail::Chooser(src, limits).Run();
}

// ---------------------------------------------------------------------------
// Writing

namespace detail {

inline std::string KindText(uint16_t kind) {
  std::string out;
  const auto add = [&out](std::string_view w) {
    if (!out.empty()) out += "+";
    out += w;
  };
  if (kind & scan::sigkind::Boot) add("boot");
  if (kind & scan::sigkind::Com) add("com");
  if (kind & scan::sigkind::Exe) add("exe");
  return out;
}

inline std::string Hex2(unsigned v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

inline std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string CharLiteral(char c) {
  if (c == '\'' || c == '\\') return std::string("'\\") + c + "'";
  return std::string("'") + c + "'";
}

inline std::string NameInitializer(std::string_view name) {
  const std::array<char, 16> field = scan::MakeSignatureName(name);
  std::string out = "{{";
  for (size_t i = 0; i < 16; ++i) {
    if (i) out += ", ";
    out += field[i] ? CharLiteral(field[i]) : std::string("0");
  }
  return out + "}}";
}

inline std::string PatternInitializer(const std::vector<uint8_t>& plain, uint16_t mask) {
  std::string out = "{{";
  for (size_t i = 0; i < 16; ++i) {
    if (i) out += ", ";
    uint8_t stored = 0;  // unused bytes of a short masked pattern stay zero
    if (i < plain.size()) stored = scan::Scramble((mask >> i) & 1 ? 0 : plain[i]);
    out += "0x" + Hex2(stored);
  }
  return out + "}}";
}

inline std::string SourcesLine(const std::vector<std::string>& sources) {
  std::string out;
  for (const auto& s : sources)
    out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace detail

// The generated C++ source of the two tables; pattern bytes scrambled.
inline std::string EmitTableSource(const Selection& sel, const std::vector<std::string>& sources) {
  using namespace detail;
  std::string out;
  out += "// Built-in signature tables, written by qmx_siggen; do not edit.\n";
  out += "// Sources: " + SourcesLine(sources) + ".\n";
  out += "// Pattern bytes are stored XOR the signature key.\n";
  out += "#include \"scanner/engine/builtin_signatures.h\"\n\n";
  out += "namespace qmx::scan::generated {\n\nnamespace {\n\n";
  if (!sel.fixed.empty()) {
    out += "const SignatureRecord kFixed[" + std::to_string(sel.fixed.size()) + "] = {\n";
    for (const auto& r : sel.fixed) {
      out += "    {" + NameInitializer(r.name) + ", " + std::to_string(r.kind) + ", " +
             PatternInitializer(r.bytes, 0) + "},\n";
    }
    out += "};\n\n";
  }
  if (!sel.masked.empty()) {
    out += "const MaskedSignatureRecord kMasked[" + std::to_string(sel.masked.size()) + "] = {\n";
    for (const auto& r : sel.masked) {
      out += "    {" + NameInitializer(r.name) + ", " + std::to_string(r.kind) + ", " +
             std::to_string(r.bytes.size()) + ", " + std::to_string(r.mask) + ", " +
             PatternInitializer(r.bytes, r.mask) + "},\n";
    }
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += "std::span<const SignatureRecord> BuiltInFixedTable() { return ";
  out += sel.fixed.empty() ? "{}" : "kFixed";
  out += "; }\n";
  out += "std::span<const MaskedSignatureRecord> BuiltInMaskedTable() { return ";
  out += sel.masked.empty() ? "{}" : "kMasked";
  out += "; }\n\n}  // namespace qmx::scan::generated\n";
  return out;
}

// The chosen records in the record format, each with where it came from.
// The build keeps it beside the generated source for tests; it holds plain
// patterns and is not part of the program.
inline std::string EmitListing(const Selection& sel, const std::vector<std::string>& sources) {
  using namespace detail;
  std::string out;
  out += "# Records of the built-in tables, in stored order.\n";
  out += "# sources: " + SourcesLine(sources) + "\n";
  out += "# fixed " + std::to_string(sel.fixed.size()) + ", masked " +
         std::to_string(sel.masked.size()) + "\n";
  const auto line = [&out](const SourceRecord& r) {
    out += r.table == Table::Fixed ? "fixed  " : "masked ";
    out += KindText(r.kind) + " " + QuotedName(r.name) + " ";
    for (size_t i = 0; i < r.bytes.size(); ++i) {
      if (i) out += " ";
      out += (r.mask >> i) & 1 ? "??" : Hex2(r.bytes[i]);
    }
    out += "  # " + r.note + "\n";
  };
  for (const auto& r : sel.fixed)
    line(r);
  for (const auto& r : sel.masked)
    line(r);
  return out;
}

}  // namespace qmx::siggen
