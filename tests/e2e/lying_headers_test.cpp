// Container images whose headers lie: good images made by the real tools
// (qemu-img, xorriso), then a few bytes changed at places found through the
// format's own header fields. Each must end in time with one line saying why
// it was not checked, never a hang, a crash or a clean result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;

const std::string kTorvain = QMX_TORVAIN;
constexpr int kSeconds = 20;

uint64_t Big(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | uint8_t(b.at(at + i));
  return v;
}
void PutBig(std::string& b, size_t at, int bytes, uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8)
    b.at(at + i) = char(v & 0xFF);
}
uint64_t Little(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | uint8_t(b.at(at + i));
  return v;
}
void PutLittle(std::string& b, size_t at, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i, v >>= 8)
    b.at(at + i) = char(v & 0xFF);
}

// A dynamic VHD: the footer copy at 0 gives the dynamic header's place (16),
// which gives the block table's place (16) and its length (28); the header's
// checksum (36) is the complement of its byte sum.
size_t VhdDynamicHeader(const std::string& b) {
  EXPECT_EQ(b.substr(0, 8), "conectix");
  return size_t(Big(b, 16, 8));
}
void SealVhdDynamicHeader(std::string& b, size_t header) {
  PutBig(b, header + 36, 4, 0);
  uint32_t sum = 0;
  for (size_t i = 0; i < 1024; ++i)
    sum += uint8_t(b.at(header + i));
  PutBig(b, header + 36, 4, ~sum);
}
void VhdBlockPastEnd(std::string& b) {
  const size_t header = VhdDynamicHeader(b);
  const size_t table = Big(b, header + 16, 8);
  for (uint64_t i = 0; i < Big(b, header + 28, 4); ++i)
    if (Big(b, table + 4 * i, 4) != 0xFFFFFFFF)
      return PutBig(b, table + 4 * i, 4, b.size() / 512 + 1000);
  ADD_FAILURE() << "no block in use";
}
void VhdTablePastEnd(std::string& b) {
  const size_t header = VhdDynamicHeader(b);
  PutBig(b, header + 16, 8, b.size() + (1u << 20));
  SealVhdDynamicHeader(b, header);
}

// The footer (at the end, its copy at 0 in a dynamic VHD) says a
// differencing disk (type 4 at 60), its checksum (64) sealed again: a disk
// whose parent is not there.
void VhdDifferencing(std::string& b) {
  for (const size_t footer : {size_t(0), b.size() - 512}) {
    ASSERT_EQ(b.substr(footer, 8), "conectix");
    PutBig(b, footer + 60, 4, 4);
    PutBig(b, footer + 64, 4, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i)
      sum += uint8_t(b.at(footer + i));
    PutBig(b, footer + 64, 4, ~sum);
  }
}

// QCOW2: cluster bits at 20, L1 entries at 36, the L1 table at 40; table
// entries hold the offset in bits 9-55, bit 63 says "used once".
constexpr uint64_t kQcowOffset = 0x00FFFFFFFFFFFE00, kCopied = 1ull << 63;
uint64_t QcowL1(const std::string& b) {
  EXPECT_EQ(b.substr(0, 4), "QFI\xFB");
  return Big(b, 40, 8);
}
void QcowL1Loop(std::string& b) {
  const uint64_t l1 = QcowL1(b);
  ASSERT_NE(Big(b, l1, 8), 0u);
  PutBig(b, l1, 8, l1 | kCopied);
}
void QcowL2AtHeader(std::string& b) {
  const uint64_t l2 = Big(b, QcowL1(b), 8) & kQcowOffset;
  ASSERT_NE(l2, 0u);
  PutBig(b, l2, 8, kCopied | 0);
}
void QcowL1Longer(std::string& b) {
  const uint64_t l1 = QcowL1(b);
  PutBig(b, 36, 4, (b.size() - l1) / 8 + 100000);
}
void QcowL1PastEnd(std::string& b) {
  const uint64_t cluster = 1ull << Big(b, 20, 4);
  PutBig(b, 40, 8, (b.size() / cluster + 16) * cluster);
  (void)QcowL1(b);
}

// A monolithic sparse VMDK: "KDMV", the grain directory's sector at 56.
void VmdkDirectoryPastEnd(std::string& b) {
  EXPECT_EQ(b.substr(0, 4), "KDMV");
  PutLittle(b, 56, 8, b.size() / 512 + 1000);
}

// ISO 9660: the primary descriptor at 32768 gives the block size (128), the
// blocks of the volume (80) and the root's record (156); a directory record
// holds its extent (2, little- then big-endian at 6), its length (10, 14),
// flags (25, 2 = a directory) and its name (length at 32).
void IsoSubdirectory(std::string& b, bool loop) {
  constexpr size_t kPvd = 16 * 2048;
  ASSERT_EQ(b.substr(kPvd, 6),
            "\x01"
            "CD001");
  const uint64_t block = Little(b, kPvd + 128, 2), root = Little(b, kPvd + 156 + 2, 4);
  const uint64_t rootLength = Little(b, kPvd + 156 + 10, 4);
  const uint64_t extent = loop ? root : Little(b, kPvd + 80, 4) + 1000;
  for (size_t at = root * block; at < root * block + rootLength;) {
    const size_t length = uint8_t(b.at(at));
    if (length == 0) break;
    const bool self = b.at(at + 32) == 1 && uint8_t(b.at(at + 33)) <= 1;
    if ((b.at(at + 25) & 2) && !self) {
      PutLittle(b, at + 2, 4, extent), PutBig(b, at + 6, 4, extent);
      if (loop) PutLittle(b, at + 10, 4, rootLength), PutBig(b, at + 14, 4, rootLength);
      return;
    }
    at += length;
  }
  ADD_FAILURE() << "no subdirectory in the root";
}

enum class Source { Vhd, Qcow2, Vmdk, Iso };

class LyingHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool :
         {"qemu-img", "sfdisk", "mkfs.fat", "mcopy", "truncate", "zip", "xorriso"})
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    std::string error;
    ASSERT_TRUE(test::MakeInfectedModernDisk(raw, error)) << error;
  }
  // The good file of `source`, made by its tool, as bytes.
  std::string Good(Source source) {
    const fs::path out = dir.path() / "good";
    fs::remove_all(out);
    test::ProcessResult r;
    auto convert = [&](std::vector<std::string> options) {
      std::vector<std::string> args = {"convert", "-q", "-f", "raw"};
      args.insert(args.end(), options.begin(), options.end());
      args.insert(args.end(), {raw, out.string()});
      return test::RunTool("qemu-img", args);
    };
    if (source == Source::Vhd) r = convert({"-O", "vpc", "-o", "subformat=dynamic"});
    if (source == Source::Qcow2) r = convert({"-O", "qcow2"});
    if (source == Source::Vmdk) r = convert({"-O", "vmdk", "-o", "subformat=monolithicSparse"});
    if (source == Source::Iso) {
      const fs::path cd = dir.MakeDir("cd/SUB");
      dir.Write("EICAR.COM", test::kEicarFile);
      r = test::RunProcess({FindTool("zip"), "-q", (cd / "SHARE.ZIP").string(), "EICAR.COM"},
                           dir.path().string());
      if (r.exitCode == 0)
        r = test::RunTool("xorriso", {"-as", "mkisofs", "-quiet", "-o", out.string(),
                                      (dir.path() / "cd").string()});
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return test::ReadHostFile(out);
  }
  test::ProcessResult Torvain(std::vector<std::string> args) {
    args.insert(args.begin(), kTorvain);
    auto r = test::RunProcess(args, dir.path().string(), {}, kSeconds);
    EXPECT_FALSE(r.timedOut) << "no end within " << kSeconds << " s";
    EXPECT_NE(r.exitCode, -1) << "ended by a signal\n" << r.err;
    EXPECT_NE(r.exitCode, 0) << "called clean\n" << r.out;
    return r;
  }
  test::TempDir dir;
  const std::string raw = (dir.path() / "raw.img").string();
};

TEST_F(LyingHeaderTest, EachLieEndsInALineSayingWhyNothingWasChecked) {
  struct Row {
    const char* name;
    Source source;
    const char* file;
    std::function<void(std::string&)> lie;
    // As --disk 80 (none for an ISO, which is no disk): its exit code and
    // what the output or error says; a refused disk (128) names the file.
    int diskExit;
    std::string diskSays;
    // In a walk of the folder (exit code 3), after the file's host path.
    std::string walkSays;
  };
  const std::string noMbr = "not a master boot record (";
  const Row rows[] = {
      // The library opens it and fails on the first read.
      {"VHD block past the end", Source::Vhd, "disk.vhd", VhdBlockPastEnd, 128,
       "the VHD cannot be read: its first sector: ", ": ERROR the VHD cannot be read: its first "},
      {"VHD table past the end", Source::Vhd, "disk.vhd", VhdTablePastEnd, 128,
       "the VHD cannot be read: its first sector: ", ": ERROR the VHD cannot be read: its first "},
      {"VHD said to be differencing", Source::Vhd, "disk.vhd", VhdDifferencing, 128,
       "differencing VHD: needs its parent; convert with qemu-img convert -O raw",
       ": ERROR differencing VHD: needs its parent"},
      // The library follows the loop once: the L1 table is read as the
      // first cluster, which holds no boot record.
      {"QCOW2 L1 entry at the L1 table", Source::Qcow2, "disk.qcow2", QcowL1Loop, 3,
       noMbr + "no 55AA signature): not checked",
       " (boot sector): not a DOS boot sector (no 55AA signature): not checked"},
      // Offset 0 is an unallocated cluster to the library: the first
      // cluster reads as zeros.
      {"QCOW2 L2 entry at the header", Source::Qcow2, "disk.qcow2", QcowL2AtHeader, 3,
       noMbr + "all zeros): not checked",
       " (boot sector): not a DOS boot sector (all zeros): not checked"},
      {"QCOW2 L1 longer than the file", Source::Qcow2, "disk.qcow2", QcowL1Longer, 128,
       "the QCOW2 cannot be read: ", ": ERROR the QCOW2 cannot be read: "},
      {"QCOW2 L1 past the end", Source::Qcow2, "disk.qcow2", QcowL1PastEnd, 128,
       "the QCOW2 cannot be read: ", ": ERROR the QCOW2 cannot be read: "},
      {"ISO subdirectory at the root", Source::Iso, "SHARE.ISO",
       [](std::string& b) { IsoSubdirectory(b, true); }, 0, "",
       ": ERROR Not a readable archive: Directory structure contains loop."},
      {"ISO subdirectory past the end", Source::Iso, "SHARE.ISO",
       [](std::string& b) { IsoSubdirectory(b, false); }, 0, "",
       ": ERROR Not a readable archive: Invalid location of extent of file."},
      {"VMDK grain directory past the end", Source::Vmdk, "disk.vmdk", VmdkDirectoryPastEnd, 128,
       "the VMDK cannot be read: ", ": ERROR the VMDK cannot be read: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = Good(row.source);
    row.lie(bytes);
    const fs::path folder = dir.path() / "walk";
    fs::remove_all(folder);
    const std::string image = dir.Write(std::string("walk/") + row.file, bytes).string();
    if (row.diskExit != 0) {
      const auto r = Torvain({"--disk", "80=" + image, "-P", "C:"});
      EXPECT_EQ(r.exitCode, row.diskExit) << r.out << r.err;
      if (row.diskExit == 128)
        EXPECT_EQ(r.err.rfind("torvain: --disk 80: " + image + ": " + row.diskSays, 0), 0u)
            << r.err;
      else
        EXPECT_NE(r.out.find(row.diskSays), std::string::npos) << r.out;
    }
    const auto r = Torvain({"--format=lines", "--host-paths", folder.string()});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find(image + row.walkSays), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qmx
