// The XMS driver (HIMEM): extended memory blocks by handle, and moves
// between them and conventional memory. Present or absent, and with how much
// free memory, is a machine setting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace qmx::pc {

namespace xmserr {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t OutOfMemory = 0xA0;  // all extended memory is allocated
constexpr uint8_t InvalidHandle = 0xA2;
constexpr uint8_t InvalidSourceHandle = 0xA3;
constexpr uint8_t InvalidSourceOffset = 0xA4;
constexpr uint8_t InvalidDestHandle = 0xA5;
constexpr uint8_t InvalidDestOffset = 0xA6;
constexpr uint8_t InvalidLength = 0xA7;
}  // namespace xmserr

// Function 0Bh's move structure. With handle 0 the offset is a real-mode
// far address: segment in the high word, offset in the low word.
struct XmsMove {
  uint32_t length = 0;
  uint16_t sourceHandle = 0;
  uint32_t sourceOffset = 0;
  uint16_t destHandle = 0;
  uint32_t destOffset = 0;
};

class XmsDriver {
 public:
  // Conventional memory a move reaches through handle 0: `length` bytes at a
  // segment and offset, or an empty span when the PC has nothing there.
  using ConventionalMemory =
      std::function<std::span<uint8_t>(uint16_t segment, uint16_t offset, uint32_t length)>;

  // `freeKb`: extended memory free for allocation; below 0 no driver is installed.
  XmsDriver(int freeKb, ConventionalMemory conventional);

  // INT 2Fh AX 4300h answers AL 80h.
  bool Installed() const { return freeKb_ >= 0; }

  // The driver's functions. Results are AX: 1 (or a size) on success, 0
  // with `error` (BL) set on failure.
  // 08h: largest free block in KB; `totalKb` gets all free memory.
  uint16_t QueryFree(uint16_t& totalKb, uint8_t& error) const;
  // 09h: a block of `kb` KB.
  uint16_t Allocate(uint16_t kb, uint16_t& handle, uint8_t& error);
  // 0Ah.
  uint16_t Free(uint16_t handle, uint8_t& error);
  // 0Bh.
  uint16_t Move(const XmsMove& move, uint8_t& error);

  // Blocks allocated and not freed.
  size_t Allocated() const { return blocks_.size(); }

 private:
  std::span<uint8_t> Reach(uint16_t handle, uint32_t offset, uint32_t length, uint8_t badHandle,
                           uint8_t badOffset, uint8_t& error);

  int freeKb_;
  ConventionalMemory conventional_;
  std::map<uint16_t, std::vector<uint8_t>> blocks_;
  uint16_t nextHandle_ = 1;
};

}  // namespace qmx::pc
