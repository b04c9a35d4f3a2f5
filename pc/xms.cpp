/*
 * Keeps each extended-memory block as a byte vector keyed by handle, and counts free memory as the
 * configured amount minus the KB those blocks hold. Allocate consults QueryFree before it hands
 * out a zero-filled block. Move resolves both ends through Reach, which maps handle 0 to
 * conventional memory via the callback and any other handle to its block, and only then copies.
 */
#include "pc/xms.h"

#include <algorithm>
#include <cstring>

namespace qmx::pc {

XmsDriver::XmsDriver(int freeKb, ConventionalMemory conventional)
    : freeKb_(freeKb), conventional_(std::move(conventional)) {}

uint16_t XmsDriver::QueryFree(uint16_t& totalKb, uint8_t& error) const {
  int used = 0;
  for (const auto& [handle, block] : blocks_)
    used += static_cast<int>(block.size() / 1024);
  // Clamped at 0, so a driver that is not installed (freeKb_ below 0) reports 0 free with
  // OutOfMemory.
  const int free = std::max(0, freeKb_ - used);
  // AX holds 16 bits, so more than 65535 KB free is reported as 65535.
  totalKb = static_cast<uint16_t>(std::min(free, 0xFFFF));
  error = free == 0 ? xmserr::OutOfMemory : xmserr::Ok;
  return totalKb;
}

uint16_t XmsDriver::Allocate(uint16_t kb, uint16_t& handle, uint8_t& error) {
  uint16_t total = 0;
  QueryFree(total, error);
  // A request for 0 KB on an installed driver passes this check even with nothing free, and gets a
  // handle to an empty block.
  if (!Installed() || kb > total) {
    error = xmserr::OutOfMemory;
    return 0;
  }
  // Handles are handed out in increasing order from 1, which leaves 0 for conventional memory.
  handle = nextHandle_++;
  blocks_[handle].assign(size_t(kb) * 1024, 0);
  error = xmserr::Ok;
  return 1;
}

uint16_t XmsDriver::Free(uint16_t handle, uint8_t& error) {
  if (blocks_.erase(handle) == 0) {
    error = xmserr::InvalidHandle;
    return 0;
  }
  error = xmserr::Ok;
  return 1;
}

std::span<uint8_t> XmsDriver::Reach(uint16_t handle, uint32_t offset, uint32_t length,
                                    uint8_t badHandle, uint8_t badOffset, uint8_t& error) {
  if (handle == 0) {
    std::span<uint8_t> bytes = conventional_ ? conventional_(static_cast<uint16_t>(offset >> 16),
                                                             static_cast<uint16_t>(offset), length)
                                             : std::span<uint8_t>();
    // A short span still comes back with the error set; Move checks the error, not the span.
    if (bytes.size() < length) error = badOffset;
    return bytes;
  }
  const auto block = blocks_.find(handle);
  if (block == blocks_.end()) {
    error = badHandle;
    return {};
  }
  // Widened to 64 bits so the sum cannot wrap; offset FFFFFFF0h with length 20h is refused.
  if (uint64_t(offset) + length > block->second.size()) {
    error = badOffset;
    return {};
  }
  return std::span(block->second).subspan(offset, length);
}

uint16_t XmsDriver::Move(const XmsMove& move, uint8_t& error) {
  error = xmserr::Ok;
  // An odd length is refused before either end is resolved.
  if (move.length % 2 != 0) {
    error = xmserr::InvalidLength;
    return 0;
  }
  const std::span<uint8_t> from =
      Reach(move.sourceHandle, move.sourceOffset, move.length, xmserr::InvalidSourceHandle,
            xmserr::InvalidSourceOffset, error);
  if (error != xmserr::Ok) return 0;
  const std::span<uint8_t> to = Reach(move.destHandle, move.destOffset, move.length,
                                      xmserr::InvalidDestHandle, xmserr::InvalidDestOffset, error);
  if (error != xmserr::Ok) return 0;
  // memmove, because source and destination may overlap inside one block.
  std::memmove(to.data(), from.data(), move.length);
  return 1;
}

}  // namespace qmx::pc
