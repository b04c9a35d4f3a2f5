// The rules for scan strings (described in sigrules.h): which strings are
// used, their names and kinds, weak patterns and disk data.
#include "scanner/engine/sigrules.h"

#include <algorithm>
#include <cctype>

#include "scanner/engine/sigrules_shared.h"

namespace qmx::scan::sigrules {

using detail::FactsOf;
using detail::IsTextByte;
using detail::Lower;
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

// Family tags of other platforms and of things that are not DOS viruses.
bool IsOtherPlatformName(std::string_view name) {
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
  const std::string tag = Lower(name.substr(0, end));
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

bool IsMostlyText(std::span<const uint8_t> bytes) {
  size_t text = 0;
  for (uint8_t b : bytes) {
    if (IsTextByte(b)) ++text;
  }
  return text * 4 >= bytes.size() * 3;
}

std::string CleanName(std::string_view raw) {
  std::string name(raw);
  const auto eraseSuffix = [&name](std::string_view suffix) {
    if (name.size() >= suffix.size() &&
        Lower(std::string_view(name).substr(name.size() - suffix.size())) == suffix) {
      name.erase(name.size() - suffix.size());
      return true;
    }
    return false;
  };
  // Markers may come in either order: "Horse #2 (Clam)", "Frisk#2 (Clam)".
  for (bool again = true; again;) {
    again = false;
    name = std::string(Trim(name));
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
  const std::string lower = Lower(raw);
  if (lower.find("boot") != std::string::npos || lower.compare(0, 4, "boo/") == 0) {
    return sigkind::Boot;
  }
  const std::string clean = Lower(cleanName);
  for (std::string_view boot : kBootVirusNames) {
    if (clean.compare(0, boot.size(), boot) == 0 &&
        (clean.size() == boot.size() ||
         !std::isalpha(static_cast<unsigned char>(clean[boot.size()])))) {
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
