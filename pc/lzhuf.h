// The "advanced compression" of Teledisk files: an LZSS stream over a 4 KB
// window whose symbols are written in an adaptive Huffman code (the LZHUF
// scheme of Okumura and Yoshizaki, 1988). Literals and match lengths share
// one code that both sides re-balance after every symbol; a match's distance
// is sent as its upper six bits in a fixed prefix code and its lower six bits
// as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qmx::pc {

namespace lzhuf {
inline constexpr int kWindow = 4096;  // bytes a match may reach back
inline constexpr int kLongestMatch = 60;
inline constexpr int kShortestMatch = 3;  // shorter repeats are sent as literals
inline constexpr int kSymbols = 256 + kLongestMatch - kShortestMatch + 1;  // literals, then lengths
inline constexpr uint8_t kWindowFill = ' ';  // what the window holds before the first byte

// The code of the upper six bits of a distance: `bits` read from the top of
// `length` bits.
struct DistanceCode {
  uint8_t bits = 0;
  uint8_t length = 0;
};
DistanceCode DistanceCodeOf(int upperSix);
}  // namespace lzhuf

// The adaptive code of literals and match lengths. The decoder walks it from
// the root by the bits it reads; after every symbol both sides call Update,
// which keeps the tree ordered by how often each symbol was seen.
class LzhufTree {
 public:
  LzhufTree();

  // The node the walk starts from, the child a bit leads to, and whether a
  // node is a symbol (leaf); SymbolOf gives a leaf's symbol.
  static constexpr int Root() { return kRoot; }
  int Child(int node, int bit) const { return child_[static_cast<size_t>(node)] + bit; }
  bool IsLeaf(int node) const { return child_[static_cast<size_t>(node)] >= kNodes; }
  int SymbolOf(int leaf) const { return child_[static_cast<size_t>(leaf)] - kNodes; }

  // The bits of `symbol` from the root down, in the low `count` bits of the
  // result (what an encoder writes).
  uint32_t PathOf(int symbol, int& count) const;

  void Update(int symbol);

 private:
  static constexpr int kNodes = 2 * lzhuf::kSymbols - 1;
  static constexpr int kRoot = kNodes - 1;
  static constexpr uint16_t kRebuildAt = 0x8000;

  void Rebuild();

  // The tables by node (or, for parent_, by kNodes + symbol).
  uint16_t& W(int node) { return weight_[static_cast<size_t>(node)]; }
  int16_t& C(int node) { return child_[static_cast<size_t>(node)]; }
  int16_t& P(int node) { return parent_[static_cast<size_t>(node)]; }
  int16_t P(int node) const { return parent_[static_cast<size_t>(node)]; }

  // Nodes are kept in order of weight; a node's children lie side by side
  // at child_[node] and child_[node] + 1; a leaf's child_ is kNodes plus its
  // symbol. parent_ is indexed by node, and from kNodes on by symbol.
  std::array<uint16_t, kNodes + 1> weight_{};
  std::array<int16_t, kNodes + lzhuf::kSymbols> parent_{};
  std::array<int16_t, kNodes> child_{};
};

// Expands a whole stream into `out`, stopping where the input ends (its last
// byte is padded with zero bits, which may decode as part of one more
// symbol; readers stop at their own end marker). False when the output would
// pass `limit` bytes.
bool LzhufExpand(std::span<const uint8_t> in, size_t limit, std::vector<uint8_t>& out);

}  // namespace qmx::pc
