// A line on standard error that tells how far a long scan has got, for the
// script output formats (the DOS screen shows the file being scanned on its
// own line). It counts files and the containers (disk images, archives)
// opened, and says where the walk is. On a terminal the line is drawn again
// in place and erased before anything else is written to standard error; into
// a pipe (only when asked for) it is a plain line at most once a second, so
// that a log of it stays readable. Standard output never sees it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace qmx::scan {

// --progress and --no-progress; without either, the line is shown when
// standard error is a terminal.
enum class ProgressChoice { Auto, On, Off };
enum class ProgressMode { Off, Terminal, Lines };

// How the line is shown: only beside script output, never into a pipe unless
// asked for.
ProgressMode ChooseProgressMode(ProgressChoice choice, bool scripted, bool stderrTerminal);

struct ProgressCounts {
  uint64_t files = 0;
  uint64_t containers = 0;
  uint64_t elapsedMs = 0;
};

// The text of the line: the counts, files a second, the time taken (m:ss)
// and `where` (a path, escaped here), its start cut off so that the whole
// line fits `width` columns.
std::string ProgressLine(const ProgressCounts& counts, std::string_view where, size_t width);

class ProgressMeter {
 public:
  // Counting and drawing start now; `now` gives steady milliseconds.
  // `outputTerminal`: standard output is a terminal too, most likely the
  // same one, where its lines would run into the progress line.
  void Start(ProgressMode mode, std::FILE* out, std::function<uint64_t()> now,
             bool outputTerminal = false);
  // One file scanned, in `where` (its directory or container); draws the line
  // when it is due.
  void FileDone(std::string_view where);
  void ContainerOpened() { ++counts_.containers; }
  // Takes the line off the terminal, before another line goes to standard
  // error and at the end.
  void Erase();
  // Before a line goes to standard output: the progress line is taken off
  // when both share a terminal, and drawn again with the next file.
  void BeforeOutput();

 private:
  ProgressMode mode_ = ProgressMode::Off;
  std::FILE* out_ = nullptr;
  std::function<uint64_t()> now_;
  ProgressCounts counts_;
  uint64_t start_ = 0;
  uint64_t lastDraw_ = 0;
  bool drawn_ = false;    // a line has been drawn since the start
  bool showing_ = false;  // a terminal line is on the screen now
  bool outputTerminal_ = false;
  bool redrawNow_ = false;  // taken off for a line of output: drawn again at once
};

// The directory or container that holds the file at `path` (a host path, or
// a DOS path when there is none): the path up to its last separator.
std::string_view EnclosingPlace(std::string_view path);

}  // namespace qmx::scan
