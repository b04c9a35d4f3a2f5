// The script output's parsing of its options and the text of its lines.
#include <gtest/gtest.h>

#include "scanner/app/scriptout.h"

namespace qmx::scan {
namespace {

TEST(OutputOptionsTest, OptionsAreTakenOutAndFormatsChecked) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    OutputFormat format;
    bool infected, hostPaths;
    std::vector<std::string> rest;
    // clang-format off
  } cases[] = {
      {{"torvain", "-P", "C:"}, true, OutputFormat::Dos, false, false, {"torvain", "-P", "C:"}},
      {{"torvain", "--infected", "C:"}, true, OutputFormat::Lines, true, false, {"torvain", "C:"}},
      {{"torvain", "--host-paths", "C:"}, true, OutputFormat::Dos, false, true, {"torvain", "C:"}},
      {{"torvain", "--format", "json", "--infected"}, true, OutputFormat::Json, true, false, {"torvain"}},
      {{"torvain", "--infected", "--format=json"}, true, OutputFormat::Json, true, false, {"torvain"}},
      {{"torvain", "--format=lines", "-E"}, true, OutputFormat::Lines, false, false, {"torvain", "-E"}},
      {{"torvain", "--format=xml"}, false, OutputFormat::Dos, false, false, {}},
      {{"torvain", "--format"}, false, OutputFormat::Dos, false, false, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    OutputOptions options;
    std::string error;
    ASSERT_EQ(TakeOutputOptions(args, options, error), c.ok) << c.args.back();
    if (!c.ok) {
      EXPECT_NE(error.find("--format wants lines or json"), std::string::npos);
      continue;
    }
    EXPECT_EQ(options.format, c.format) << c.args.back();
    EXPECT_EQ(options.infectedOnly, c.infected);
    EXPECT_EQ(options.hostPaths, c.hostPaths);
    EXPECT_EQ(args, c.rest);
  }
}

TEST(ScriptLinesTest, HostileNamesStayOneLineAndValidJson) {
  ScanRecord r;
  r.path = "C:\\A\"B\\odd\x1B[2Jname\n.com";
  r.hostPath = std::string("/t/A\"B/odd\x1B[2Jname\n\xFF\xC3\xA9.com");
  r.verdict = ScanRecord::Verdict::Infected;
  r.name = "EICAR-Test  ";
  r.detector = "signature";
  r.actions = {"Deleted."};
  r.offset = 0x1F0;
  // The readable forms are not the names' bytes: the bytes come too.
  EXPECT_EQ(JsonRecord(r),
            "{\"path\":\"C:\\\\A\\\"B\\\\odd<1B>[2Jname<0A>.com\","
            "\"path_bytes\":\"QzpcQSJCXG9kZBtbMkpuYW1lCi5jb20=\",\"host_path\":\"/t/A\\\"B/"
            "odd<1B>[2Jname<0A><FF>\xC3\xA9"
            ".com\",\"host_path_bytes\":\"L3QvQSJCL29kZBtbMkpuYW1lCv/DqS5jb20=\","
            "\"verdict\":\"infected\",\"name\":\"EICAR-Test\",\"detector\":\"signature\","
            "\"offset\":496,\"actions\":["
            "\"Deleted.\"]}\n");
  EXPECT_EQ(LinesRecord(r, false),
            "C:\\A\"B\\odd<1B>[2Jname<0A>.com: EICAR-Test @0x1F0 FOUND\n"
            "C:\\A\"B\\odd<1B>[2Jname<0A>.com: Deleted.\n");
  r.verdict = ScanRecord::Verdict::Error;
  r.name = "Permission denied";
  r.actions.clear();
  EXPECT_EQ(LinesRecord(r, true),
            "/t/A\"B/odd<1B>[2Jname<0A>\xFF\xC3\xA9.com: ERROR Permission denied\n");
  EXPECT_NE(
      JsonRecord(r).find("\"verdict\":\"error\",\"name\":\"Permission denied\",\"detector\":null"),
      std::string::npos);
}

// A boot record named by its image says which sector it is, in words
// escaped as the path is: the line stays one line whatever the path holds.
TEST(ScriptLinesTest, BootRecordNamedByItsImageStaysOneLine) {
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"C: master boot record", "/i/disk.img (master boot record): OK\n"},
      {"C:\\COLL\\X.IMG: boot\nsector\x1B[2J", "/i/disk.img (boot<0A>sector<1B>[2J): OK\n"},
  };
  for (const auto& c : cases) {
    ScanRecord r;
    r.path = c.path;
    r.hostPath = "/i/disk.img";
    r.detector = "boot record";
    EXPECT_EQ(LinesRecord(r, true), c.line) << c.path;
  }
}

// What encloses a file comes after its host path, outermost first, each name
// escaped as the paths are; the lines format names only the file.
TEST(ScriptLinesTest, ContainersFollowTheHostPathInJson) {
  ScanRecord r;
  r.path = "A:\\GAME\\IN.ZIP\\X.COM";
  r.hostPath = "/i/d\"3.img/GAME/IN.ZIP/X.COM";
  r.containers = {"/i/d\"3.img", "/i/d\"3.img/GAME/IN.ZIP"};
  r.verdict = ScanRecord::Verdict::Infected;
  r.name = "EICAR-Test";
  r.detector = "signature";
  EXPECT_EQ(JsonRecord(r),
            "{\"path\":\"A:\\\\GAME\\\\IN.ZIP\\\\X.COM\",\"host_path\":\"/i/d\\\"3.img/GAME/IN.ZIP/"
            "X.COM\",\"container\":[\"/i/d\\\"3.img\",\"/i/d\\\"3.img/GAME/IN.ZIP\"],"
            "\"verdict\":\"infected\",\"name\":\"EICAR-Test\",\"detector\":\"signature\","
            "\"offset\":null,\"actions\":[]}\n");
  EXPECT_EQ(LinesRecord(r, true), "/i/d\"3.img/GAME/IN.ZIP/X.COM: EICAR-Test FOUND\n");
}

}  // namespace
}  // namespace qmx::scan
