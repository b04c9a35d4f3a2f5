// Built-in signature tables and their start-up index.
//
// The scanner carries two tables of signatures compiled into the program (the
// build-time generator in tools/ writes them from the text sources in data/):
// a fixed-pattern table of 16-byte patterns and a masked-pattern table of
// patterns of up to 16 bytes with wildcard bytes, to which the user's external
// signatures are appended at start-up. Init() indexes both tables once; the
// matcher (match.h) then only reads the database.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::scan {

// Object kinds a signature applies to (bit set).
namespace sigkind {
constexpr uint16_t Boot = 1;
constexpr uint16_t Com = 2;
constexpr uint16_t Exe = 4;
}  // namespace sigkind

// Every stored pattern byte is the plain byte XOR this key, so that no plain
// pattern sits in the program or in memory after start-up.
constexpr uint8_t kSignatureKey = 0xA7;

// One record of the fixed-pattern table: exactly 16 pattern bytes.
struct SignatureRecord {
  std::array<char, 16> name{};        // ASCII, short names space-padded to 12, then zeros
  uint16_t kind = 0;                  // sigkind bits
  std::array<uint8_t, 16> pattern{};  // scrambled
};

// One record of the masked-pattern table (built-in or external).
struct MaskedSignatureRecord {
  std::array<char, 16> name{};
  uint16_t kind = 0;
  uint16_t length = 0;                // pattern bytes in use, 5..16
  uint16_t wildcardMask = 0;          // bit k: byte k matches any byte (bit 0 never set)
  std::array<uint8_t, 16> pattern{};  // scrambled; a wildcard holds the scrambled 0
};

constexpr uint8_t Scramble(uint8_t plain) {
  return static_cast<uint8_t>(plain ^ kSignatureKey);
}

// The 16-bit hash that orders the fixed-pattern table and is probed for every
// window that passes the word filter. It works on a high byte h and a low byte
// l of one 16-bit value H: h starts as the first pattern byte, then for each
// byte pair (even byte, odd byte) the byte is XORed into l, H is rotated right
// by one bit and h and l change places; at the end the first byte is XORed
// into l once more. The hash is linear over XOR, so equal hashes of different
// patterns are easy to make; the generator keeps the built-in hashes apart.
constexpr uint16_t PatternHash(std::span<const uint8_t, 16> plain) {
  uint16_t value = static_cast<uint16_t>(plain[0] << 8);
  const auto rotateAndExchange = [](uint16_t v) {
    v = static_cast<uint16_t>((v >> 1) | (v << 15));
    return static_cast<uint16_t>((v >> 8) | (v << 8));
  };
  for (size_t j = 0; j < 8; ++j) {
    value = rotateAndExchange(static_cast<uint16_t>(value ^ plain[2 * j]));
    value = rotateAndExchange(static_cast<uint16_t>(value ^ plain[2 * j + 1]));
  }
  return static_cast<uint16_t>(value ^ plain[0]);
}

// The name field of a built-in record: at most 14 characters, shorter than 12
// padded with spaces to 12, the rest zero bytes.
inline std::array<char, 16> MakeSignatureName(std::string_view text) {
  std::array<char, 16> name{};
  const size_t n = std::min<size_t>(text.size(), 14);
  std::copy_n(text.begin(), n, name.begin());
  for (size_t i = n; i < 12; ++i)
    name[i] = ' ';
  return name;
}

// The text of a name field: everything before its first zero byte (trailing
// spaces of short names included).
inline std::string SignatureNameText(const std::array<char, 16>& name) {
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string(name.begin(), end);
}

inline SignatureRecord MakeSignatureRecord(std::string_view name, uint16_t kind,
                                           std::span<const uint8_t, 16> plain) {
  SignatureRecord r;
  r.name = MakeSignatureName(name);
  r.kind = kind;
  for (size_t i = 0; i < 16; ++i)
    r.pattern[i] = Scramble(plain[i]);
  return r;
}

// plain holds the pattern bytes (at most 16 are used); a byte whose mask bit is
// set is stored as the scrambled zero whatever plain holds there.
inline MaskedSignatureRecord MakeMaskedSignatureRecord(std::string_view name, uint16_t kind,
                                                       std::span<const uint8_t> plain,
                                                       uint16_t wildcardMask) {
  MaskedSignatureRecord r;
  r.name = MakeSignatureName(name);
  r.kind = kind;
  const size_t n = std::min<size_t>(plain.size(), 16);
  r.length = static_cast<uint16_t>(n);
  r.wildcardMask = wildcardMask;
  for (size_t i = 0; i < n; ++i) {
    r.pattern[i] = Scramble((wildcardMask >> i) & 1 ? 0 : plain[i]);
  }
  return r;
}

// The two tables and the structures built over them at start-up.
//
// Before Init() the tables hold the records in their stored order, the
// external records appended after the built-in masked ones, and the records
// of the user's signature lists after those (list records join both tables
// and have no count limit). Init() fills the
// word filter, the hash array, the two byte sets and the anchor keys, and
// sorts both tables by their keys with the comb sort below; from then on every
// index is a sorted index and nothing changes any more. Matching with a
// database that was never indexed finds nothing.
class SignatureDatabase {
 public:
  static constexpr size_t kMaxExternal = 32;
  static constexpr size_t kWordFilterSize = 65536;

  SignatureDatabase() = default;
  // Tables in stored order, not yet indexed (used for the built-in tables and
  // by tests that bring their own records).
  SignatureDatabase(std::vector<SignatureRecord> fixed, std::vector<MaskedSignatureRecord> masked);

  // The generated built-in tables in their stored order, not yet indexed.
  static SignatureDatabase BuiltIn();

  // Appends an external signature after the built-in masked records. Only
  // before Init(): 0, or -1 when 32 external records are already stored (or
  // the database has been indexed).
  [[nodiscard]] int AppendExternal(const MaskedSignatureRecord& r);
  int ExternalCount() const { return static_cast<int>(externalOrigins_.size()); }

  // Appends the records chosen from the user's signature lists to the two
  // tables. Only before Init(): 0, or -1 once the database has been indexed.
  // List records are matched like the built-in ones, and in memory the
  // masked ones are looked for too (see match.h).
  [[nodiscard]] int AppendList(std::span<const SignatureRecord> fixed,
                               std::span<const MaskedSignatureRecord> masked);
  size_t ListMaskedCount() const { return listMasked_; }

  // Indexes and sorts the tables; runs once, later calls do nothing.
  void Init();
  bool Initialized() const { return initialized_; }

  size_t FixedCount() const { return fixed_.size(); }
  size_t MaskedCount() const { return masked_.size(); }  // built-in + external + list
  const SignatureRecord& Fixed(size_t sortedIndex) const { return fixed_[sortedIndex]; }
  const MaskedSignatureRecord& Masked(size_t sortedIndex) const { return masked_[sortedIndex]; }
  // Whether the masked record at a sorted index came from a signature list.
  bool IsListMasked(size_t sortedIndex) const {
    return sortedIndex < maskedOrigin_.size() && maskedOrigin_[sortedIndex] == kFromList;
  }
  // The masked-pattern table as one block (stored order before Init()).
  std::span<const MaskedSignatureRecord> MaskedTable() const { return masked_; }
  // The fixed-pattern table as one contiguous block (the memory scan skips
  // the memory that holds it).
  std::span<const SignatureRecord> FixedTable() const { return fixed_; }

  // Bit (7 - k) of entry w is clear when some fixed pattern has the word w
  // (first byte + 256 x second byte) at byte offset 2k.
  // Three more bytes (0xFF) follow the last entry in memory.
  std::span<const uint8_t> WordFilter() const {
    return wordFilter_.empty() ? std::span<const uint8_t>()
                               : std::span<const uint8_t>(wordFilter_.data(), kWordFilterSize);
  }
  // Whether some fixed pattern has the word w at any even offset (its filter
  // entry is not all ones), from an 8 KB table; false before Init().
  bool InSomePattern(uint16_t w) const {
    return initialized_ && ((wordAnywhere_[w / 64] >> (w % 64)) & 1) != 0;
  }
  // True when fewer than a fifth of all words are in some pattern: then
  // InSomePattern rules out most windows of ordinary data (the matcher uses
  // it as a first test only then).
  bool FewPatternWords() const { return fewPatternWords_; }
  // PatternHash of each fixed record, parallel to the sorted table.
  std::span<const uint16_t> Hashes() const { return hashes_; }
  // Binary search of the hash array: the sorted index it lands on, or -1.
  // When several records share the hash only the one it lands on is returned.
  int FindHash(uint16_t hash) const;
  // The same answer as FindHash, from a table filled by Init() (one load
  // instead of a search; lists add tens of thousands of records).
  int LookupHash(uint16_t hash) const {
    return initialized_ ? static_cast<int>(hashIndex_[hash]) - 1 : -1;
  }

  // Plain byte 0 / byte 3 of some masked record (a wildcard byte 3 marks 0).
  bool FirstByteFlag(uint8_t value) const { return firstByte_[value] != 0; }
  bool FourthByteFlag(uint8_t value) const { return fourthByte_[value] != 0; }
  // Stored byte 0 + 256 x stored byte 3 of each masked record, parallel to
  // the sorted table.
  std::span<const uint16_t> AnchorKeys() const { return anchorKeys_; }
  // The lowest sorted index whose anchor key equals key, or -1.
  int FindAnchorKey(uint16_t key) const {
    return initialized_ ? static_cast<int>(firstWithKey_[key]) - 1 : -1;
  }
  // Whether plain bytes b0 and b3 (a buffer's bytes at q and q + 3) make an
  // anchor candidate: b0 is some record's byte 0 and the anchor key of b0
  // and b3 (b3 replaced by 0 when it is no record's byte 3) is in the key
  // array. One bit of an 8 KB table instead of two byte tests and a key
  // lookup; false before Init().
  bool AnchorPair(uint8_t b0, uint8_t b3) const {
    const size_t bit = b0 | (static_cast<size_t>(b3) << 8);
    return initialized_ && ((anchorPairs_[bit / 64] >> (bit % 64)) & 1) != 0;
  }
  // AnchorPair's table: bit b0 + 256 x b3 (1024 words; only after Init()).
  const uint64_t* AnchorPairBits() const { return anchorPairs_.data(); }
  // Whether plain bytes b0 and b1 (a buffer's bytes at t and t + 1) can
  // start a masked match at t: some masked record has byte 0 b0 and either
  // byte 1 b1, a wildcard byte 1, or no byte 1 that is compared (length 3
  // or less). False before Init().
  bool StartPair(uint8_t b0, uint8_t b1) const {
    const size_t bit = b0 | (static_cast<size_t>(b1) << 8);
    return initialized_ && ((startPairs_[bit / 64] >> (bit % 64)) & 1) != 0;
  }
  // StartPair's table: bit b0 + 256 x b1 (1024 words; only after Init()).
  const uint64_t* StartPairBits() const { return startPairs_.data(); }

  // External record number i in the order the records were appended.
  const MaskedSignatureRecord& External(size_t loadIndex) const;

 private:
  // The steps of Init(), one per index, in the order Init() takes them.
  void IndexByteSets();       // firstByte_, fourthByte_
  void MakeAnchorKeys();      // anchorKeys_ (stored order)
  void SortMaskedTable();     // masked_ by anchor key; maskedOrigin_, externalOrigins_ follow
  void IndexFirstWithKey();   // firstWithKey_
  void IndexStartPairs();     // startPairs_
  void IndexAnchorPairs();    // anchorPairs_
  void IndexWordFilter();     // wordFilter_
  void IndexWordsAnywhere();  // wordAnywhere_, fewPatternWords_
  void HashFixedPatterns();   // hashes_ (stored order)
  void SortFixedTable();      // fixed_ by hash
  void IndexHashLookup();     // hashIndex_

  // Where a masked record came from, parallel to masked_.
  static constexpr uint8_t kBuiltIn = 0;
  static constexpr uint8_t kExternal = 1;
  static constexpr uint8_t kFromList = 2;

  bool initialized_ = false;
  std::vector<SignatureRecord> fixed_;
  std::vector<MaskedSignatureRecord> masked_;
  std::vector<uint8_t> maskedOrigin_;
  size_t listMasked_ = 0;
  // For external record i (load order): its index in masked_, kept up to date
  // while the table is sorted.
  std::vector<uint32_t> externalOrigins_;
  std::vector<uint8_t> wordFilter_;
  std::vector<uint64_t> wordAnywhere_;  // InSomePattern's bits
  bool fewPatternWords_ = false;
  std::vector<uint16_t> hashes_;
  std::vector<uint16_t> anchorKeys_;
  // For every 16-bit key: 1 + the lowest sorted index with that anchor key,
  // 0 when no record has it. Lets the probe of every anchor candidate be one
  // lookup; the answer is the one a search of the sorted keys gives.
  std::vector<uint32_t> firstWithKey_;
  // AnchorPair's bits: bit b0 + 256 x b3.
  std::vector<uint64_t> anchorPairs_;
  // StartPair's bits: bit b0 + 256 x b1.
  std::vector<uint64_t> startPairs_;
  // For every 16-bit hash: 1 + FindHash(hash), 0 when no record has it.
  std::vector<uint32_t> hashIndex_;
  std::array<uint8_t, 256> firstByte_{};
  std::array<uint8_t, 256> fourthByte_{};
};

}  // namespace qmx::scan
