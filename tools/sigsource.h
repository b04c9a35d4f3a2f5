// Writing the built-in tables: the generated C++ source and the plain listing
// of the chosen records. Reading sources and choosing records is shared with
// the scanner (scanner/engine/sigrules.h), which applies the same rules to the
// lists a user adds at run time.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/engine/sigdb.h"
#include "scanner/engine/sigrules.h"

namespace qmx::siggen {

using namespace scan::sigrules;

// ---------------------------------------------------------------------------
// Writing

namespace detail {

inline std::string KindText(uint16_t kind) {
  std::string out;
  const auto add = [&out](std::string_view w) {
    if (!out.empty()) out += "+";
    out += w;
  };
  if (kind & scan::sigkind::Boot) add("boot");
  if (kind & scan::sigkind::Com) add("com");
  if (kind & scan::sigkind::Exe) add("exe");
  return out;
}

inline std::string Hex2(unsigned v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

inline std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string CharLiteral(char c) {
  if (c == '\'' || c == '\\') return std::string("'\\") + c + "'";
  return std::string("'") + c + "'";
}

inline std::string NameInitializer(std::string_view name) {
  const std::array<char, 16> field = scan::MakeSignatureName(name);
  std::string out = "{{";
  for (size_t i = 0; i < 16; ++i) {
    if (i) out += ", ";
    out += field[i] ? CharLiteral(field[i]) : std::string("0");
  }
  return out + "}}";
}

inline std::string PatternInitializer(const std::vector<uint8_t>& plain, uint16_t mask) {
  std::string out = "{{";
  for (size_t i = 0; i < 16; ++i) {
    if (i) out += ", ";
    uint8_t stored = 0;  // unused bytes of a short masked pattern stay zero
    if (i < plain.size()) stored = scan::Scramble((mask >> i) & 1 ? 0 : plain[i]);
    out += "0x" + Hex2(stored);
  }
  return out + "}}";
}

inline std::string SourcesLine(const std::vector<std::string>& sources) {
  std::string out;
  for (const auto& s : sources)
    out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace detail

// The generated C++ source of the two tables; pattern bytes scrambled.
inline std::string EmitTableSource(const Selection& sel, const std::vector<std::string>& sources) {
  using namespace detail;
  std::string out;
  out += "// Built-in signature tables, written by qmx_siggen; do not edit.\n";
  out += "// Sources: " + SourcesLine(sources) + ".\n";
  out += "// Pattern bytes are stored XOR the signature key.\n";
  out += "#include \"scanner/engine/builtin_signatures.h\"\n\n";
  out += "namespace qmx::scan::generated {\n\nnamespace {\n\n";
  if (!sel.fixed.empty()) {
    out += "const SignatureRecord kFixed[" + std::to_string(sel.fixed.size()) + "] = {\n";
    for (const auto& r : sel.fixed) {
      out += "    {" + NameInitializer(r.name) + ", " + std::to_string(r.kind) + ", " +
             PatternInitializer(r.bytes, 0) + "},\n";
    }
    out += "};\n\n";
  }
  if (!sel.masked.empty()) {
    out += "const MaskedSignatureRecord kMasked[" + std::to_string(sel.masked.size()) + "] = {\n";
    for (const auto& r : sel.masked) {
      out += "    {" + NameInitializer(r.name) + ", " + std::to_string(r.kind) + ", " +
             std::to_string(r.bytes.size()) + ", " + std::to_string(r.mask) + ", " +
             PatternInitializer(r.bytes, r.mask) + "},\n";
    }
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += "std::span<const SignatureRecord> BuiltInFixedTable() { return ";
  out += sel.fixed.empty() ? "{}" : "kFixed";
  out += "; }\n";
  out += "std::span<const MaskedSignatureRecord> BuiltInMaskedTable() { return ";
  out += sel.masked.empty() ? "{}" : "kMasked";
  out += "; }\n\n}  // namespace qmx::scan::generated\n";
  return out;
}

// The chosen records in the record format, each with where it came from.
// The build keeps it beside the generated source for tests; it holds plain
// patterns and is not part of the program.
inline std::string EmitListing(const Selection& sel, const std::vector<std::string>& sources) {
  using namespace detail;
  std::string out;
  out += "# Records of the built-in tables, in stored order.\n";
  out += "# sources: " + SourcesLine(sources) + "\n";
  out += "# fixed " + std::to_string(sel.fixed.size()) + ", masked " +
         std::to_string(sel.masked.size()) + "\n";
  const auto line = [&out](const SourceRecord& r) {
    out += r.table == Table::Fixed ? "fixed  " : "masked ";
    out += KindText(r.kind) + " " + QuotedName(r.name) + " ";
    for (size_t i = 0; i < r.bytes.size(); ++i) {
      if (i) out += " ";
      out += (r.mask >> i) & 1 ? "??" : Hex2(r.bytes[i]);
    }
    out += "  # " + r.note + "\n";
  };
  for (const auto& r : sel.fixed)
    line(r);
  for (const auto& r : sel.masked)
    line(r);
  return out;
}

}  // namespace qmx::siggen
