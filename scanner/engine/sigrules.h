// Signature sources, and the rules that turn them into table records.
//
// Two programs use this module: the build-time generator (tools/siggen),
// which makes the built-in tables from the sources in data/ and from lists
// the build is given, and the scanner itself, which adds the lists a user
// names with --signatures on top of its built-in tables at start-up. Both
// follow the same rules, so a list gives the same records either way.
//
// A source file may hold three kinds of lines:
//
//   Records, taken as written (the format of data/builtin.sig):
//     fixed  <kind> "<name>" <16 pattern bytes in hex>
//     masked <kind> "<name>" <10 to 16 pattern bytes in hex, ?? = any byte>
//   <kind> is boot, com or exe, or several joined with "+" (com+exe). The name
//   has 1 to 14 printable characters; \" and \\ stand for " and \. Bytes are
//   pairs of hex digits, spaces between pairs optional. "#" starts a comment
//   (outside the name); blank lines are ignored.
//
//   Scan strings, Name=hex, as the public DOS scan-string lists publish them:
//   a name, "=", and an even number of hex digits, without wildcards or kinds.
//
//   ClamAV extended signatures (.ndb), Name:Target:Offset:HexSignature with
//   optional level fields after it, in the subset that fits this scanner:
//   target 0 (any file) or 1 (executable), offset "*" or EP+n (n below 4081,
//   so the bytes lie in the window read at the entry point), and a signature
//   of hex byte pairs and "??" for any byte. Other targets, offsets and
//   pattern syntax ({n-m}, *, (a|b), nibble wildcards, ...) are refused with
//   the reason. Such a line is a scan string with wildcards.
//
// From scan strings the rules below choose records. Everything here is
// deterministic: the same sources give the same tables.
//
// Rules for scan strings
// ----------------------
// Which strings are used. Only strings of DOS-era program and boot viruses,
// since that is what the scanner looks for: a string is left out when its name
// starts with the family tag of another platform or of something that is not
// a virus (W32/, W95., WM/, VBS/, JS., HTML/, BAT/, Linux/, Worm., Trojan/,
// TR/, Backdoor/, Joke/, the generated VGEN/ families and the like, see
// IsOtherPlatformName), when its name starts with "_" (lists carry machine
// numbered entries such as _0017_0001_000 whose names say nothing to a user),
// when it is shorter than 10 bytes (too short to tell a virus from chance),
// or when three quarters or more of its bytes are printable text (scripts,
// macros and virus messages: the matcher looks at program code).
//
// Names. " (Clam)" markers, "#n" string numbers and a leading "DOS/" or
// "DOS." are dropped, runs of spaces become one, characters outside printable
// ASCII become "?", and the result is cut to 14 characters. All strings with
// one cleaned name count as one virus.
//
// Kinds. A virus is a boot virus (kind boot) when its name mentions "boot"
// (Horse (Boot), Bupt-Boot, BootExe), starts with the BOO/ family tag, or
// starts with the name of a well-known boot-sector virus (kBootVirusNames:
// Stoned, Michelangelo, Brain, Ping-Pong, Form, ...). Every other virus gets
// com+exe: the lists do not say which files a string was taken from. A .ndb
// line of target 1 is of kind exe.
//
// Weak patterns. The bytes a pattern is confirmed on (all 16 of a fixed
// record, the first L - 2 of a masked one) are weak when one byte value
// repeats four or more times in a row (padding, NOP slides, zeroed data), when
// fewer than half of them are distinct values (tables and fill), or when three
// quarters or more are printable text (messages such as "Press any key to" and
// alphabets are common to clean programs). Wildcard bytes do not count, and
// fewer than 8 bytes that are not wildcards are weak. Weak patterns are never
// chosen.
//
// Disk data. A string that starts like a boot sector, with a short jump over
// the disk's parameter block (EB xx 90), holds the OEM name and the BIOS
// parameter block of the disk the virus was taken from up to the jump target;
// these bytes are the same on every clean diskette of that format, so no
// pattern is taken from them.
//
// 16-byte windows. A string of exactly 16 bytes is its own window. From a
// longer string the window with the most distinct byte values is taken
// (earliest on a tie), among the windows that are not weak, not already in
// the table, and whose PatternHash no chosen fixed record has yet; the last
// condition matters because the matcher compares a window only with the one
// record its hash search lands on, so two records with one hash would hide
// one of them. A fixed window holds no wildcard; a masked one does not start
// with one.
//
// The fixed table (exactly its size, 988 unless told otherwise, when there
// are enough usable strings): first the fixed records of the sources as
// written, then scan strings in four rounds, each round ordered by strength
// (distinct byte values of the chosen window, more first), then by position
// in the sources:
//   1. the first 16-byte string of each virus that has no fixed record yet;
//   2. the first longer string of each virus that still has none, with its
//      best window;
//   3. the other 16-byte strings;
//   4. the other longer strings.
// A string is skipped when its window is weak, is already in the table, has
// a hash that is taken, or when the string contains a pattern already in the
// table (a longer form of something already found adds nothing).
//
// The masked table (exactly its size, 132 unless told otherwise, when there
// are enough): first the masked records of the sources as written, then
//   1. strings of 10 to 15 bytes (the only table that can hold them), longer
//      ones first (a masked record is confirmed on L - 2 bytes), then by
//      strength and source position;
//   2. then, for viruses with no record in either table, the best 16-byte
//      window of their first string of 16 bytes or more that holds no fixed
//      pattern, by strength;
//   3. then, in the same way, the other strings of 16 bytes or more that
//      gave no record (in practice those whose every window's hash was
//      taken), so that a string is not lost to a hash it happens to share.
// A candidate is skipped when its confirmed bytes are weak or take in disk
// data, or contain or are contained in the confirmed bytes of a record already
// chosen (either one would report for the other).
//
// Records already in the tables (the scanner's built-in and external records
// when a list is added at run time) are given as Prior: their patterns and
// hashes are taken, their names have records. They are read in their stored,
// scrambled form and kept so inside the choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/engine/sigdb.h"

namespace qmx::scan::sigrules {

enum class Table { Fixed, Masked };

// One record in text form: read from a source, or chosen from scan strings.
struct SourceRecord {
  Table table = Table::Fixed;
  uint16_t kind = 0;
  std::string name;
  std::vector<uint8_t> bytes;  // plain; a wildcard position holds 0
  uint16_t mask = 0;           // bit k: byte k is a wildcard
  std::string note;            // where it came from ("file:line+offset original name")
  std::string file;            // the source line it came from
  int line = 0;
  uint32_t source = 0;  // which of the SourceSet's texts it came from, counted from 0
};

// One Name=hex entry, or one .ndb signature.
struct ScanString {
  std::string name;
  std::vector<uint8_t> bytes;  // plain; a wildcard position holds 0
  std::vector<uint8_t> wild;   // empty, or one flag per byte: 1 = any byte
  uint16_t kind = 0;           // 0: from the name (KindForName)
  std::string file;
  int line = 0;
  uint32_t source = 0;  // which of the SourceSet's texts it came from

  bool IsWild(size_t i) const { return !wild.empty() && wild[i] != 0; }
};

// Why a well-formed entry gave no record.
enum class Refusal {
  NotDos,       // the name is another platform's or a numbered entry's
  NoName,       // nothing is left of the name once cleaned
  TooShort,     // fewer than 10 bytes
  Text,         // mostly printable text
  Weak,         // no window that is not weak (or only disk data)
  Duplicate,    // its pattern, or one within it, is already in the tables
  HashTaken,    // a written fixed record whose hash another record has
  TableFull,    // the table has no room left
  Unsupported,  // a .ndb target, offset or pattern syntax this scanner cannot use
};
constexpr int kRefusalKinds = 9;
// Short text for counts and reports: "not DOS", "too short", ...
const char* RefusalText(Refusal reason);

struct Refused {
  std::string file;
  int line = 0;
  std::string name;  // as written in the source
  Refusal reason = Refusal::Weak;
  std::string detail;   // more about the reason, may be empty
  uint32_t source = 0;  // which of the SourceSet's texts it came from
};

struct SourceSet {
  std::vector<SourceRecord> records;
  std::vector<ScanString> strings;
  std::vector<std::string> errors;  // malformed lines: "file:line: message"
  std::vector<Refused> refused;     // well-formed lines that cannot be used
  uint32_t sources = 0;             // texts read into it (ParseSource calls)
};

struct Limits {
  size_t fixed = 988;
  size_t masked = 132;
};
constexpr Limits kNoLimits{SIZE_MAX, SIZE_MAX};

// Records already in the tables, as stored (patterns scrambled).
struct Prior {
  std::span<const SignatureRecord> fixed;
  std::span<const MaskedSignatureRecord> masked;
};

struct Selection {
  std::vector<SourceRecord> fixed;
  std::vector<SourceRecord> masked;
  // Written records that cannot be taken (no room, or a taken hash): the
  // build tool stops on these.
  std::vector<std::string> errors;
  // Every source entry that gave no record, with the reason.
  std::vector<Refused> refused;
};

// ---------------------------------------------------------------------------
// Reading (sigrules_parse.cpp)

// Reads one source file's text; fileLabel names it in notes and errors.
// Its entries carry the text's number (out.sources before the call), so a
// caller that reads several can tell them apart without a label each.
void ParseSource(std::string_view text, const std::string& fileLabel, SourceSet& out);

// Hex pairs with optional spaces between pairs; "??" is a wildcard when
// allowed (mask bit k for byte k < 16). False with a message otherwise.
[[nodiscard]] bool ParseHexBytes(std::string_view text, bool wildcards, std::vector<uint8_t>& bytes,
                                 uint16_t& mask, std::string& error);
// "boot", "com", "exe", joined with "+".
[[nodiscard]] bool ParseKind(std::string_view text, uint16_t& kind);

// ---------------------------------------------------------------------------
// The rules for scan strings (sigrules.cpp)

bool IsOtherPlatformName(std::string_view name);
bool IsMostlyText(std::span<const uint8_t> bytes);
std::string CleanName(std::string_view raw);
uint16_t KindForName(std::string_view raw);
// The same, given CleanName(raw) already made.
uint16_t KindForName(std::string_view raw, std::string_view clean);
// wild, when not empty, flags the wildcard bytes (one flag per byte).
bool IsWeak(std::span<const uint8_t> confirmed, std::span<const uint8_t> wild = {});
// End of the disk data at the start of a boot-sector string (the jump
// target of EB xx 90 when it leaves room for a parameter block), else 0.
size_t BootDataEnd(std::span<const uint8_t> bytes);
// Would bytes [at, at + length) of the string take in disk data?
bool TakesDiskData(std::span<const uint8_t> bytes, size_t at, size_t length);
// Distinct byte values (wildcards left out).
size_t Strength(std::span<const uint8_t> bytes, std::span<const uint8_t> wild = {});
uint16_t HashOf(std::span<const uint8_t> window);

// The best 16-byte window of bytes that accept() allows: most distinct
// values, earliest on a tie; weak windows and disk data never.
template <typename Accept>
std::optional<size_t> ChooseWindow(std::span<const uint8_t> bytes, Accept accept) {
  std::optional<size_t> best;
  size_t bestStrength = 0;
  for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
    const auto window = bytes.subspan(at, 16);
    if (IsWeak(window) || TakesDiskData(bytes, at, 16) || !accept(window)) continue;
    const size_t strength = Strength(window);
    if (!best || strength > bestStrength) {
      best = at;
      bestStrength = strength;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Choosing the records (sigrules_choose.cpp)

Selection SelectRecords(const SourceSet& src, Limits limits = {}, const Prior& prior = {});

}  // namespace qmx::scan::sigrules
