// Writes a tree of small DOS programs for whole-program benchmarks:
//   make_tree DIR COUNT [LISTING [LARGEST]]
// COUNT .COM and .EXE files in 100 directories, 300 to 3000 bytes of
// pseudo-random code behind a near jump (COM) or an MZ header (EXE), or 300
// to LARGEST bytes (evenly spread) when LARGEST is given. With a listing of
// the built-in records ("-" for none), every 100th file carries one fixed
// pattern at its entry, so that the scanners also report something.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> FixedPatterns(const char* listing) {
  std::vector<std::vector<uint8_t>> patterns;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("fixed ", 0) != 0) continue;
    const size_t close = line.find('"', line.find('"') + 1);
    std::istringstream hex(line.substr(close + 1));
    std::vector<uint8_t> bytes;
    std::string b;
    while (bytes.size() < 16 && hex >> b)
      bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    if (bytes.size() == 16) patterns.push_back(bytes);
  }
  return patterns;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_tree DIR COUNT [LISTING [LARGEST]]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int count = std::atoi(argv[2]);
  const bool listed = argc > 3 && std::string(argv[3]) != "-";
  const auto patterns = listed ? FixedPatterns(argv[3]) : std::vector<std::vector<uint8_t>>{};
  const size_t largest = argc > 4 ? std::max<size_t>(std::stoul(argv[4]), 300) : 0;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path dir = root / ("D" + std::to_string(i % 100));
    std::filesystem::create_directories(dir);
    const bool exe = i % 3 == 0;
    size_t size;
    if (largest == 0) {
      size = 300 + (static_cast<size_t>(next()) * 11 + next()) % 2700;
    } else {
      const size_t r =
          static_cast<size_t>(next()) << 16 | static_cast<size_t>(next()) << 8 | next();
      size = 300 + r % (largest - 300 + 1);
    }
    std::vector<uint8_t> file(size);
    for (auto& b : file)
      b = next();
    size_t entry;
    if (exe) {
      // MZ header of 2 paragraphs, CS:IP = 0000:0000: the entry is at offset 32.
      const uint8_t header[28] = {'M', 'Z', 0, 0, 0, 0, 0, 0, 2, 0, 0,    0, 0xFF, 0xFF,
                                  0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0,    0};
      std::copy(std::begin(header), std::end(header), file.begin());
      entry = 32;
    } else {
      file[0] = 0xE9;
      file[1] = 0x20;
      file[2] = 0x00;
      entry = 0x20;
    }
    if (!patterns.empty() && i % 100 == 50 && size >= entry + 16)
      std::copy(patterns[i % patterns.size()].begin(), patterns[i % patterns.size()].end(),
                file.begin() + entry);
    char name[32];
    std::snprintf(name, sizeof name, "P%05d.%s", i, exe ? "EXE" : "COM");
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
  }
  return 0;
}
