// The detectors that look for their anchor opcode over the whole window:
// Flip (push cs), Ontario-3 (F8), Necro and Haifa (jnz), Starship (jmp short)
// and Phoenix (xchg ax,bp). Run one after another, each walked the window for
// its own byte; here one walk finds every anchor at once and hands each
// occurrence to the detectors that care about it.
//
// Internal to the detectors.
#pragma once

#include <cstdint>
#include <span>

namespace qmx::scan::detail {

// A detector's bit: 1 << its index in dispatch order (detect.h).
constexpr uint16_t kFlipBit = 1u << 0;
constexpr uint16_t kOntario3Bit = 1u << 2;
constexpr uint16_t kNecroBit = 1u << 3;
constexpr uint16_t kStarshipBit = 1u << 6;
constexpr uint16_t kPhoenixBit = 1u << 7;
constexpr uint16_t kHaifaBit = 1u << 8;
constexpr uint16_t kAnchoredDetectors =
    kFlipBit | kOntario3Bit | kNecroBit | kStarshipBit | kPhoenixBit | kHaifaBit;

// Runs the detectors of `wanted` (bits of kAnchoredDetectors) over the window
// in one walk and returns the bits of those that fire. Only the first to fire
// in dispatch order is reported by the dispatcher, so once a detector fires
// the ones after it are dropped: their bits stay clear whatever they would
// have answered. Each bit that is set is exactly the detector's own answer.
[[nodiscard]] uint16_t RunAnchoredDetectors(std::span<const uint8_t> window, uint16_t wanted);

}  // namespace qmx::scan::detail
