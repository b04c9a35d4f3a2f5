// The script output's records with any bytes as paths, names and actions.
// Every JSON record is one line that a strict JSON reader takes, its texts
// are UTF-8 without control characters, a path's text is its readable form
// (the bytes themselves when they are plain UTF-8 text), and when the text
// is not the path's bytes, "path_bytes" / "host_path_bytes" give back
// exactly those bytes. A lines record is one line per verdict and action,
// with no control byte inside a line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console.h"
#include "scanner/app/scriptout.h"
#include "scanner/app/shownames.h"

namespace {

using qmx::scan::ScanRecord;

// Stops the run, saying which property failed.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property failed at line %d of %s\n", line, __FILE__);
  std::abort();
}

// A strict reader of one JSON value (RFC 8259: no trailing commas, no bare
// control characters in strings, escapes as listed). The top-level object's
// string members are kept decoded; a string holding \u escapes is refused,
// since the writer never needs one.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // True when the whole text is one object; its string members go to `strings`.
  bool TopObject(std::map<std::string, std::string>& strings) {
    strings_ = &strings;
    return Value(0) && at_ == text_.size();
  }

 private:
  bool Eat(char c) {
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  bool Word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
      const size_t k = simple.find(e);
      if (k == std::string_view::npos) return false;
      out += meaning[k];
    }
    return false;
  }
  bool Number() {
    const size_t start = at_;
    Eat('-');
    if (Eat('0')) {
    } else if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
        ++at_;
    } else {
      return false;
    }
    return at_ > start;
  }
  bool Members(int depth) {
    if (Eat('}')) return true;
    do {
      std::string key, value;
      if (!String(key) || !Eat(':')) return false;
      if (depth == 1 && at_ < text_.size() && text_[at_] == '"') {
        if (!String(value)) return false;
        if (!strings_->emplace(key, value).second) return false;  // a key twice
      } else if (!Value(depth)) {
        return false;
      }
    } while (Eat(','));
    return Eat('}');
  }
  bool Elements(int depth) {
    if (Eat(']')) return true;
    do {
      if (!Value(depth)) return false;
    } while (Eat(','));
    return Eat(']');
  }
  bool Value(int depth) {
    if (depth > 4 || at_ >= text_.size()) return false;
    std::string ignored;
    switch (text_[at_]) {
      case '{':
        ++at_;
        return Members(depth + 1);
      case '[':
        ++at_;
        return Elements(depth + 1);
      case '"':
        return String(ignored);
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::map<std::string, std::string>* strings_ = nullptr;
};

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (const size_t n = qmx::pc::Utf8Length(s, i); n > 0) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

// No C0 or C1 control character, DEL included.
bool HasNoControls(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::optional<std::string> FromBase64(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding only at the end, at most two, and the bits it leaves are zero.
      if (i + 2 < text.size() || (text.size() - i == 2 && text[i + 1] != '=')) return std::nullopt;
      return (bits & ((1u << held) - 1)) == 0 ? std::optional(out) : std::nullopt;
    }
    const size_t v = kAlphabet.find(text[i]);
    if (v == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

// A path member: readable text, and its bytes under KEY_bytes exactly when
// the text is not those bytes.
void CheckPath(const std::map<std::string, std::string>& strings, const std::string& key,
               const std::string& raw) {
  const auto text = strings.find(key);
  Require(text != strings.end());
  Require(IsUtf8(text->second) && HasNoControls(text->second));
  const auto bytes = strings.find(key + "_bytes");
  if (bytes == strings.end()) {
    Require(text->second == raw);
  } else {
    Require(text->second != raw);
    Require(FromBase64(bytes->second) == raw);
  }
  if (IsUtf8(raw)) Require(text->second == qmx::scan::ShownText(raw));
}

void CheckJson(const ScanRecord& record) {
  const std::string line = qmx::scan::JsonRecord(record);
  Require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
  std::map<std::string, std::string> strings;
  Require(JsonReader(std::string_view(line).substr(0, line.size() - 1)).TopObject(strings));
  for (const auto& [key, value] : strings)
    Require(IsUtf8(value) && HasNoControls(value));
  CheckPath(strings, "path", record.path);
  if (!record.hostPath.empty()) CheckPath(strings, "host_path", record.hostPath);
  if (record.verdict != ScanRecord::Verdict::Clean) {
    std::string name = record.name;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
      name.pop_back();
    if (IsUtf8(name)) Require(strings.at("name") == qmx::scan::ShownText(name));
  }
}

void CheckLines(const ScanRecord& record, bool hostPaths) {
  const std::string text = qmx::scan::LinesRecord(record, hostPaths);
  Require(!text.empty() && text.back() == '\n');
  size_t lines = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    lines += b == '\n';
    Require(b == '\n' || (b >= 0x20 && b != 0x7F));
  }
  Require(lines == 1 + record.actions.size());
  const std::string& who = hostPaths && !record.hostPath.empty() ? record.hostPath : record.path;
  Require(text.compare(0, qmx::scan::ShownText(who).size(), qmx::scan::ShownText(who)) == 0);
}

// The input split at 0xFF bytes into the record's texts.
std::vector<std::string> Pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && pieces.size() < 8)
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  pieces.resize(8);
  return pieces;
}

}  // namespace

// Input: a byte choosing the verdict, the detector and whether there is an
// offset; then path, host path, name, detector name, a container and up to
// three actions, separated by FFh bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kDetectors[] = {"signature", "masked",      "detector", "heuristic",
                                           "memory",    "boot record", "",         "date"};
  const std::vector<std::string> p = Pieces(data + 1, size - 1);
  ScanRecord record;
  record.verdict = static_cast<ScanRecord::Verdict>(data[0] % 5);
  record.detector = kDetectors[(data[0] >> 3) & 7];
  if (data[0] & 0x40) record.offset = size * 977u;
  record.path = p[0];
  record.hostPath = p[1];
  record.name = p[2];
  record.detectorName = p[3];
  if (!p[4].empty()) record.containers.push_back(p[4]);
  for (size_t i = 5; i < 8; ++i)
    if (!p[i].empty()) record.actions.push_back(p[i]);
  CheckJson(record);
  CheckLines(record, false);
  CheckLines(record, true);
  return 0;
}
