#include "scanner/app/scriptout.h"

#include "common/format.h"
#include "pc/console.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

const char* VerdictWord(ScanRecord::Verdict verdict) {
  switch (verdict) {
    case ScanRecord::Verdict::Infected:
      return "infected";
    case ScanRecord::Verdict::Suspicious:
      return "suspicious";
    case ScanRecord::Verdict::Error:
      return "error";
    case ScanRecord::Verdict::Unchecked:
      return "unchecked";
    case ScanRecord::Verdict::Clean:
      break;
  }
  return "clean";
}

// A JSON string of the text as it is shown (control bytes as <XX>), with
// bytes that are no part of a UTF-8 character written as <XX> too.
std::string JsonString(std::string_view raw) {
  const std::string text = ShownText(raw);
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      if (const size_t n = pc::Utf8Length(text, i); n > 0) {
        out.append(text, i, n);
        i += n;
      } else {
        out += common::Format("<%02X>", b);
        ++i;
      }
      continue;
    }
    if (b == '"' || b == '\\') out += '\\';
    out += static_cast<char>(b);
    ++i;
  }
  return out + "\"";
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = pc::Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A path in JSON: its readable form, and when that is not the path's bytes
// (bytes that are no UTF-8, control bytes) the bytes too, under `key`_bytes.
std::string JsonPath(const char* key, std::string_view raw) {
  std::string out = std::string("\"") + key + "\":" + JsonString(raw);
  if (ShownText(raw) != raw || !IsUtf8(raw))
    out += std::string(",\"") + key + "_bytes\":\"" + common::Base64(raw) + "\"";
  return out;
}

// Where a finding lies, as the lines format says it: " @0x1F0".
std::string LinesOffset(const ScanRecord& record) {
  if (!record.offset) return "";
  return common::Format(" @0x%llX", static_cast<unsigned long long>(*record.offset));
}

class NoKeyboard : public pc::Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  uint16_t ReadKey() override { return 0; }
  bool Interactive() const override { return false; }
};

// Virus names are kept padded to their field; a script wants the name alone.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  return text;
}

}  // namespace

pc::HostFrontEnd QuietFrontEnd() {
  pc::HostFrontEnd front;
  auto console = std::make_unique<pc::HostConsole>(pc::NullOutput(), false, false, 25, 80);
  front.keyboard = std::make_unique<NoKeyboard>();
  front.speaker = pc::MakeHostSpeaker(*console);
  front.clock = pc::MakeHostClock(false);
  front.console = std::move(console);
  return front;
}

bool TakeOutputOptions(std::vector<std::string>& args, OutputOptions& options, std::string& error) {
  bool formatGiven = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 0) {
      rest.push_back(arg);
      continue;
    }
    if (arg == "--infected") {
      options.infectedOnly = true;
    } else if (arg == "--host-paths") {
      options.hostPaths = true;
    } else if (arg == "--dos-paths") {
      options.dosPaths = true;
    } else if (arg == "--progress" || arg == "--no-progress") {
      options.progress = arg == "--progress" ? ProgressChoice::On : ProgressChoice::Off;
    } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
      std::string value;
      if (arg == "--format") {
        if (i + 1 < args.size()) value = args[++i];
      } else {
        value = arg.substr(9);
      }
      if (value == "lines") {
        options.format = OutputFormat::Lines;
      } else if (value == "json") {
        options.format = OutputFormat::Json;
      } else {
        error = "--format wants lines or json, not \"" + ShownText(value) + "\"";
        return false;
      }
      formatGiven = true;
    } else {
      rest.push_back(arg);
    }
  }
  if (options.infectedOnly && !formatGiven) options.format = OutputFormat::Lines;
  args = std::move(rest);
  return true;
}

std::string LinesRecord(const ScanRecord& record, bool hostPaths) {
  std::string who =
      ShownText(hostPaths && !record.hostPath.empty() ? record.hostPath : record.path);
  // A boot record named by its image says which sector it is.
  if (hostPaths && !record.hostPath.empty() && record.detector == "boot record") {
    // "A: boot sector", or an image met in a walk: "C:\COLL\GAME.IMG: boot sector".
    const size_t colon = record.path.rfind(": ");
    // Those words come from the path, so they are escaped as the path is.
    if (colon != std::string::npos)
      who += " (" + ShownText(std::string_view(record.path).substr(colon + 2)) + ")";
  }
  std::string out = who + ": ";
  switch (record.verdict) {
    case ScanRecord::Verdict::Clean:
      out += "OK";
      break;
    case ScanRecord::Verdict::Infected:
      out += ShownText(Trimmed(record.name)) + LinesOffset(record);
      // Only an exact record is a certain finding; a looser one says so,
      // still ending in FOUND for the scripts that look for it.
      if (record.detector == "masked" || record.detector == "detector")
        out += " (" + record.detector + ")";
      out += " FOUND";
      break;
    case ScanRecord::Verdict::Suspicious:
      out += ShownText(Trimmed(record.name)) + LinesOffset(record) + " SUSPICIOUS";
      break;
    case ScanRecord::Verdict::Error:
      out += "ERROR " + ShownText(record.name);
      break;
    case ScanRecord::Verdict::Unchecked:
      out += ShownText(record.name) + ": not checked";
      break;
  }
  out += "\n";
  for (const std::string& action : record.actions)
    out += who + ": " + ShownText(action) + "\n";
  return out;
}

std::string JsonRecord(const ScanRecord& record) {
  std::string out = "{" + JsonPath("path", record.path);
  out += "," + (record.hostPath.empty() ? std::string("\"host_path\":null")
                                        : JsonPath("host_path", record.hostPath));
  if (!record.containers.empty()) {
    out += ",\"container\":[";
    for (size_t i = 0; i < record.containers.size(); ++i)
      out += (i ? "," : "") + JsonString(record.containers[i]);
    out += "]";
  }
  out += std::string(",\"verdict\":\"") + VerdictWord(record.verdict) + "\"";
  const bool named = record.verdict != ScanRecord::Verdict::Clean;
  out += ",\"name\":" + (named ? JsonString(Trimmed(record.name)) : std::string("null"));
  // Only a finding has a detector; an error or what was not checked names
  // what went wrong instead.
  const bool found = named && record.verdict != ScanRecord::Verdict::Error &&
                     record.verdict != ScanRecord::Verdict::Unchecked;
  out += ",\"detector\":" +
         (record.detector.empty() || !found ? std::string("null") : JsonString(record.detector));
  if (found && record.detector == "detector")
    out += ",\"detector_name\":" + JsonString(Trimmed(record.detectorName));
  if (found) {
    // Memory is found at an address; everything else in its file or sector.
    out += record.detector == "memory" ? ",\"address\":" : ",\"offset\":";
    out += record.offset ? std::to_string(*record.offset) : std::string("null");
  }
  out += ",\"actions\":[";
  for (size_t i = 0; i < record.actions.size(); ++i)
    out += (i ? "," : "") + JsonString(record.actions[i]);
  return out + "]}\n";
}

void WriteRecord(const OutputOptions& options, const ScanRecord& record, std::FILE* out) {
  if (!options.Scripted()) return;
  if (options.infectedOnly && record.verdict == ScanRecord::Verdict::Clean &&
      record.actions.empty())
    return;
  const std::string text = options.format == OutputFormat::Json
                               ? JsonRecord(record)
                               : LinesRecord(record, options.hostPaths);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace qmx::scan
