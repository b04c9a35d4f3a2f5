// Helpers of the boot record tests: sectors of image files, the disk tools
// (sfdisk, mkfs.fat, mtools, fsck.fat) and QEMU, found on the host and run
// without a shell.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "layout/sector.h"
#include "process.h"

namespace qmx::test {

using SectorBytes = std::array<uint8_t, layout::kSectorSize>;

// The full path of a tool in PATH or the sbin directories (disk tools live
// there and a user's PATH may lack them), or "" when it is not installed.
std::string FindTool(const std::string& name);

// Runs a tool found by FindTool with the given arguments.
ProcessResult RunTool(const std::string& name, const std::vector<std::string>& args,
                      const std::string& input = "");

SectorBytes ReadImageSector(const std::filesystem::path& image, uint64_t lba);
void WriteImageSector(const std::filesystem::path& image, uint64_t lba, const SectorBytes& sector);
void MakeZeroImage(const std::filesystem::path& image, uint64_t bytes);

// A 32 MiB disk as the tests use it: sfdisk's table (255 heads, 63 sectors
// per track, so one cylinder is 16065 sectors) with one FAT16 partition of
// type 06h, active, from sector 63 (cylinder 0, head 1, sector 1) to the end
// of cylinder 1, formatted by mkfs.fat with 4 sectors per cluster. mkfs.fat
// writing at an offset leaves the hidden-sector count at 0 unless
// `hiddenSectors` is given. Returns false when a tool failed (the test then
// fails with `error`).
inline constexpr uint32_t kTestPartitionStart = 63;
inline constexpr uint32_t kTestPartitionSectors = 2 * 16065 - 63;
bool MakeFatPartitionDisk(const std::filesystem::path& image, std::string& error,
                          int hiddenSectors = -1);

// A 20 MiB disk partitioned as today's tools do it (FAT16 from sector 2048)
// holding EICAR.COM, with the test file's record planted in its master boot
// record too, so that both a file and a boot record are there to find. The
// emulator images are converted from it. False when a tool failed (the test
// then fails with `error`).
bool MakeInfectedModernDisk(const std::filesystem::path& image, std::string& error);

// One QEMU PC (SeaBIOS) running in the background with its monitor on a unix
// socket; the PC is stopped when the object goes.
class QemuPc {
 public:
  // `driveArgs` are the -drive/-boot arguments. Starts at once.
  QemuPc(const std::filesystem::path& workDir, const std::vector<std::string>& driveArgs);
  ~QemuPc();
  QemuPc(const QemuPc&) = delete;
  QemuPc& operator=(const QemuPc&) = delete;

  bool Started() const { return monitor_ >= 0; }
  // The 80 x 25 text screen, one string per row (characters only), read from
  // video memory at B8000h.
  std::vector<std::string> Screen();
  // Polls the screen until some row contains `text` or `seconds` pass; gives
  // the last screen either way.
  std::vector<std::string> WaitForText(const std::string& text, double seconds);
  // `length` bytes of the PC's memory from physical address `address`.
  std::vector<uint8_t> Memory(uint32_t address, uint32_t length);
  // Presses a key, named as the monitor's sendkey command names it ("ret").
  void SendKey(const std::string& key) { Command("sendkey " + key); }

 private:
  std::string Command(const std::string& line);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int monitor_ = -1;
  int dumps_ = 0;
};

// A screen as one text block for failure messages.
std::string ScreenText(const std::vector<std::string>& screen);

}  // namespace qmx::test
