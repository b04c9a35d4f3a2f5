// Special detectors for polymorphic decryptors, and the heuristic entry check.
//
// Every function here is pure over the window it is given: the head window
// of a file (the bytes read at its entry point). A window's size is its length
// (at most 65535 bytes when it comes from the file scanner). No function reads
// a byte outside the window, whatever the bytes are: a test that would need
// such a byte simply fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qmx::scan {

// Runs the fifteen detectors in their fixed order, skipping those whose gate
// (window length, EXE or not) is not met. Returns 1 and sets `name` to the
// first detector that fires, or 0 (leaving `name` alone). Windows shorter
// than 10 bytes, and windows that begin with one known harmless entry stub,
// are not examined.
// How many special detectors DetectSpecial runs (for --version).
[[nodiscard]] size_t SpecialDetectorCount();

[[nodiscard]] int DetectSpecial(std::span<const uint8_t> window, bool exeFile, std::string& name);

// The detectors, in dispatch order. Each returns 1 (found) or 0. Gates are
// applied by DetectSpecial, not here; each is safe on any window.
[[nodiscard]] int DetectFlip(std::span<const uint8_t> w);  // dispatched for windows >= 14 bytes
[[nodiscard]] int DetectMalteseAmoeba(std::span<const uint8_t> w);
[[nodiscard]] int DetectOntario3(std::span<const uint8_t> w);
[[nodiscard]] int DetectNecro(std::span<const uint8_t> w);    // dispatched for windows >= 19 bytes
[[nodiscard]] int DetectTequila(std::span<const uint8_t> w);  // dispatched for EXE files only
[[nodiscard]] int DetectInvoluntary(std::span<const uint8_t> w);  // dispatched for EXE files only
[[nodiscard]] int DetectStarship(std::span<const uint8_t> w);
[[nodiscard]] int DetectPhoenix(std::span<const uint8_t> w);
[[nodiscard]] int DetectHaifa(std::span<const uint8_t> w);
[[nodiscard]] int DetectPcFlu(std::span<const uint8_t> w);
[[nodiscard]] int DetectVxPx(std::span<const uint8_t> w);  // dispatched for non-EXE files only
[[nodiscard]] int DetectMte(std::span<const uint8_t> w);
[[nodiscard]] int DetectTremor(std::span<const uint8_t> w);
[[nodiscard]] int DetectSatanBug(std::span<const uint8_t> w);
[[nodiscard]] int DetectDsme(std::span<const uint8_t> w);

// Heuristic check: 1 (suspicious) when the first 16 bytes hold a near call to
// the next instruction or to a POP of a word register other than DX, unless
// the window carries one of two known harmless entry stubs at offset 3.
// The file name is accepted for the caller's convenience and not examined.
[[nodiscard]] int HeuristicCheck(std::string_view fileName, std::span<const uint8_t> window);

}  // namespace qmx::scan
