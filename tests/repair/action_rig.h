// One action of the repair program on a test PC, as the menu runs it: the
// screen set up and painted, break and critical-error handling installed,
// the disk handler stored and the geometry of drive 80h read, as start-up
// leaves them. The action runs with a scripted keyboard; the screen is
// photographed at every key wait and pause.
#pragma once

#include <functional>

#include "layout/sector.h"
#include "program_rig.h"

namespace qmx::test {

class ActionRig : public ProgramRig {
 public:
  explicit ActionRig(ProgramOptions options = {}) : ProgramRig(std::move(options)) {
    repair::Repair& r = *program;
    EXPECT_EQ(InitScreen(r.tui, r.forceMonochrome), 0);
    FillScreen(r.tui, 3, 8, 68);
    InstallBreakAndErrorHandlers(r.tui, r.errors, r.exits);
    r.diskHandler.marker = repair::kHandlerStored;
    pc::DriveParameters p;
    if (r.machine().disks().GetParameters(0x80, p) == pc::biosstatus::Ok) {
      r.repairGeometry.maxHead = static_cast<int16_t>(p.maxHead);
      r.repairGeometry.cylinders = static_cast<int16_t>(p.maxCylinder + 1);
      r.repairGeometry.sectorsPerTrack = static_cast<int16_t>(p.sectorsPerTrack);
    }
    windows = r.tui.screen.openWindowCount;
  }

  repair::Repair& R() { return *program; }
  // Runs `action`; false when it waited for a key the test did not give.
  bool Do(const std::function<void()>& action) { return rig->Run(action); }
  // Open windows beyond the main screen window that start-up left.
  int ExtraWindows() const { return program->tui.screen.openWindowCount - windows; }
  const ScreenShot& Last() const { return rig->keyboard->shots.back(); }
  // Bytes of the image from sector `lba` on.
  std::string Sectors(size_t lba, size_t count = 1) const {
    return ImageBytes().substr(lba * layout::kSectorSize, count * layout::kSectorSize);
  }

  int windows = 0;
};

}  // namespace qmx::test
