#include "scanner/engine/siglist.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "common/format.h"
#include "pc/hostpath.h"

namespace qmx::scan {

namespace {

// What the lists may hold, so that the worst list accepted still loads in a
// few seconds and a few hundred MB: choosing records compares a wildcard
// string with every masked record chosen before it, so the time grows with
// the square of the entries. The public DOS lists are about 1 MB and 9,000
// entries.
constexpr size_t kMaxListBytes = 16u << 20;
constexpr size_t kMaxListEntries = 25000;  // all lists together
// Malformed lines shown per list without the report.
constexpr int kMalformedShown = 10;

// Names and lines come from the user's files: control characters and bytes
// outside ASCII would disturb the screen and the log, so they are shown as "?".
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) c = '?';
  }
  return out;
}

// Lines that can give a record: neither blank nor a comment.
size_t EntryLines(std::string_view text) {
  size_t entries = 0;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') ++entries;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return entries;
}

}  // namespace

int SignatureListCounts::Refused() const {
  int total = malformed;
  for (int n : refused)
    total += n;
  return total;
}

SignatureListChoice ChooseSignatureListRecords(const std::vector<SignatureListText>& lists,
                                               const SignatureDatabase& db) {
  SignatureListChoice choice;
  sigrules::SourceSet sources;
  // Inside the choice each list is known by its number, which every entry
  // carries (SourceRecord::source and the like); the lists are read without
  // a label, which would be copied into every entry, and their messages
  // name them as the user wrote them, a file named twice with " (2)".
  std::set<std::string> shownNames;
  for (size_t i = 0; i < lists.size(); ++i) {
    std::string shown = lists[i].label;
    for (int n = 2; shownNames.count(shown) != 0; ++n)
      shown = lists[i].label + " (" + std::to_string(n) + ")";
    shownNames.insert(shown);
    SignatureListCounts counts;
    counts.label = lists[i].label;
    const size_t errorsBefore = sources.errors.size();
    sigrules::ParseSource(lists[i].text, std::string(), sources);
    for (size_t e = errorsBefore; e < sources.errors.size(); ++e)
      sources.errors[e].insert(0, shown);
    counts.malformed = static_cast<int>(sources.errors.size() - errorsBefore);
    choice.files.push_back(std::move(counts));
  }
  choice.malformed = sources.errors;

  const sigrules::Prior prior{db.FixedTable(), db.MaskedTable()};
  sigrules::Selection selection = sigrules::SelectRecords(sources, sigrules::kNoLimits, prior);

  choice.fixed.reserve(selection.fixed.size());
  for (const sigrules::SourceRecord& r : selection.fixed) {
    choice.fixed.push_back(
        MakeSignatureRecord(r.name, r.kind, std::span<const uint8_t, 16>(r.bytes.data(), 16)));
    ++choice.files[r.source].fixed;
  }
  choice.masked.reserve(selection.masked.size());
  for (const sigrules::SourceRecord& r : selection.masked) {
    choice.masked.push_back(MakeMaskedSignatureRecord(r.name, r.kind, r.bytes, r.mask));
    ++choice.files[r.source].masked;
  }
  std::vector<sigrules::Refused> refused = std::move(sources.refused);
  refused.reserve(refused.size() + selection.refused.size());
  refused.insert(refused.end(), std::make_move_iterator(selection.refused.begin()),
                 std::make_move_iterator(selection.refused.end()));
  // The list's number beside each entry, read once for the counts and the sort.
  std::vector<std::pair<size_t, size_t>> order;  // (list, position in `refused`)
  order.reserve(refused.size());
  for (size_t k = 0; k < refused.size(); ++k) {
    const size_t list = refused[k].source;
    ++choice.files[list].refused[static_cast<size_t>(refused[k].reason)];
    order.emplace_back(list, k);
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : refused[a.second].line < refused[b.second].line;
  });
  // Reports name each file as the user wrote it.
  choice.refused.reserve(refused.size());
  for (const auto& [list, k] : order) {
    choice.refused.push_back(std::move(refused[k]));
    choice.refused.back().file = lists[list].label;
  }
  return choice;
}

std::string SignatureListSummary(const SignatureListCounts& c) {
  std::string line =
      common::Format(" Signature list %s: %d records loaded (%d fixed, %d masked), %d refused",
                     Printable(c.label).c_str(), c.Loaded(), c.fixed, c.masked, c.Refused());
  std::string reasons;
  for (int k = 0; k < sigrules::kRefusalKinds; ++k) {
    if (c.refused[static_cast<size_t>(k)] == 0) continue;
    reasons +=
        common::Format("%s%d %s", reasons.empty() ? "" : ", ", c.refused[static_cast<size_t>(k)],
                       sigrules::RefusalText(static_cast<sigrules::Refusal>(k)));
  }
  if (c.malformed > 0) {
    reasons += common::Format("%s%d malformed", reasons.empty() ? "" : ", ", c.malformed);
  }
  if (!reasons.empty()) line += " (" + reasons + ")";
  return line;
}

SignatureListFiles ReadSignatureLists(const SignatureListSettings& settings) {
  SignatureListFiles files;
  size_t entries = 0;
  for (const std::string& path : settings.paths) {
    std::string text;
    std::string error;
    if (!pc::ReadHostFileText(path, text, error, kMaxListBytes + 1)) {
      files.problems.push_back("Cannot read the signature list " + Printable(error));
    } else if (text.size() > kMaxListBytes) {
      files.problems.push_back(
          common::Format("Cannot read the signature list %s: larger than %zu MB",
                         Printable(path).c_str(), kMaxListBytes >> 20));
    } else {
      entries += EntryLines(text);
      if (entries > kMaxListEntries) {
        files.problems.push_back(common::Format(
            "Cannot read the signature list %s: the lists hold more than %zu entries",
            Printable(path).c_str(), kMaxListEntries));
      } else {
        files.lists.push_back({path, std::move(text)});
      }
    }
  }
  return files;
}

std::vector<std::string> AddSignatureLists(const std::vector<SignatureListText>& lists, bool report,
                                           SignatureDatabase& db) {
  std::vector<std::string> lines;
  if (lists.empty()) return lines;
  const SignatureListChoice choice = ChooseSignatureListRecords(lists, db);
  // AppendList refuses only a database that is indexed already, which this
  // one must not be (see siglist.h).
  (void)db.AppendList(choice.fixed, choice.masked);

  size_t nextMalformed = 0;
  for (const SignatureListCounts& counts : choice.files) {
    lines.push_back(SignatureListSummary(counts));
    const int shown = report ? counts.malformed : std::min(counts.malformed, kMalformedShown);
    for (int i = 0; i < shown; ++i)
      lines.push_back("   " + Printable(choice.malformed[nextMalformed + static_cast<size_t>(i)]));
    if (shown < counts.malformed) {
      lines.push_back(
          common::Format("   %d more malformed lines (--signatures-report shows them all)",
                         counts.malformed - shown));
    }
    nextMalformed += static_cast<size_t>(counts.malformed);
  }
  if (!report) return lines;
  for (const sigrules::Refused& r : choice.refused) {
    std::string line = common::Format("   %s:%d %s: %s", Printable(r.file).c_str(), r.line,
                                      Printable(r.name).c_str(), sigrules::RefusalText(r.reason));
    if (!r.detail.empty()) line += " (" + Printable(r.detail) + ")";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qmx::scan
