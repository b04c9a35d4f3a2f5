// Images made by real tools whose boot records hold nothing to check: a
// diskette whose boot sector is noise, a disk of zeros, and container images
// (qemu-img) that are no raw sectors at all. None of them may be called OK:
// the records are said as not checked on the screen and in the script
// formats (exit code 3), and a container image is refused before any scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;

const std::string kTorvain = QMX_TORVAIN;

class UncheckedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "truncate", "qemu-img"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  void Tool(const std::string& tool, const std::vector<std::string>& args) {
    const auto r = test::RunTool(tool, args);
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    return test::RunProcess(args, dir.path().string());
  }
  test::TempDir dir;
};

// The lines of the text that name a boot record, in order.
std::vector<std::string> BootLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find("boot") != std::string::npos) out.push_back(line);
  return out;
}

TEST_F(UncheckedImageTest, OnlyARealDosBootRecordIsCalledOk) {
  const std::string floppy = (dir.path() / "floppy.img").string();
  const std::string noise = (dir.path() / "noise.img").string();
  const std::string empty = (dir.path() / "empty.img").string();
  Tool("mkfs.fat", {"-C", "-F", "12", floppy, "1440"});
  Tool("mkfs.fat", {"-C", "-F", "12", noise, "1440"});
  {
    std::fstream f(noise, std::ios::in | std::ios::out | std::ios::binary);
    f.write(test::NoiseBytes(512).data(), 512);
  }
  Tool("truncate", {"-s", "10M", empty});
  // A disk partitioned as today's tools do it: the first partition at sector
  // 2048, far from head 1 of cylinder 0.
  const std::string modern = (dir.path() / "modern.img").string();
  const bool haveSfdisk = !FindTool("sfdisk").empty();
  if (haveSfdisk) {
    Tool("truncate", {"-s", "20M", modern});
    const auto r = test::RunTool("sfdisk", {"--quiet", modern}, "label: dos\nstart=2048,type=6\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Tool("mkfs.fat", {"--offset", "2048", modern});
  }

  const std::string noDos = "not a DOS boot sector (no 55AA signature): not checked";
  struct Case {
    const char* name;
    std::vector<std::string> machine;
    std::string target;
    std::string screen;              // the boot records' result on the screen
    std::vector<std::string> lines;  // --format=lines --host-paths
    std::vector<std::string> json;   // the verdict of each record
    int exitCode;
  };
  const Case cases[] = {
      {"diskette made by mkfs.fat",
       {"--floppy", "A=" + floppy},
       "A:",
       " Scanning MBR/BR for viruses . . .        OK\n",
       {floppy + " (boot sector): OK"},
       {"clean"},
       0},
      {"diskette with a boot sector of noise",
       {"--floppy", "A=" + noise},
       "A:",
       " Scanning MBR/BR for viruses . . .        " + noDos + "\n",
       {noise + " (boot sector): " + noDos},
       {"unchecked"},
       3},
      {"disk of zeros",
       {"--disk", "80=" + empty},
       "C:",
       " Scanning MBR/BR for viruses . . .        not a master boot record (all zeros): not "
       "checked\n not a DOS boot sector (all zeros): not checked\n",
       {empty + " (master boot record): not a master boot record (all zeros): not checked",
        empty + " (DOS boot sector): not a DOS boot sector (all zeros): not checked"},
       {"unchecked", "unchecked"},
       3},
      {"disk partitioned by sfdisk, made by mkfs.fat",
       {"--disk", "80=" + modern},
       "C:",
       " Scanning MBR/BR for viruses . . .        OK\n",
       {modern + " (master boot record): OK", modern + " (DOS boot sector): OK"},
       {"clean", "clean"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.machine[1] == "80=" + modern && !haveSfdisk) continue;
    std::vector<std::string> args = c.machine;
    args.insert(args.end(), {"-P", c.target});
    const auto screen = Torvain(args);
    EXPECT_EQ(screen.exitCode, c.exitCode) << screen.out << screen.err;
    EXPECT_NE(screen.out.find(c.screen), std::string::npos) << screen.out;

    args = c.machine;
    args.insert(args.end(), {"--format=lines", "--host-paths", c.target});
    const auto lines = Torvain(args);
    EXPECT_EQ(lines.exitCode, c.exitCode) << lines.out << lines.err;
    EXPECT_EQ(BootLines(lines.out), c.lines) << lines.out;

    args = c.machine;
    args.insert(args.end(), {"--format=json", c.target});
    const auto json = Torvain(args);
    EXPECT_EQ(json.exitCode, c.exitCode) << json.out << json.err;
    std::vector<std::string> verdicts;
    for (const std::string& line : BootLines(json.out)) {
      const size_t at = line.find("\"verdict\":\"");
      ASSERT_NE(at, std::string::npos) << line;
      verdicts.push_back(line.substr(at + 11, line.find('"', at + 11) - at - 11));
    }
    EXPECT_EQ(verdicts, c.json) << json.out;
  }
}

TEST_F(UncheckedImageTest, ContainerImagesAreRefusedWithTheirFormatNamed) {
  struct Case {
    const char* qemuFormat;
    const char* option;  // --disk or --floppy
    const char* unit;
    const char* target;
    const char* named;
  };
  const Case cases[] = {
      // VHD, QCOW2 and VMDK are read (emulator_images_test.cpp); these are not.
      {"vdi", "--disk", "80", "C:", "VDI"},  {"vhdx", "--disk", "80", "C:", "VHDX"},
      {"qed", "--disk", "80", "C:", "QED"},  {"parallels", "--disk", "80", "C:", "Parallels"},
      {"vdi", "--floppy", "A", "A:", "VDI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qemuFormat) + " as " + c.option);
    const std::string image = (dir.path() / (std::string(c.qemuFormat) + ".img")).string();
    fs::remove(image);
    Tool("qemu-img", {"create", "-q", "-f", c.qemuFormat, image, "10M"});
    const auto r = Torvain({c.option, std::string(c.unit) + "=" + image, "-P", c.target});
    EXPECT_EQ(r.exitCode, 128) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("torvain: ") + c.option + " " + c.unit + ": " + image + ": a " + c.named +
                  " image; convert it to a raw image (qemu-img convert -O raw) to scan it\n");
  }
}

}  // namespace
}  // namespace qmx
