// Small builders for signature tests: records from plain bytes, patterns with
// a chosen hash, buffers with patterns placed in them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "scanner/engine/sigdb.h"

namespace qmx::scan::testing {

using Pattern = std::array<uint8_t, 16>;

// 16 distinct-looking non-zero bytes derived from seed (zero is the filler of
// the test buffers, so no pattern byte is zero).
inline Pattern SeededPattern(uint32_t seed) {
  std::mt19937 rng(seed);
  Pattern p;
  for (auto& b : p)
    b = static_cast<uint8_t>(1 + rng() % 255);
  return p;
}

// A pattern with the given PatternHash: bytes 0..12 from seed, bytes 13..15
// searched.
inline Pattern PatternWithHash(uint16_t hash, uint32_t seed) {
  Pattern p = SeededPattern(seed);
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      for (int c = 1; c < 256; ++c) {
        p[13] = static_cast<uint8_t>(a);
        p[14] = static_cast<uint8_t>(b);
        p[15] = static_cast<uint8_t>(c);
        if (PatternHash(p) == hash) return p;
      }
    }
  }
  throw std::runtime_error("no pattern with that hash");
}

inline SignatureRecord FixedRecord(std::string_view name, uint16_t kind, const Pattern& plain) {
  return MakeSignatureRecord(name, kind, plain);
}

inline MaskedSignatureRecord MaskedRecord(std::string_view name, std::vector<uint8_t> plain,
                                          uint16_t mask = 0, uint16_t kind = 6) {
  return MakeMaskedSignatureRecord(name, kind, plain, mask);
}

inline SignatureDatabase IndexedDb(std::vector<SignatureRecord> fixed,
                                   std::vector<MaskedSignatureRecord> masked = {},
                                   std::vector<MaskedSignatureRecord> external = {}) {
  SignatureDatabase db(std::move(fixed), std::move(masked));
  for (const auto& r : external) {
    if (db.AppendExternal(r) != 0) throw std::runtime_error("external refused");
  }
  db.Init();
  return db;
}

// size zero bytes with each piece copied in at its offset.
struct Piece {
  size_t at;
  std::vector<uint8_t> bytes;
};
inline std::vector<uint8_t> Buffer(size_t size, std::initializer_list<Piece> pieces) {
  std::vector<uint8_t> out(size, 0);
  for (const Piece& p : pieces) {
    for (size_t i = 0; i < p.bytes.size(); ++i)
      out.at(p.at + i) = p.bytes[i];
  }
  return out;
}

inline std::vector<uint8_t> Vec(const Pattern& p) {
  return {p.begin(), p.end()};
}

}  // namespace qmx::scan::testing
