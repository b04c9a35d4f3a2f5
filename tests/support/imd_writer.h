// ImageDisk files written by the tests from a raw diskette, following the
// format's published layout: the comment ended by 1Ah, then per track its
// mode, cylinder, head, sector count, size code and sector numbering map,
// and per sector a record type and its data. Sectors filled with one byte
// are written as compressed records, the others whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qmx::test {

struct ImdLayout {
  int heads = 2;
  int sectorsPerTrack = 18;
  // Sector numbers in the order they lie on every track (1-based); empty:
  // 1, 2, 3, ... in order.
  std::vector<uint8_t> order;
  bool cylinderMap = false;  // write the optional cylinder map on every track
};

inline std::string ImdFromRaw(const std::string& raw, const ImdLayout& layout) {
  constexpr size_t kSector = 512;
  std::string out = "IMD 1.18: 01/01/1995 12:00:00\r\nwritten by the tests\r\n\x1A";
  std::vector<uint8_t> order = layout.order;
  if (order.empty())
    for (int s = 1; s <= layout.sectorsPerTrack; ++s)
      order.push_back(static_cast<uint8_t>(s));
  const size_t perTrack = size_t(layout.sectorsPerTrack) * kSector;
  for (size_t track = 0; track * perTrack < raw.size(); ++track) {
    const auto cylinder = static_cast<char>(track / size_t(layout.heads));
    const auto head = static_cast<char>(track % size_t(layout.heads));
    out += std::string{'\x05', cylinder, static_cast<char>(head | (layout.cylinderMap ? 0x80 : 0)),
                       static_cast<char>(order.size()), '\x02'};
    out.append(order.begin(), order.end());
    if (layout.cylinderMap) out.append(order.size(), cylinder);
    for (uint8_t number : order) {
      const std::string data = raw.substr(track * perTrack + (number - 1u) * kSector, kSector);
      if (std::all_of(data.begin(), data.end(), [&](char c) { return c == data[0]; })) {
        out += std::string{'\x02', data[0]};
      } else {
        out += '\x01';
        out += data;
      }
    }
  }
  return out;
}

}  // namespace qmx::test
