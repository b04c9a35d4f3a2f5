// Injected disk faults, so that a program's retry and bad-sector paths run
// on real images: a sector device whose faulty sectors answer with an error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/sectordevice.h"
#include "pc/sectorfault.h"

namespace qmx::pc {

// A read, write or verify that touches a faulty sector fails with the
// fault's status and transfers nothing; the attempt counts against a fault
// that fails a number of times. Everything else passes through. The faults
// may be shared with the devices of the other diskettes of a stack.
class FaultySectorDevice : public SectorDevice {
 public:
  FaultySectorDevice(std::unique_ptr<SectorDevice> inner,
                     std::shared_ptr<std::vector<SectorFault>> faults);

  uint64_t Sectors() const override { return inner_->Sectors(); }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override;
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  uint8_t Verify(uint64_t lba, uint64_t count) override;
  bool ReadOnly() const override { return inner_->ReadOnly(); }

 private:
  // The status of the first faulty sector of the range, or 0.
  uint8_t Fault(uint64_t lba, uint64_t count);

  std::unique_ptr<SectorDevice> inner_;
  std::shared_ptr<std::vector<SectorFault>> faults_;
};

}  // namespace qmx::pc
