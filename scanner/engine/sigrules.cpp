// The rules for scan strings (described in sigrules.h): which strings are
// used, their names and kinds, weak patterns and disk data.
#include "scanner/engine/sigrules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "scanner/engine/sigrules_shared.h"

namespace qmx::scan::sigrules {

using detail::AsciiLower;
using detail::FactsOf;
using detail::IsTextByte;
using detail::StartsWithNoCase;
using detail::Trim;

const char* RefusalText(Refusal reason) {
  switch (reason) {
    case Refusal::NotDos:
      return "not DOS";
    case Refusal::NoName:
      return "no name";
    case Refusal::TooShort:
      return "too short";
    case Refusal::Text:
      return "text";
    case Refusal::Weak:
      return "weak";
    case Refusal::Duplicate:
      return "duplicate";
    case Refusal::HashTaken:
      return "hash taken";
    case Refusal::TableFull:
      return "table full";
    case Refusal::Unsupported:
      return "unsupported";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// The rules for scan strings

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ContainsNoCase(std::string_view s, std::string_view lower) {
  for (size_t at = 0; at + lower.size() <= s.size(); ++at) {
    if (AsciiLower(s[at]) == lower[0] && StartsWithNoCase(s.substr(at), lower)) return true;
  }
  return false;
}

}  // namespace

// Family tags of other platforms and of things that are not DOS viruses.
bool IsOtherPlatformName(std::string_view name) {
  static constexpr std::string_view kTagList[] = {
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
  while (end < name.size() && IsAsciiAlnum(name[end]))
    ++end;
  if (end == name.size()) return false;  // a bare name has no family tag
  const char sep = name[end];
  if (sep != '/' && sep != '.' && sep != ' ' && sep != '-' && sep != '_') return false;
  // The longest tag has 11 letters. A tag is looked up as one number: its
  // letters in lower case, one to a byte, and its length above them.
  if (end > 11) return false;
  const auto pack = [](std::string_view tag) {
    unsigned __int128 key = tag.size();
    for (char c : tag)
      key = (key << 8) | static_cast<unsigned char>(AsciiLower(c));
    return key;
  };
  // Sorted once, so that each of a list's names takes a binary search.
  static const auto kTags = [&pack] {
    std::array<unsigned __int128, std::size(kTagList)> tags{};
    std::transform(std::begin(kTagList), std::end(kTagList), tags.begin(), pack);
    std::sort(tags.begin(), tags.end());
    return tags;
  }();
  return std::binary_search(kTags.begin(), kTags.end(), pack(name.substr(0, end)));
}

bool IsMostlyText(std::span<const uint8_t> bytes) {
  size_t text = 0;
  for (uint8_t b : bytes)
    text += detail::kTextBytes[b];
  return text * 4 >= bytes.size() * 3;
}

std::string CleanName(std::string_view raw) {
  std::string_view name = raw;
  // Markers may come in either order: "Horse #2 (Clam)", "Frisk#2 (Clam)".
  static constexpr std::string_view kClam = "(clam)";
  for (bool again = true; again;) {
    again = false;
    name = Trim(name);
    if (name.size() >= kClam.size() &&
        StartsWithNoCase(name.substr(name.size() - kClam.size()), kClam)) {
      name.remove_suffix(kClam.size());
      again = true;
    }
    const size_t hashPos = name.rfind('#');
    if (hashPos != std::string_view::npos && hashPos + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<long>(hashPos) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      name = name.substr(0, hashPos);
      again = true;
    }
  }
  if (name.size() > 4 && (name.compare(0, 4, "DOS/") == 0 || name.compare(0, 4, "DOS.") == 0)) {
    name.remove_prefix(4);
  }
  std::string out;
  for (char c : name) {
    if (out.size() >= 14) break;  // what follows is cut off
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

namespace {

// Boot-sector viruses whose names do not say so.
constexpr std::string_view kBootVirusNames[] = {
    "stoned",      "michelangelo", "brain",      "ping-pong",    "pingpong",  "bouncing",  "form",
    "joshi",       "disk killer",  "diskkiller", "den zuk",      "denzuk",    "ohio",      "yale",
    "alameda",     "azusa",        "aircop",     "antiexe",      "anti-exe",  "nyb",       "monkey",
    "empire",      "parity",       "quox",       "ripper",       "urkel",     "music bug", "korea",
    "kampana",     "noint",        "jumper",     "chinese fish", "pakistani", "beijing",   "filler",
    "new zealand", "marijuana",    "hare",       "da boys",      "daboys",    "exebug"};

}  // namespace

uint16_t KindForName(std::string_view raw) {
  return KindForName(raw, CleanName(raw));
}

uint16_t KindForName(std::string_view raw, std::string_view cleanName) {
  if (ContainsNoCase(raw, "boot") || StartsWithNoCase(raw, "boo/")) return sigkind::Boot;
  if (cleanName.empty()) return sigkind::Com | sigkind::Exe;
  // The names by their first letter, so that a name is held only to those
  // that can match it.
  static const auto kByFirstLetter = [] {
    std::array<std::vector<std::string_view>, 256> table;
    for (std::string_view boot : kBootVirusNames)
      table[static_cast<unsigned char>(boot.front())].push_back(boot);
    return table;
  }();
  for (std::string_view boot :
       kByFirstLetter[static_cast<unsigned char>(AsciiLower(cleanName.front()))]) {
    if (StartsWithNoCase(cleanName, boot) &&
        (cleanName.size() == boot.size() ||
         !std::isalpha(static_cast<unsigned char>(cleanName[boot.size()])))) {
      return sigkind::Boot;
    }
  }
  return sigkind::Com | sigkind::Exe;
}

bool IsWeak(std::span<const uint8_t> confirmed, std::span<const uint8_t> wild) {
  return FactsOf(confirmed, wild).weak;
}

size_t BootDataEnd(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEB && bytes[2] == 0x90 && bytes[1] >= 0x1C) {
    return 2u + bytes[1];
  }
  return 0;
}

bool TakesDiskData(std::span<const uint8_t> bytes, size_t at, size_t length) {
  return at < BootDataEnd(bytes) && at + length > 3;
}

size_t Strength(std::span<const uint8_t> bytes, std::span<const uint8_t> wild) {
  return FactsOf(bytes, wild).distinct;
}

uint16_t HashOf(std::span<const uint8_t> window) {
  return PatternHash(std::span<const uint8_t, 16>(window.data(), 16));
}

}  // namespace qmx::scan::sigrules
