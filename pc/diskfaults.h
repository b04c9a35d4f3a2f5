// BIOS disks with injected faults, so that a program's retry and bad-sector
// paths run on real images.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/biosdisk.h"
#include "pc/sectorfault.h"

namespace qmx::pc {

// BIOS disks with faults: a read, write or verify that touches a faulty
// sector fails with its status and transfers nothing. Sectors are numbered
// as the inner disks' geometry numbers them (LBA = (C x heads + H) x sectors
// per track + S - 1). Everything else passes through.
class FaultyBiosDisks : public BiosDisks {
 public:
  FaultyBiosDisks(std::unique_ptr<BiosDisks> inner, std::vector<SectorFault> faults);

  uint8_t Reset(uint8_t drive) override { return inner_->Reset(drive); }
  uint8_t Read(uint8_t drive, int cylinder, int head, int sector, int count, std::span<uint8_t> buffer) override;
  uint8_t Write(uint8_t drive, int cylinder, int head, int sector, int count,
                std::span<const uint8_t> data) override;
  uint8_t Verify(uint8_t drive, int cylinder, int head, int sector, int count) override;
  uint8_t GetParameters(uint8_t drive, DriveParameters& parameters) override {
    return inner_->GetParameters(drive, parameters);
  }
  uint8_t ReadThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                            std::span<uint8_t> buffer) override;
  uint8_t WriteThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                             std::span<const uint8_t> data) override;
  bool InsertNextDiskette(uint8_t drive) override { return inner_->InsertNextDiskette(drive); }

  BiosDisks& Inner() { return *inner_; }

 private:
  // The status of the first faulty sector the transfer touches (counting the
  // attempt against it), or 0.
  uint8_t Fault(uint8_t drive, int cylinder, int head, int sector, int count);

  std::unique_ptr<BiosDisks> inner_;
  std::vector<SectorFault> faults_;
};

// `disks` with the faults of `config`'s disks, or `disks` itself when there are none.
std::unique_ptr<BiosDisks> WithSectorFaults(std::unique_ptr<BiosDisks> disks,
                                            const std::vector<DiskImageConfig>& config);

}  // namespace qmx::pc
