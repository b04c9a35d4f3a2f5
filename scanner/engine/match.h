// The signature matcher: does a buffer (a window of a file, a boot sector, a
// stretch of memory) hold a known signature, and which one.
//
// Both entry points are pure functions of their arguments and the indexed
// database. They report the first signature found (1) and put its name text
// into name, or report nothing (0) and leave name alone. Buffers are at most
// 65535 bytes, as the callers' 16-bit lengths allow.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// What the caller says the buffer is. It decides which fixed records may be
// reported and how masked records take part:
//   Com (COM file): fixed records of kind exactly Exe are refused;
//   Exe (EXE file): fixed records of kind exactly Com are refused;
//   Any (device driver or file of unknown type): nothing refused;
//   Boot (boot sector, or a file named .BOO): nothing refused, and a masked
//     match counts only when the buffer is exactly 512 bytes long;
//   Memory: for MatchMemorySignatures; nothing refused.
// (The numbers are the ones the signature records' kinds are compared with.)
enum class ScanKind : uint16_t {
  Com = 2,
  Boot = 3,
  Exe = 4,
  Any = 6,
  Memory = 9,
};

// What kind of record a match came from: one whose every byte must be there,
// or one with bytes that match anything (a looser claim, told apart in what
// the scanner says and does about a file).
enum class RecordMatch : uint8_t { Exact, Wildcard };

// Where a match lies in the buffer: the offset of the record's first byte,
// and which kind of record it was.
struct MatchPlace {
  RecordMatch how = RecordMatch::Exact;
  size_t offset = 0;
};

// Files and boot records: the fixed patterns over the whole buffer, then the
// masked patterns (built-in and external) anchored in its first 1024 bytes.
[[nodiscard]] int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                  std::string& name, ScanKind scanKind);
// The same, and with a match `place` says where it lies and which kind of
// record it was.
[[nodiscard]] int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                                  std::string& name, ScanKind scanKind, MatchPlace& place);

// The blocks of a file's full pass: the same, but with the masked patterns
// anchored anywhere in the buffer, up to a record that ends with its last
// byte.
[[nodiscard]] int MatchSignaturesAnywhere(const SignatureDatabase& db,
                                          std::span<const uint8_t> buffer, std::string& name,
                                          ScanKind scanKind);
[[nodiscard]] int MatchSignaturesAnywhere(const SignatureDatabase& db,
                                          std::span<const uint8_t> buffer, std::string& name,
                                          ScanKind scanKind, MatchPlace& place);

// Memory: the fixed patterns over the whole buffer, then the external
// signatures alone (in load order) over the whole buffer, then the masked
// records of the user's signature lists anchored anywhere in the buffer.
[[nodiscard]] int MatchMemorySignatures(const SignatureDatabase& db,
                                        std::span<const uint8_t> buffer, std::string& name,
                                        ScanKind scanKind);
// The same, and with a match `offset` says where in the buffer it begins.
[[nodiscard]] int MatchMemorySignatures(const SignatureDatabase& db,
                                        std::span<const uint8_t> buffer, std::string& name,
                                        ScanKind scanKind, size_t& offset);

// The instructions the matcher's filters use. The answers are the same on
// every path; the best one the processor has is chosen at the first call.
enum class MatcherPath : uint8_t {
  Scalar,  // portable C++
  Sse2,    // 16 windows per step
  Avx2,    // 32 windows per step, the filter entries fetched by gathers
};

// The fastest path this processor runs.
MatcherPath BestMatcherPath();
// The path in use. SetMatcherPath makes the matcher use `path` (lowered to
// BestMatcherPath() when the processor lacks it) and returns the path it
// used before; tests compare every path with the reference matcher this way.
MatcherPath CurrentMatcherPath();
MatcherPath SetMatcherPath(MatcherPath path);

}  // namespace qmx::scan
