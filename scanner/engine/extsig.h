// The user's external signature file (text, up to 32 entries): its parser,
// and the finding and loading of the file at start-up.
//
// An entry is three lines: a name, a kind ("COM", "EXE", "BOTH", "BOOT", ...)
// and the signature in hexadecimal with "??" wildcards. Empty lines and lines
// starting with ';' or a space are skipped. The parser is pure; the last
// three functions do the file's I/O around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// At most this many external records are kept; further valid entries are
// dropped without an error.
constexpr int kExternalSignatureLimit = 32;
// A signature file longer than this is not read (32 entries of three lines
// come nowhere near it; reading without a bound would let any file exhaust memory).
constexpr size_t kSignatureFileLimit = 1 << 20;

// Kind line: upper-cased and searched for BOOT (1), BOTH (6), COM (2, or 6
// together with EXE), EXE (4), in that order. No keyword: nullopt.
std::optional<uint16_t> ParseSignatureKind(std::string_view line);

// Signature line: on success sets record.pattern (scrambled with
// kSignatureKey, zero from the length on), record.length (5..16) and
// record.wildcardMask, and returns true. On a malformed line returns false
// and leaves the record unchanged. Name and kind are never touched.
[[nodiscard]] bool ParseSignatureLine(std::string_view line, MaskedSignatureRecord& record);

// Splits the file's bytes into the lines the loader sees. The file is read
// in DOS text mode (CR LF becomes LF, a Ctrl-Z ends the text) and line by
// line with reads of at most 253 characters, the line feed included: a read
// of an overlong line that ends without a line feed gives an empty line, and
// the rest of it is read as the next line. The end of the file ends the last
// line as a line feed would. Line feeds are not part of the returned lines.
std::vector<std::string> SplitSignatureFileLines(std::string_view fileBytes);

struct ExternalSignatureLoad {
  std::vector<MaskedSignatureRecord> records;  // to append, in load order
  int errors = 0;                              // malformed kind or signature lines
};

// Runs the name / kind / signature cycle over the lines. A record is kept
// only after a signature line that parsed and when its entry's kind line
// was understood; at most kExternalSignatureLimit records are kept.
[[nodiscard]] ExternalSignatureLoad ParseExternalSignatureLines(
    const std::vector<std::string>& lines);

// SplitSignatureFileLines followed by ParseExternalSignatureLines.
[[nodiscard]] ExternalSignatureLoad ParseExternalSignatureText(std::string_view fileBytes);

// Which file to load: "XTERNAL.SIG" looked for in the default places, unless
// a path was given (-V, EXTSIGS).
struct ExternalSignatureLocation {
  std::string path = "XTERNAL.SIG";
  bool explicitPath = false;
};

void SetExternalSignatureFile(ExternalSignatureLocation& location, std::string_view path);
// True when a file is to be loaded (location.path names it). A given path
// counts only when it exists (an empty one, -V alone, names nothing);
// otherwise XTERNAL.SIG in the current directory, then \QMX30\XTERNAL.SIG
// on the current drive.
[[nodiscard]] bool LocateExternalSignatureFile(pc::DosFs& dos, ExternalSignatureLocation& location);
// What loading the file did.
struct ExternalSignatureFileLoad {
  enum class Outcome {
    Loaded,    // every entry read (`stored` of them kept)
    TooLarge,  // larger than kSignatureFileLimit: not read
    Faulty,    // unreadable, or an entry in error; the records read before and after it are kept
  };
  Outcome outcome = Outcome::Loaded;
  int stored = 0;  // records appended to the database
};

// Reads the file and appends its records to the masked-pattern table (before
// the database is indexed).
[[nodiscard]] ExternalSignatureFileLoad LoadExternalSignatureFile(
    pc::DosFs& dos, const ExternalSignatureLocation& location, SignatureDatabase& database);

}  // namespace qmx::scan
