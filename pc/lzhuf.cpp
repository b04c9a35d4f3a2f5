#include "pc/lzhuf.h"

#include <algorithm>

namespace qmx::pc {
namespace lzhuf {
namespace {

// How many distance prefixes each code length has, shortest first: near
// matches, the common ones, get the short codes. The codes are handed out
// in order, so together they fill all 256 values of a byte.
struct LengthGroup {
  int count;
  int length;
};
constexpr std::array<LengthGroup, 6> kGroups{{{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}}};

// For every first byte of a distance: the upper six bits it starts and the
// length of their code.
struct DistanceTable {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> length{};
};

constexpr DistanceTable MakeDistanceTable() {
  DistanceTable t;
  int value = 0;
  int upper = 0;
  for (const LengthGroup& g : kGroups)
    for (int i = 0; i < g.count; ++i, ++upper)
      for (int b = 0; b < (1 << (8 - g.length)); ++b, ++value) {
        t.upper[static_cast<size_t>(value)] = static_cast<uint8_t>(upper);
        t.length[static_cast<size_t>(value)] = static_cast<uint8_t>(g.length);
      }
  return t;
}
constexpr DistanceTable kDistance = MakeDistanceTable();

}  // namespace

DistanceCode DistanceCodeOf(int upperSix) {
  int value = 0;
  int upper = 0;
  for (const LengthGroup& g : kGroups)
    for (int i = 0; i < g.count; ++i, ++upper, value += 1 << (8 - g.length))
      if (upper == upperSix)
        return {static_cast<uint8_t>(value >> (8 - g.length)), static_cast<uint8_t>(g.length)};
  return {};
}

}  // namespace lzhuf

LzhufTree::LzhufTree() {
  for (int s = 0; s < lzhuf::kSymbols; ++s) {
    W(s) = 1;
    C(s) = static_cast<int16_t>(s + kNodes);
    P(s + kNodes) = static_cast<int16_t>(s);
  }
  for (int pair = 0, node = lzhuf::kSymbols; node <= kRoot; pair += 2, ++node) {
    W(node) = static_cast<uint16_t>(W(pair) + W(pair + 1));
    C(node) = static_cast<int16_t>(pair);
    P(pair) = P(pair + 1) = static_cast<int16_t>(node);
  }
  W(kNodes) = 0xFFFF;  // stops the search for a heavier node at the end
  P(kRoot) = 0;
}

uint32_t LzhufTree::PathOf(int symbol, int& count) const {
  uint32_t bits = 0;
  count = 0;
  // Siblings lie at an even and the following odd place: the place's low
  // bit is the bit that leads to it.
  for (int node = P(symbol + kNodes); node != kRoot; node = P(node))
    bits |= uint32_t(node & 1) << count++;
  return bits;
}

// The weights have grown too large: halve the leaves' weights and build the
// inner nodes again over them, in order.
void LzhufTree::Rebuild() {
  int leaves = 0;
  for (int node = 0; node < kNodes; ++node)
    if (C(node) >= kNodes) {
      W(leaves) = static_cast<uint16_t>((W(node) + 1) / 2);
      C(leaves) = C(node);
      ++leaves;
    }
  for (int pair = 0, node = lzhuf::kSymbols; node < kNodes; pair += 2, ++node) {
    const auto w = static_cast<uint16_t>(W(pair) + W(pair + 1));
    int at = node;
    while (w < W(at - 1))
      --at;
    std::copy_backward(weight_.begin() + at, weight_.begin() + node, weight_.begin() + node + 1);
    std::copy_backward(child_.begin() + at, child_.begin() + node, child_.begin() + node + 1);
    W(at) = w;
    C(at) = static_cast<int16_t>(pair);
  }
  for (int node = 0; node < kNodes; ++node) {
    const int c = C(node);
    P(c) = static_cast<int16_t>(node);
    if (c < kNodes) P(c + 1) = static_cast<int16_t>(node);
  }
}

void LzhufTree::Update(int symbol) {
  if (W(kRoot) == kRebuildAt) Rebuild();
  int node = P(symbol + kNodes);
  do {
    const uint16_t w = ++W(node);
    // Keep the order: swap this node with the last of those now lighter.
    if (w > W(node + 1)) {
      int last = node + 1;
      while (w > W(last + 1))
        ++last;
      W(node) = W(last);
      W(last) = w;
      const int mine = C(node);
      const int theirs = C(last);
      P(mine) = static_cast<int16_t>(last);
      if (mine < kNodes) P(mine + 1) = static_cast<int16_t>(last);
      P(theirs) = static_cast<int16_t>(node);
      if (theirs < kNodes) P(theirs + 1) = static_cast<int16_t>(node);
      C(last) = static_cast<int16_t>(mine);
      C(node) = static_cast<int16_t>(theirs);
      node = last;
    }
    node = P(node);
  } while (node != 0);
}

namespace {

// Bits of the input, most significant first; -1 once it is used up.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> in) : in_(in) {}
  int Bit() {
    if (at_ >= in_.size() * 8) return -1;
    const int bit = (in_[at_ / 8] >> (7 - at_ % 8)) & 1;
    ++at_;
    return bit;
  }
  int Bits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const int bit = Bit();
      if (bit < 0) return -1;
      value = value << 1 | bit;
    }
    return value;
  }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

int DecodeSymbol(LzhufTree& tree, BitReader& in) {
  int node = LzhufTree::Root();
  while (!tree.IsLeaf(node)) {
    const int bit = in.Bit();
    if (bit < 0) return -1;
    node = tree.Child(node, bit);
  }
  const int symbol = tree.SymbolOf(node);
  tree.Update(symbol);
  return symbol;
}

int DecodeDistance(BitReader& in) {
  const int first = in.Bits(8);
  if (first < 0) return -1;
  const int upper = lzhuf::kDistance.upper[size_t(first)];
  const int rest = in.Bits(lzhuf::kDistance.length[size_t(first)] - 2);
  if (rest < 0) return -1;
  const int lower = ((first << (lzhuf::kDistance.length[size_t(first)] - 2)) | rest) & 0x3F;
  return upper << 6 | lower;
}

}  // namespace

bool LzhufExpand(std::span<const uint8_t> in, size_t limit, std::vector<uint8_t>& out) {
  constexpr int kMask = lzhuf::kWindow - 1;
  std::vector<uint8_t> window(lzhuf::kWindow, lzhuf::kWindowFill);
  int at = lzhuf::kWindow - lzhuf::kLongestMatch;
  LzhufTree tree;
  BitReader bits(in);
  auto put = [&](uint8_t byte) {
    out.push_back(byte);
    window[size_t(at)] = byte;
    at = (at + 1) & kMask;
  };
  for (;;) {
    const int symbol = DecodeSymbol(tree, bits);
    if (symbol < 0) return true;
    if (symbol < 256) {
      if (out.size() >= limit) return false;
      put(static_cast<uint8_t>(symbol));
      continue;
    }
    const int distance = DecodeDistance(bits);
    if (distance < 0) return true;
    const int length = symbol - 256 + lzhuf::kShortestMatch;
    if (out.size() + size_t(length) > limit) return false;
    const int from = (at - distance - 1) & kMask;
    for (int i = 0; i < length; ++i)
      put(window[static_cast<size_t>((from + i) & kMask)]);
  }
}

}  // namespace qmx::pc
