#include "scanner/app/progress.h"

#include <algorithm>
#include <utility>

#include "common/format.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

// A terminal line is drawn again about four times a second: often enough to
// look alive, seldom enough to cost nothing. A pipe gets a line a second.
constexpr uint64_t kTerminalIntervalMs = 250;
constexpr uint64_t kLinesIntervalMs = 1000;

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Columns of a UTF-8 text, one a character.
size_t Columns(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// The end of `text` in at most `columns` columns, led by "..." when cut;
// never cut inside a character.
std::string TailInColumns(std::string_view text, size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  static constexpr std::string_view kCut = "...";
  if (columns <= kCut.size()) return {};
  size_t start = text.size();
  for (size_t kept = 0; start > 0 && kept < columns - kCut.size();) {
    --start;
    if (!IsContinuationByte(text[start])) ++kept;
  }
  return std::string(kCut) + std::string(text.substr(start));
}

}  // namespace

ProgressMode ChooseProgressMode(ProgressChoice choice, bool scripted, bool stderrTerminal) {
  if (!scripted || choice == ProgressChoice::Off) return ProgressMode::Off;
  if (stderrTerminal) return ProgressMode::Terminal;
  return choice == ProgressChoice::On ? ProgressMode::Lines : ProgressMode::Off;
}

std::string ProgressLine(const ProgressCounts& counts, std::string_view where, size_t width) {
  // In the first second the rate would jump about; it is taken over one
  // second at least.
  const uint64_t rate = counts.files * 1000 / std::max<uint64_t>(counts.elapsedMs, 1000);
  const uint64_t seconds = counts.elapsedMs / 1000;
  std::string line = common::Format(
      "%llu files, %llu containers, %llu files/s, %llu:%02llu",
      static_cast<unsigned long long>(counts.files),
      static_cast<unsigned long long>(counts.containers), static_cast<unsigned long long>(rate),
      static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
  const size_t used = Columns(line) + 2;
  if (used >= width) return TailInColumns(line, width);
  const std::string place = TailInColumns(ShownText(where), width - used);
  if (!place.empty()) line += "  " + place;
  return line;
}

void ProgressMeter::Start(ProgressMode mode, std::FILE* out, std::function<uint64_t()> now,
                          bool outputTerminal) {
  mode_ = mode;
  outputTerminal_ = outputTerminal;
  redrawNow_ = false;
  out_ = out;
  now_ = std::move(now);
  counts_ = {};
  drawn_ = false;
  showing_ = false;
  if (mode_ != ProgressMode::Off) start_ = now_();
}

void ProgressMeter::FileDone(std::string_view where) {
  if (mode_ == ProgressMode::Off) return;
  ++counts_.files;
  const uint64_t now = now_();
  const uint64_t interval =
      mode_ == ProgressMode::Terminal ? kTerminalIntervalMs : kLinesIntervalMs;
  // The first file is shown at once, so that even a short scan says it runs.
  if (drawn_ && !redrawNow_ && now - lastDraw_ < interval) return;
  drawn_ = true;
  redrawNow_ = false;
  lastDraw_ = now;
  counts_.elapsedMs = now - start_;
  // One column is left free: a line as wide as the terminal would wrap.
  constexpr size_t kWidth = 79;
  const std::string line = ProgressLine(counts_, where, kWidth);
  if (mode_ == ProgressMode::Terminal) {
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    showing_ = true;
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
}

void ProgressMeter::Erase() {
  if (!showing_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  showing_ = false;
}

void ProgressMeter::BeforeOutput() {
  if (!showing_ || !outputTerminal_) return;
  Erase();
  redrawNow_ = true;
}

std::string_view EnclosingPlace(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return {};
  return path.substr(0, cut == 0 ? 1 : cut);  // a file in "/" is in "/"
}

}  // namespace qmx::scan
