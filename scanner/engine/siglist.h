// Signature lists the user adds at start-up (--signatures FILE, repeatable):
// Name=hex scan-string lists, files in the format of data/builtin.sig, and
// the hex subset of ClamAV .ndb files (see sigrules.h for the formats).
//
// The records are chosen by the same rules the build uses for its tables,
// on top of the records already in them, and join the two tables with no
// count limit before the database is indexed. Lines that cannot be read are
// reported with file name and line number and left out; entries that give no
// record are counted by reason.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "scanner/engine/sigdb.h"
#include "scanner/engine/sigrules.h"

namespace qmx::scan {

struct SignatureListSettings {
  std::vector<std::string> paths;  // host paths, in the order given
  bool report = false;             // --signatures-report: list every refused entry
};

// One list's text, and the name it is shown under.
struct SignatureListText {
  std::string label;
  std::string text;
};

// What the lists gave, file by file.
struct SignatureListCounts {
  std::string label;
  int fixed = 0;
  int masked = 0;
  int malformed = 0;
  std::array<int, sigrules::kRefusalKinds> refused{};

  int Loaded() const { return fixed + masked; }
  int Refused() const;  // refused entries and malformed lines
};

struct SignatureListChoice {
  std::vector<SignatureRecord> fixed;  // stored (scrambled) form
  std::vector<MaskedSignatureRecord> masked;
  std::vector<SignatureListCounts> files;  // one per list, in order
  std::vector<std::string> malformed;      // "file:line: message", by file and line
  std::vector<sigrules::Refused> refused;  // by file and line
};

// Reads the lists and chooses their records against what the database
// already holds (it must not be indexed yet). Pure: nothing is appended.
SignatureListChoice ChooseSignatureListRecords(const std::vector<SignatureListText>& lists,
                                               const SignatureDatabase& db);

// The start-up line of one list: " Signatures from FILE: N added (F fixed,
// M masked), R refused (counts by reason)".
std::string SignatureListSummary(const SignatureListCounts& counts);

// The lists named in the settings as read from the host; a list that
// cannot be read is left out, with a line saying why in `problems`.
struct SignatureListFiles {
  std::vector<SignatureListText> lists;
  std::vector<std::string> problems;
};
SignatureListFiles ReadSignatureLists(const SignatureListSettings& settings);

// Appends the records chosen from the lists to the database and gives the
// lines that say so: one per list, its malformed lines (the first ten, or
// all with the report) and, with the report, every refused entry with its
// reason. Names and lines from the files are shown with anything outside
// printable ASCII as "?". The database must not be indexed yet.
std::vector<std::string> AddSignatureLists(const std::vector<SignatureListText>& lists, bool report,
                                           SignatureDatabase& db);

}  // namespace qmx::scan
