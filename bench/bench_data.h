// The buffers the matcher and detector benchmarks share: 1 MiB made of 256
// different 4 KB blocks, so that no benchmark measures one window held in
// the first-level cache over and over.
//   BenchData(0)  random bytes (a fixed seed);
//   BenchData(1)  real x86 code: the 4 KB blocks of the firmware and boot
//                 loaders installed with the test packages (SeaBIOS and its
//                 video BIOSes, GRUB's i386-pc images and modules, SYSLINUX),
//                 each block taken once, padding blocks left out.
// Empty when there is not 1 MiB of such code on the machine.
#ifndef QMX_BENCH_BENCH_DATA_H
#define QMX_BENCH_BENCH_DATA_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qmx::bench {

inline constexpr size_t kBlockBytes = 4096;
inline constexpr size_t kDataBytes = 1 << 20;

// Files of a folder whose names end in `suffix`, sorted so that every run
// takes the same blocks.
inline std::vector<std::filesystem::path> FilesEndingIn(const std::filesystem::path& dir,
                                                        const std::string& suffix) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<uint8_t> X86CodeBlocks() {
  std::vector<std::filesystem::path> files = {"/usr/share/seabios/bios-256k.bin",
                                              "/usr/lib/syslinux/memdisk"};
  for (const auto& f : FilesEndingIn("/usr/share/seabios", ".bin"))
    if (f.filename() != "bios-256k.bin") files.push_back(f);
  for (const char* suffix : {".img", ".mod"})
    for (const auto& f : FilesEndingIn("/usr/lib/grub/i386-pc", suffix))
      files.push_back(f);
  for (const auto& f : FilesEndingIn("/usr/lib/syslinux/modules/bios", ".c32"))
    files.push_back(f);

  std::vector<uint8_t> out;
  std::set<std::vector<uint8_t>> seen;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), {});
    for (size_t at = 0; at + kBlockBytes <= content.size() && out.size() < kDataBytes;
         at += kBlockBytes) {
      std::vector<uint8_t> block(content.begin() + static_cast<std::ptrdiff_t>(at),
                                 content.begin() + static_cast<std::ptrdiff_t>(at + kBlockBytes));
      // Padding (a block mostly of one byte value) is not code.
      std::array<size_t, 256> counts{};
      for (uint8_t b : block)
        ++counts[b];
      if (*std::max_element(counts.begin(), counts.end()) > kBlockBytes / 2) continue;
      if (!seen.insert(block).second) continue;
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  if (out.size() < kDataBytes) out.clear();
  return out;
}

inline const std::vector<uint8_t>& BenchData(int which) {
  static const std::vector<uint8_t> random = [] {
    std::mt19937 rng(7);
    std::vector<uint8_t> out(kDataBytes);
    for (auto& b : out)
      b = static_cast<uint8_t>(rng());
    return out;
  }();
  static const std::vector<uint8_t> code = X86CodeBlocks();
  return which == 0 ? random : code;
}

inline constexpr const char* kNoCodeMessage =
    "not 1 MiB of x86 code (seabios, grub-pc-bin, syslinux-common)";

}  // namespace qmx::bench

#endif  // QMX_BENCH_BENCH_DATA_H
