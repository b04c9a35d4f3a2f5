/*
 * Holds the helpers the drive kinds share and the search cursor FindState. PackDosDateTime turns a
 * host time stamp into DOS's packed date and time, clamped to 1980–2107; SplitComponents,
 * WildcardMatch and HiddenBy pick out names and entries; TemporaryName draws fresh names.
 * FindState::Start loads a search either as a list with an end code or as an EntrySource. Next
 * then hands out entries from the source first, then from the list, then the end code.
 */
#include "pc/drive.h"

#include <unistd.h>

#include <ctime>

#include "pc/doserror.h"

namespace qmx::pc {
namespace {

// Only a-z are raised, so letters above ASCII compare as they are.
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace

void PackDosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  // 1980-01-01 00:00:00 stays when localtime_r fails or the year is before 1980.
  date = (0 << 9) | (1 << 5) | 1;
  time = 0;
  if (localtime_r(&t, &local) == nullptr) return;
  const int year = local.tm_year + 1900;
  if (year < 1980) return;
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  // Example: 2000-03-15 10:30:45 packs to date (20<<9)|(3<<5)|15 = 10351 and time
  // (10<<11)|(30<<5)|22 = 21462; odd seconds round down.
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

uint16_t PackDosDate(int64_t unixSeconds) {
  uint16_t date = 0, time = 0;
  PackDosDateTime(unixSeconds, date, time);
  return date;
}

uint16_t PackDosTime(int64_t unixSeconds) {
  uint16_t date = 0, time = 0;
  PackDosDateTime(unixSeconds, date, time);
  return time;
}

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Accepts any name, even one with no dot, which the loop below would refuse for "*.*".
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative glob with one backtrack point: '*' any run, '?' one character.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // Backtrack: the last star takes one more name character. "A*C" on "ABBC" retries at n=2,
      // then matches 'C' at n=3.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool HiddenBy(uint8_t attribute, uint8_t attributeMask) {
  const uint8_t special =
      attribute & (dosattr::Hidden | dosattr::System | dosattr::Directory | dosattr::Device);
  // Attribute 0x22 (hidden, archive) with mask 0 is hidden, and with mask Hidden it is shown;
  // read-only and archive bits never hide.
  return (special & ~attributeMask) != 0;
}

std::string TemporaryName(std::string_view prefix, int length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Names made by runs started in the same second still differ.
  static uint64_t state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                          static_cast<uint64_t>(std::time(nullptr));
  std::string name(prefix);
  for (int i = 0; i < length; ++i) {
    // The state is shared by all calls and advances once per character.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    name += kChars[(state >> 33) % (sizeof kChars - 1)];
  }
  return name;
}

void FindState::Start(std::vector<FindEntry> entries, int end, std::string endProblem) {
  matches_ = std::move(entries);
  next_ = 0;
  end_ = end;
  endProblem_ = std::move(endProblem);
}

void FindState::Start(std::shared_ptr<EntrySource> source) {
  source_ = std::move(source);
}

int FindState::Next() {
  if (source_) {
    if (source_->Next(current_)) return doserr::Ok;
    source_.reset();
  }
  if (next_ >= matches_.size()) {
    matches_.clear();
    matches_.shrink_to_fit();
    next_ = 0;
    const int end = end_;
    end_ = 0;
    // The end code is given once, then reset, so another Next reports NoMoreFiles.
    return end != 0 ? end : doserr::NoMoreFiles;
  }
  current_ = std::move(matches_[next_++]);
  return doserr::Ok;
}

}  // namespace qmx::pc
