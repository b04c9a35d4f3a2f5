// Teledisk files written by the tests from a raw diskette, following the
// format's published layout: a 12-byte header with its check sum, an
// optional comment, then per track a 4-byte header and per sector a 6-byte
// header and a data block in one of the three encodings (as they are, a
// repeated byte pair, or literal and repeated blocks). With `advanced`
// everything after the header is compressed as one LZSS stream in the
// adaptive Huffman code the reader expands (the code's tree is the
// product's own; libdsk's reader checks the result independently).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/lzhuf.h"

namespace qmx::test {

struct Td0Layout {
  int heads = 2;
  int sectorsPerTrack = 18;
  bool advanced = false;
  std::string comment;  // written as a comment block when not empty
};

inline uint16_t Td0Crc(const std::string& bytes) {
  uint16_t crc = 0;
  for (char c : bytes) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint8_t>(c) << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

inline std::string Td0Word(size_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

// How often the 2^shift bytes at `at` repeat back to back (at most 255).
inline size_t Td0Repeats(const std::string& data, size_t at, int shift) {
  const size_t length = size_t(1) << shift;
  size_t count = 0;
  while (count < 255 && at + (count + 1) * length <= data.size() &&
         data.compare(at + count * length, length, data, at, length) == 0)
    ++count;
  return count;
}

// Encoding 2: repeated patterns of 2, 4 or 8 bytes where they pay, literal
// blocks between them.
inline std::string Td0Runs(const std::string& data) {
  std::string out, literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out += std::string{'\0', static_cast<char>(literal.size())} + literal;
    literal.clear();
  };
  for (size_t at = 0; at < data.size();) {
    int best = 0;
    size_t bestCount = 0;
    for (int shift = 1; shift <= 3; ++shift) {
      const size_t count = Td0Repeats(data, at, shift);
      if (count >= 3 && (count << shift) > (bestCount << best)) best = shift, bestCount = count;
    }
    if (best == 0) {
      literal += data[at++];
      if (literal.size() == 255) flush();
      continue;
    }
    flush();
    out += std::string{static_cast<char>(best), static_cast<char>(bestCount)} +
           data.substr(at, size_t(1) << best);
    at += bestCount << best;
  }
  flush();
  return out;
}

inline std::string Td0Sector(const std::string& data) {
  std::string block;
  bool onePair = true;
  for (size_t i = 2; i < data.size(); ++i)
    onePair = onePair && data[i] == data[i % 2];
  if (onePair) {
    block = '\x01' + Td0Word(data.size() / 2) + data.substr(0, 2);
  } else if (std::string runs = Td0Runs(data); runs.size() < data.size()) {
    block = '\x02' + runs;
  } else {
    block = '\x00' + data;
  }
  return Td0Word(block.size()) + block;
}

// Bits written most significant first.
class Td0Bits {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) out_ += '\0';
      if (value >> i & 1) out_.back() = static_cast<char>(out_.back() | (0x80 >> (bits_ % 8)));
      ++bits_;
    }
  }
  const std::string& Bytes() const { return out_; }

 private:
  std::string out_;
  size_t bits_ = 0;
};

// The advanced compression: greedy matches found through a table of the
// last place each 3-byte string was seen.
inline std::string Td0Compress(const std::string& in) {
  pc::LzhufTree tree;
  Td0Bits bits;
  auto symbol = [&](int s) {
    int count = 0;
    const uint32_t path = tree.PathOf(s, count);
    bits.Put(path, count);
    tree.Update(s);
  };
  std::unordered_map<uint32_t, size_t> seen;
  auto key = [&](size_t at) {
    return uint32_t(uint8_t(in[at])) << 16 | uint32_t(uint8_t(in[at + 1])) << 8 |
           uint8_t(in[at + 2]);
  };
  for (size_t at = 0; at < in.size();) {
    size_t length = 0, from = 0;
    if (at + 3 <= in.size()) {
      const auto it = seen.find(key(at));
      if (it != seen.end() && at - it->second < 4000) {
        from = it->second;
        while (length < size_t(pc::lzhuf::kLongestMatch) && at + length < in.size() &&
               in[from + length] == in[at + length])
          ++length;
      }
      seen[key(at)] = at;
    }
    if (length < size_t(pc::lzhuf::kShortestMatch)) {
      symbol(static_cast<uint8_t>(in[at++]));
      continue;
    }
    symbol(256 + int(length) - pc::lzhuf::kShortestMatch);
    const auto distance = static_cast<int>(at - from - 1);
    const auto code = pc::lzhuf::DistanceCodeOf(distance >> 6);
    bits.Put(code.bits, code.length);
    bits.Put(uint32_t(distance) & 0x3F, 6);
    at += length;
  }
  // Readers that take the stream a word at a time stop once fewer than two
  // bytes are left, so a few bytes follow the last symbol (their zero bits
  // decode after the end marker, where every reader has stopped).
  return bits.Bytes() + std::string(4, '\0');
}

inline std::string Td0FromRaw(const std::string& raw, const Td0Layout& layout) {
  constexpr size_t kSector = 512;
  std::string header = std::string(layout.advanced ? "td" : "TD") + '\0' + '\x2A' + '\x15' +
                       '\x02' + '\x04' + static_cast<char>(layout.comment.empty() ? 0 : 0x80) +
                       '\0' + static_cast<char>(layout.heads);
  header += Td0Word(Td0Crc(header));
  std::string body;
  if (!layout.comment.empty()) {
    const std::string rest = Td0Word(layout.comment.size()) +
                             std::string("\x5F\x00\x01\x0C\x00\x00", 6) + layout.comment;
    body += Td0Word(Td0Crc(rest)) + rest;
  }
  const size_t perTrack = size_t(layout.sectorsPerTrack) * kSector;
  for (size_t track = 0; track * perTrack < raw.size(); ++track) {
    const auto cylinder = static_cast<char>(track / size_t(layout.heads));
    const auto head = static_cast<char>(track % size_t(layout.heads));
    const std::string trackHeader{static_cast<char>(layout.sectorsPerTrack), cylinder, head};
    body += trackHeader + static_cast<char>(Td0Crc(trackHeader) & 0xFF);
    for (int s = 1; s <= layout.sectorsPerTrack; ++s) {
      const std::string data = raw.substr(track * perTrack + size_t(s - 1) * kSector, kSector);
      body += std::string{cylinder, head, static_cast<char>(s),
                          '\x02',   '\0', static_cast<char>(Td0Crc(data) & 0xFF)} +
              Td0Sector(data);
    }
  }
  body += '\xFF';
  return header + (layout.advanced ? Td0Compress(body) : body);
}

}  // namespace qmx::test
