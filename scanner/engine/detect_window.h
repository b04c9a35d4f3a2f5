// Internal to the detectors: bounds-checked access to a head window, and the
// search for a detector's anchor byte.
//
// Decryptor shapes are found by looking at bytes before and after an anchor
// opcode, at distances taken from the window's own (hostile) bytes. All
// positions are therefore signed, and every access goes through Has/Is so
// that a test needing a byte outside the window fails instead of reading it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>

namespace qmx::scan::detail {

using Pos = std::ptrdiff_t;

class WindowView {
 public:
  explicit WindowView(std::span<const uint8_t> bytes)
      : bytes_(bytes), size_(static_cast<Pos>(bytes.size())) {}

  std::span<const uint8_t> bytes() const { return bytes_; }
  Pos size() const { return size_; }
  bool Has(Pos i) const { return i >= 0 && i < size_; }
  // Only for positions already known to lie inside the window.
  uint8_t operator[](Pos i) const { return bytes_[static_cast<size_t>(i)]; }
  bool Is(Pos i, uint8_t v) const { return Has(i) && (*this)[i] == v; }
  bool Pair(Pos i, uint8_t a, uint8_t b) const { return Is(i, a) && Is(i + 1, b); }
  bool IsAnyOf(Pos i, std::initializer_list<uint8_t> values) const {
    if (!Has(i)) return false;
    for (uint8_t v : values) {
      if ((*this)[i] == v) return true;
    }
    return false;
  }

 private:
  std::span<const uint8_t> bytes_;
  Pos size_;
};

// The search for a detector's anchor byte: the first position in from..end-1
// of the window starting at `base` that holds v, or end when there is none
// (also when the range is empty). The range must lie in the window. Most
// windows hold few of a detector's anchor opcodes, so the engine leaves the
// search to memchr.
struct MemchrFinder {
  static Pos Next(const uint8_t* base, uint8_t v, Pos from, Pos end) {
    if (from >= end) return end;
    const void* at = std::memchr(base + from, v, static_cast<size_t>(end - from));
    return at == nullptr ? end : static_cast<const uint8_t*>(at) - base;
  }
};

// A window whose detector looks for its anchor bytes with Finder (a type with
// a static Next that answers as MemchrFinder's does). Each detector that
// searches for an anchor is written once, as a template over the finder: the
// engine runs it with memchr, and the tests run the very same body with a
// plain byte loop to check that the search changes nothing.
template <class Finder>
class AnchoredWindow : public WindowView {
 public:
  using WindowView::WindowView;
  Pos Next(uint8_t v, Pos from, Pos end) const {
    return Finder::Next(bytes().data(), v, from, end);
  }
};

// A short branch at q read as the closing branch of a loop: with the 8-bit
// displacement D at q + 1, the backward distance is d = 256 - D and the loop
// runs from target t = q + 2 - d to the displacement byte q + 1 (d bytes).
// The displacement itself is taken as is; the sign test, the meaning of a
// zero displacement and what a target at or before the window start means
// differ between detectors, so they are left to each caller.
struct BackBranch {
  Pos target;  // t, may lie before the window
  Pos length;  // d, 1..256
  uint8_t displacement;
};

// The caller has checked that q + 1 lies inside the window.
inline BackBranch BranchAt(const WindowView& w, Pos q) {
  uint8_t disp = w[q + 1];
  Pos d = 256 - static_cast<Pos>(disp);
  return BackBranch{q + 2 - d, d, disp};
}

// The fifteen detectors in dispatch order, and the dispatcher that runs a set
// of them with the gates, the excluded entry and the names of DetectSpecial
// (shared by the engine's detectors and the tests' reference ones).
using DetectorFn = int (*)(std::span<const uint8_t>);
using DetectorSet = std::array<DetectorFn, 15>;

// Detectors answered together by one run over the window: `detectors` holds
// their bits (1 << dispatch index), and run(window, wanted) returns the bits
// of the wanted ones that fire, where a detector after one that fires may be
// left clear (the dispatcher never looks at it).
struct SharedWalk {
  uint16_t detectors;
  uint16_t (*run)(std::span<const uint8_t> window, uint16_t wanted);
};

// With a walk, the gated detectors it covers take its answers and their
// entries of `set` are not called.
int RunDetectors(std::span<const uint8_t> window, bool exeFile, std::string& name,
                 const DetectorSet& set, const SharedWalk* walk = nullptr);

}  // namespace qmx::scan::detail
