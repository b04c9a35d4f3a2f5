// Parsing of the user's external signature file (text, up to 32 entries).
//
// An entry is three lines: a name, a kind ("COM", "EXE", "BOTH", "BOOT", ...)
// and the signature in hexadecimal with "??" wildcards. Empty lines and lines
// starting with ';' or a space are skipped. Everything here is pure: finding,
// opening and reading the file, the messages and appending the records to the
// masked-pattern table belong to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// At most this many external records are kept; further valid entries are
// dropped without an error.
constexpr int kExternalSignatureLimit = 32;

// Kind line: upper-cased and searched for BOOT (1), BOTH (6), COM (2, or 6
// together with EXE), EXE (4), in that order. No keyword: nullopt.
std::optional<uint16_t> ParseSignatureKind(std::string_view line);

// Signature line: on success sets record.pattern (scrambled with
// kSignatureKey, zero from the length on), record.length (5..16) and
// record.wildcardMask, and returns true. On a malformed line returns false
// and leaves the record unchanged. Name and kind are never touched.
bool ParseSignatureLine(std::string_view line, MaskedSignatureRecord& record);

// Splits the file's bytes into the lines the loader sees. The file is read
// in DOS text mode (CR LF becomes LF, a Ctrl-Z ends the text) and line by
// line with reads of at most 253 characters, the line feed included: a read
// that ends without a line feed (an overlong line, or a last line without a
// line feed) gives an empty line, and the rest of an overlong line is read
// as the next line. Line feeds are not part of the returned lines.
std::vector<std::string> SplitSignatureFileLines(std::string_view fileBytes);

struct ExternalSignatureLoad {
  std::vector<MaskedSignatureRecord> records;  // to append, in load order
  int errors = 0;                              // malformed kind or signature lines
};

// Runs the name / kind / signature cycle over the lines. A record is kept
// only after a signature line that parsed and when its entry's kind line
// was understood; at most kExternalSignatureLimit records are kept.
ExternalSignatureLoad ParseExternalSignatureLines(const std::vector<std::string>& lines);

// SplitSignatureFileLines followed by ParseExternalSignatureLines.
ExternalSignatureLoad ParseExternalSignatureText(std::string_view fileBytes);

}  // namespace qmx::scan
