// Script output that a program can act on: a file whose name no JSON text
// holds is found again from the bytes the record carries, and every finding
// says where in its file the signature lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDir;

const std::string kTorvain = QMX_TORVAIN;
// The test file with room behind it, as a carrier has.
const std::string kCarrier = test::kEicarFile + std::string(200, ' ');

// Each JSON line parsed by Python: "HEX VERDICT OFFSET" a line, HEX the
// bytes of the host path (from host_path_bytes when the record has it).
// A line that is no JSON makes Python fail.
std::vector<std::string> ParsedRecords(const std::string& jsonLines) {
  const std::string script =
      "import sys, json, base64\n"
      "for line in sys.stdin.buffer.read().split(b'\\n'):\n"
      "  if not line: continue\n"
      "  r = json.loads(line)\n"
      "  raw = base64.b64decode(r['host_path_bytes']) if 'host_path_bytes' in r "
      "else r['host_path'].encode()\n"
      "  print(raw.hex(), r['verdict'], r.get('offset'))\n";
  const auto py = RunProcess({test::FindTool("python3"), "-c", script}, "", {}, 60, jsonLines);
  EXPECT_EQ(py.exitCode, 0) << py.err << "\n" << jsonLines;
  std::vector<std::string> lines;
  std::istringstream in(py.out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(ScriptPlacesTest, HostileNamesAreFoundAgainFromTheirBytes) {
  const std::vector<std::string> names = {
      std::string("ctl\x01\x1F.com"),
      std::string("lat\xE9n.com"),
      "quo\"te.com",
      "back\\slash.com",
      "new\nline.com",
  };
  TempDir dir;
  for (const std::string& name : names)
    dir.Write(name, kCarrier);
  const auto r = RunProcess({kTorvain, "--format=json", "."}, dir.path().string());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::vector<std::string> records = ParsedRecords(r.out);
  std::vector<std::string> found;
  for (const std::string& record : records) {
    std::istringstream in(record);
    std::string hex, verdict, offset;
    in >> hex >> verdict >> offset;
    const fs::path path = dir.path() / FromHex(hex);
    ASSERT_TRUE(fs::is_regular_file(path)) << record;
    EXPECT_EQ(test::ReadHostFile(path), kCarrier) << record;
    EXPECT_EQ(verdict, "infected") << record;
    EXPECT_EQ(offset, "0") << record;
    found.push_back(path.filename().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> wanted = names;
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(found, wanted) << r.out;
  // Names JSON holds as they are keep their records as they were.
  EXPECT_EQ(r.out.find("back\\\\slash.com\",\"host_path_bytes\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("quo\\\"te.com\",\"host_path_bytes\""), std::string::npos) << r.out;
}

// The test file at the start of a file, 1000 bytes into one, and 1000 bytes
// into a ZIP member (the offset is the member's own), in both script formats.
TEST(ScriptPlacesTest, FindingsSayWhereTheSignatureLies) {
  TempDir dir;
  const std::string deep = std::string(1000, '\0') + kCarrier;
  dir.Write("src/DEEP.COM", deep);
  dir.Write("scan/START.COM", kCarrier);
  dir.Write("scan/DEEP.COM", deep);
  const auto zip = RunProcess({test::FindTool("zip"), "-q", "../scan/PACK.ZIP", "DEEP.COM"},
                              (dir.path() / "src").string());
  ASSERT_EQ(zip.exitCode, 0) << zip.out << zip.err;
  struct Case {
    const char* file;
    const char* line;
    const char* json;
  } cases[] = {
      {"START.COM", "\\START.COM: EICAR-Test @0x0 FOUND\n", "\"offset\":0,"},
      {"DEEP.COM", "\\DEEP.COM: EICAR-Test @0x3E8 FOUND\n", "\"offset\":1000,"},
      {"PACK.ZIP", "\\PACK.ZIP\\DEEP.COM: EICAR-Test @0x3E8 FOUND\n", "\"offset\":1000,"},
  };
  for (const Case& c : cases) {
    const std::string target = "C:\\scan\\" + std::string(c.file);
    const std::vector<std::string> base = {kTorvain, "--drive", "C=" + dir.path().string()};
    auto lines = base;
    lines.insert(lines.end(), {"--infected", target});
    const auto l = RunProcess(lines, dir.path().string());
    EXPECT_EQ(l.exitCode, 1) << c.file << ": " << l.out << l.err;
    EXPECT_NE(l.out.find(c.line), std::string::npos) << c.file << ": " << l.out;
    auto json = base;
    json.insert(json.end(), {"--format=json", target});
    const auto j = RunProcess(json, dir.path().string());
    EXPECT_NE(j.out.find(c.json), std::string::npos) << c.file << ": " << j.out;
    EXPECT_EQ(ParsedRecords(j.out).size(), 1u) << j.out;
  }
}

}  // namespace
}  // namespace qmx
