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

#include "pc/machine.h"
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
  std::vector<SignatureRecord> fixed;          // stored (scrambled) form
  std::vector<MaskedSignatureRecord> masked;
  std::vector<SignatureListCounts> files;      // one per list, in order
  std::vector<std::string> malformed;          // "file:line: message", by file and line
  std::vector<sigrules::Refused> refused;      // by file and line
};

// Reads the lists and chooses their records against what the database
// already holds (it must not be indexed yet). Pure: nothing is appended.
SignatureListChoice ChooseSignatureListRecords(const std::vector<SignatureListText>& lists,
                                               const SignatureDatabase& db);

// The start-up line of one list: " Signatures from FILE: N added (F fixed,
// M masked), R refused (counts by reason)".
std::string SignatureListSummary(const SignatureListCounts& counts);

// Reads every list named in the settings, appends the chosen records to the
// database and prints a line per list, the malformed lines (the first ten of
// each list, or all with the report) and, with the report, every refused
// entry with its reason. A list that cannot be read is reported with a key
// wait and the run goes on without it.
void LoadSignatureLists(pc::Machine& machine, const SignatureListSettings& settings,
                        SignatureDatabase& db);

}  // namespace qmx::scan
