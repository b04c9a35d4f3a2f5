// Diskettes made byte by byte in memory, for tests of what a damaged FAT
// volume gives: the image and a fake machine with it in A:.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layout/bytes.h"
#include "layout/sector.h"
#include "pc/biosdisk.h"
#include "pc/geometry.h"
#include "pc/machine.h"
#include "pc/sectordevice.h"
#include "support/fakes.h"

namespace qmx::test {

// A 1.44 MB FAT12 diskette: one sector a cluster, FATs at 1 and 10, the root
// directory at 19 (14 sectors), cluster 2 at sector 33.
struct MiniDiskette {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1474560, 0);
  MiniDiskette() {
    uint8_t* b = bytes.data();
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::span<uint8_t> s(bytes);
    layout::WriteLe16(s, 11, 512);
    b[13] = 1;
    layout::WriteLe16(s, 14, 1);
    b[16] = 2;
    layout::WriteLe16(s, 17, 224);
    layout::WriteLe16(s, 19, 2880);
    b[21] = 0xF0;
    layout::WriteLe16(s, 22, 9);
    layout::WriteLe16(s, 24, 18);
    layout::WriteLe16(s, 26, 2);
    b[510] = 0x55, b[511] = 0xAA;
    SetFat(0, 0xFF0);
    SetFat(1, 0xFFF);
  }
  void SetFat(uint32_t cluster, uint32_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      std::span<uint8_t> fat(bytes.data() + (1 + copy * 9) * layout::kSectorSize,
                             9 * layout::kSectorSize);
      const size_t at = cluster + cluster / 2;
      uint16_t pair = layout::ReadLe16(fat, at);
      pair = (cluster & 1) ? static_cast<uint16_t>((pair & 0x000F) | (value << 4))
                           : static_cast<uint16_t>((pair & 0xF000) | (value & 0xFFF));
      layout::WriteLe16(fat, at, pair);
    }
  }
  static uint64_t ClusterSector(uint32_t cluster) { return 33 + cluster - 2; }
  // An entry in the directory whose first sector is `sector`.
  // Deleted entries from `slot` to the end of the sector.
  void FillDeleted(uint64_t sector, int slot) {
    for (; slot < 16; ++slot)
      bytes[sector * layout::kSectorSize + slot * 32] = 0xE5;
  }
  void Entry(uint64_t sector, int slot, const char* name11, uint8_t attribute, uint16_t cluster,
             uint32_t size) {
    std::span<uint8_t> e(bytes.data() + sector * layout::kSectorSize + slot * 32, 32);
    std::copy_n(name11, 11, e.begin());
    e[11] = attribute;
    layout::WriteLe16(e, 24, (26 << 9) | (1 << 5) | 1);
    layout::WriteLe16(e, 26, cluster);
    layout::WriteLe32(e, 28, size);
  }
  void Fill(uint32_t cluster, char c) {
    std::fill_n(bytes.begin() + ClusterSector(cluster) * layout::kSectorSize, layout::kSectorSize,
                c);
  }
};

// A fake machine with the diskette in A:. `wrap` may put a layer between the
// machine and the image (one that records the transfers).
struct DisketteMachine {
  bool Mount(const MiniDiskette& d,
             const std::function<std::unique_ptr<pc::BiosDisks>(std::unique_ptr<pc::BiosDisks>)>&
                 wrap = nullptr,
             std::optional<pc::ImageGeometry> geometry = std::nullopt) {
    auto image = std::make_unique<pc::ImageBiosDisks>(false);
    if (!image->AttachDevice(0x00, std::make_unique<pc::MemorySectorDevice>(d.bytes), error,
                             geometry))
      return false;
    std::unique_ptr<pc::BiosDisks> disks = std::move(image);
    if (wrap) disks = wrap(std::move(disks));
    fm = std::make_unique<FakeMachine>(dir.path(), std::move(disks));
    pc::MachineConfig config;
    pc::DiskImageConfig diskette;
    diskette.drive = 0x00;
    diskette.images = {"/memory"};
    config.disks = {diskette};
    return (*fm)->ApplyConfig(config, error);
  }
  pc::DosFs& dos() { return (*fm)->dos(); }

  TempDir dir;
  std::unique_ptr<FakeMachine> fm;
  std::string error;
};

}  // namespace qmx::test
