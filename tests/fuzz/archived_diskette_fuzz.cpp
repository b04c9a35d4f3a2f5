// ImageDisk and Teledisk files (plain and compressed): any bytes through the
// parsers, then every sector of what they accept read back (a missing sector
// answers, never overruns).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pc/archiveddiskette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qmx::pc;
  std::string why;
  auto disk = ArchivedDisketteDevice::Parse(std::span(data, size), why);
  if (!disk) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (disk->Sectors() !=
      uint64_t(disk->Cylinders()) * uint64_t(disk->Heads()) * uint64_t(disk->SectorsPerTrack()))
    std::abort();
  std::vector<uint8_t> sector(qmx::layout::kSectorSize);
  for (uint64_t lba = 0; lba <= disk->Sectors(); ++lba) {
    const uint8_t rc = disk->Read(lba, sector);
    if (lba == disk->Sectors() && rc != biosstatus::SectorNotFound) std::abort();
    (void)disk->Verify(lba, 1);
  }
  return 0;
}
