// Image geometry and disk addressing: any first sectors and sizes (up to
// terabytes, as sparse images and block devices have them) through the
// geometry guess, then INT 13h addresses against the geometry found.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "pc/biosdisk.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

uint64_t Take(const uint8_t*& data, size_t& size, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes && size > 0; ++i, ++data, --size)
    value |= uint64_t(*data) << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qmx::pc;
  const bool diskette = Take(data, size, 1) & 1;
  const uint64_t imageSize = Take(data, size, 6);  // up to 256 TB
  // Addresses to try: cylinder, head, sector, count, buffer sectors.
  int probes[4][5];
  for (auto& probe : probes) {
    probe[0] = static_cast<int>(Take(data, size, 2)) - 8;
    probe[1] = static_cast<int>(Take(data, size, 2)) - 8;
    probe[2] = static_cast<int>(Take(data, size, 1)) - 2;
    probe[3] = static_cast<int>(Take(data, size, 2)) - 2;
    probe[4] = static_cast<int>(Take(data, size, 1));
  }
  // The rest is the image's sectors from the first on; beyond them it reads zeros.
  const std::span<const uint8_t> bytes(data, size);
  const SectorReader read = [&](uint64_t lba, std::array<uint8_t, kSectorSize>& sector) {
    if (lba >= imageSize / kSectorSize) return false;
    sector.fill(0);
    if (lba * kSectorSize < bytes.size()) {
      const size_t n = std::min<size_t>(kSectorSize, bytes.size() - lba * kSectorSize);
      std::memcpy(sector.data(), bytes.data() + lba * kSectorSize, n);
    }
    return true;
  };
  ImageGeometry g;
  std::string error;
  const auto first = bytes.first(std::min<size_t>(bytes.size(), kSectorSize));
  if (!GuessGeometry(diskette, imageSize, first, g, error, read)) {
    Require(!error.empty());
    return 0;
  }
  Require(g.cylinders >= 1 && g.cylinders <= 1024);
  Require(g.heads >= 1 && g.heads <= 256);
  Require(g.sectorsPerTrack >= 1 && g.sectorsPerTrack <= 63);
  // A hard disk image has its whole cylinders, as a BIOS counts them (at
  // least one, at most 1024): a partial last cylinder is reached by LBA only.
  if (!diskette) {
    const uint64_t perCylinder = uint64_t(g.heads) * uint64_t(g.sectorsPerTrack) * kSectorSize;
    if (g.cylinders > 1) Require(g.Sectors() * kSectorSize <= imageSize);
    if (g.cylinders < 1024) Require(uint64_t(g.cylinders + 1) * perCylinder > imageSize);
  }
  for (const auto& p : probes) {
    uint64_t lba = 0;
    const uint8_t status =
        AddressSectors(g, imageSize, p[0], p[1], p[2], p[3], size_t(p[4]) * kSectorSize, lba);
    Require(status == biosstatus::Ok || status == biosstatus::BadCommand ||
            status == biosstatus::SectorNotFound);
    if (status != biosstatus::Ok) continue;
    Require(p[3] >= 1 && p[4] >= p[3]);
    Require(lba + p[3] <= g.Sectors() && (lba + p[3]) * kSectorSize <= imageSize);
    // The LBA names the sector the C/H/S named.
    Require(lba / (uint64_t(g.heads) * g.sectorsPerTrack) == uint64_t(p[0]));
    Require(lba / g.sectorsPerTrack % g.heads == uint64_t(p[1]));
    Require(lba % g.sectorsPerTrack + 1 == uint64_t(p[2]));
  }
  return 0;
}
