// The repair program on a test PC: a hard disk image (the boot record
// tests' disk, or one given), optional injected faults, a self-check stamped
// program file, and the screen photographed at every key wait and pause.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/diskfaults.h"
#include "pc/host.h"
#include "repair/repair.h"
#include "support/bios_fixtures.h"
#include "support/screen_rig.h"
#include "support/stamp.h"

namespace qmx::test {

// The boot record tests' disk with the given partition types in its four entries.
inline std::string DiskWithTypes(std::array<uint8_t, 4> types) {
  Sector mbr = CleanMbrWith(ActiveFatPartition());
  for (int i = 0; i < 4; ++i)
    mbr[446 + 16 * i + 4] = types[size_t(i)];
  return HardDiskImage(mbr, DosBootSector());
}

struct ProgramOptions {
  pc::PcSettings settings;
  std::string image = DiskWithTypes({0x06, 0, 0, 0});
  // An image file of the test's own used in place of `image`: a sparse disk
  // of gigabytes, which a string would fill.
  std::filesystem::path imageFile;
  std::vector<std::string> faults;  // ",bad=" values for drive 80h
  // Diskette images for drives 00h and 01h, mounted as A: and B:; `readOnly`
  // write-protects them.
  std::vector<std::string> floppies;
  bool floppiesReadOnly = false;
  pc::Environment environment;
  bool journal = false;
  bool readOnly = false;                 // the image takes no writes (they answer 03h)
  bool stamped = true;                   // the program file passes the self-check
  std::unique_ptr<pc::BiosDisks> disks;  // instead of the image
};

class ProgramRig {
 public:
  explicit ProgramRig(ProgramOptions options = {}) {
    std::unique_ptr<pc::BiosDisks> disks = std::move(options.disks);
    if (!disks) {
      auto images = std::make_unique<pc::ImageBiosDisks>(options.journal);
      imageDisks = images.get();
      pc::DiskImageConfig config;
      hardDisk = options.imageFile.empty() ? dir.Write("hd.img", options.image) : options.imageFile;
      config.images = {hardDisk.string()};
      config.readOnly = options.readOnly;
      std::string error;
      for (const std::string& fault : options.faults) {
        EXPECT_TRUE(pc::ParseSectorFault(fault, 0x80, config.faults.emplace_back(), error))
            << error;
      }
      EXPECT_TRUE(images->Attach(config, error)) << error;
      for (size_t i = 0; i < options.floppies.size(); ++i) {
        pc::DiskImageConfig diskette;
        diskette.drive = static_cast<uint8_t>(i);
        diskette.readOnly = options.floppiesReadOnly;
        diskette.images = {
            dir.Write("fd" + std::to_string(i) + ".img", options.floppies[i]).string()};
        EXPECT_TRUE(images->Attach(diskette, error)) << error;
      }
      auto recording = std::make_unique<RecordingDisks>(std::move(images));
      calls = recording.get();
      disks = std::move(recording);
    }
    rig = std::make_unique<ScreenRig>(options.settings, std::move(disks), options.environment);
    for (size_t i = 0; i < options.floppies.size(); ++i) {
      EXPECT_EQ(rig->machine->dos().Mount(
                    {static_cast<char>('A' + i), "", pc::DriveKind::Removable, int(i)}),
                0);
    }
    program = std::make_unique<repair::Repair>(*rig->pc);
    rig->keyboard->onWait = [this] { windowCounts.push_back(program->tui.screen.openWindowCount); };
    program->programFile = dir.Write("neramond", options.stamped ? StampedImage("program", "end")
                                                                 : std::string("not stamped"))
                               .string();
  }

  // Keys as a terminal sends them ("\x1b" ESC, "\r" Enter, letters).
  ProgramRig& Type(std::string_view keys) {
    rig->keyboard->Type(keys);
    return *this;
  }
  ProgramRig& Press(uint16_t key) {
    rig->keyboard->Press(key);
    return *this;
  }
  // The whole program; -1000 when it waited for a key the test did not give.
  int Main(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "neramond");
    int code = -1000;
    if (!rig->Run([&] { code = repair::RepairMain(*program, args); })) return -1000;
    return code;
  }
  const ScreenShot& Shot(size_t wait) const { return rig->Shot(wait); }
  size_t Waits() const { return rig->keyboard->shots.size(); }
  std::string ImageBytes() const { return ReadHostFile(hardDisk); }
  std::string FloppyBytes(int drive = 0) const {
    return ReadHostFile(dir.path() / ("fd" + std::to_string(drive) + ".img"));
  }

  TempDir dir;
  std::filesystem::path hardDisk;  // drive 80h's image file
  pc::ImageBiosDisks* imageDisks = nullptr;
  RecordingDisks* calls = nullptr;
  std::unique_ptr<ScreenRig> rig;
  std::unique_ptr<repair::Repair> program;
  std::vector<int> windowCounts;  // open windows at each wait
};

}  // namespace qmx::test
