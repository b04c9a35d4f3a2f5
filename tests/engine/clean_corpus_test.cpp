// False alarms: with the shared scan-string list built in, and with it added
// at start-up as a signature list (--signatures), clean real-mode code that
// Debian ships (BIOS and option ROMs, master boot records, boot sectors, DOS
// stubs of PE images) must not be reported. scripts/install-deps.sh installs
// the packages; a missing file is skipped. Without the shared list (neither
// built in nor beside the repository) there is nothing to check with: a skip,
// or a failure where the list is expected (tests/support/shared_list.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "layout/exeheader.h"
#include "layout/sector.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"
#include "scanner/engine/siglist.h"
#include "support/shared_list.h"
#include "tests/engine/builtin_listing.h"

namespace qmx::scan {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct CheckedDb {
  std::string label;
  SignatureDatabase db;
};

// The databases the corpus is checked with: the built-in tables when the
// shared list is built in, and the built-in tables with the shared list
// added as a signature list when the list is there.
const std::vector<CheckedDb>& Databases() {
  static const std::vector<CheckedDb> dbs = [] {
    std::vector<CheckedDb> out;
    const auto listing = testing::ReadBuiltInListing();
    if (listing && listing->HasSource("viruses.db")) {
      out.push_back({"built-in", SignatureDatabase::BuiltIn()});
      out.back().db.Init();
    }
    if (const auto text = test::ReadSharedList()) {
      CheckedDb withList{"built-in + --signatures viruses.db", SignatureDatabase::BuiltIn()};
      const auto choice = ChooseSignatureListRecords({{"viruses.db", *text}}, withList.db);
      EXPECT_EQ(withList.db.AppendList(choice.fixed, choice.masked), 0);
      withList.db.Init();
      out.push_back(std::move(withList));
    }
    return out;
  }();
  return dbs;
}

// A file as the full scan reads it: 4096-byte blocks overlapping by 32 bytes,
// masked records looked for anywhere in each.
void ExpectCleanBlocks(const std::string& label, const std::vector<uint8_t>& bytes,
                       ScanKind scanKind) {
  for (size_t start = 0; start < bytes.size(); start += 4096 - 32) {
    const size_t length = std::min<size_t>(4096, bytes.size() - start);
    for (const CheckedDb& c : Databases()) {
      std::string name;
      EXPECT_EQ(
          MatchSignaturesAnywhere(c.db, std::span(bytes).subspan(start, length), name, scanKind), 0)
          << label << ": \"" << name << "\" reported in the block at " << start << " (" << c.label
          << ")";
    }
    if (start + length == bytes.size()) break;
  }
}

// A boot image as it sits in a sector: shorter MBR code (440 bytes) gets the
// empty partition table and the boot signature.
void ExpectCleanBootSector(const std::string& label, std::vector<uint8_t> sector) {
  if (sector.size() < layout::kSectorSize) {
    sector.resize(layout::kSectorSize, 0);
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  sector.resize(layout::kSectorSize);
  for (const CheckedDb& c : Databases()) {
    std::string name;
    EXPECT_EQ(MatchSignatures(c.db, sector, name, ScanKind::Boot), 0)
        << label << ": \"" << name << "\" reported (" << c.label << ")";
  }
}

struct CorpusFile {
  const char* path;
  bool bootSector;  // a 512-byte (or shorter) boot image, else a file in blocks
};

const CorpusFile kCorpus[] = {
    // seabios
    {"/usr/share/seabios/bios.bin", false},
    {"/usr/share/seabios/bios-256k.bin", false},
    {"/usr/share/seabios/bios-microvm.bin", false},
    {"/usr/share/seabios/vgabios.bin", false},
    {"/usr/share/seabios/vgabios-ati.bin", false},
    {"/usr/share/seabios/vgabios-bochs-display.bin", false},
    {"/usr/share/seabios/vgabios-cirrus.bin", false},
    {"/usr/share/seabios/vgabios-isavga.bin", false},
    {"/usr/share/seabios/vgabios-qxl.bin", false},
    {"/usr/share/seabios/vgabios-ramfb.bin", false},
    {"/usr/share/seabios/vgabios-stdvga.bin", false},
    {"/usr/share/seabios/vgabios-virtio.bin", false},
    {"/usr/share/seabios/vgabios-vmware.bin", false},
    // ipxe-qemu
    {"/usr/lib/ipxe/qemu/pxe-e1000.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-e1000e.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-eepro100.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-ne2k_pci.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-pcnet.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-rtl8139.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-virtio.rom", false},
    {"/usr/lib/ipxe/qemu/pxe-vmxnet3.rom", false},
    {"/usr/lib/ipxe/qemu/efi-e1000.rom", false},
    {"/usr/lib/ipxe/qemu/efi-e1000e.rom", false},
    {"/usr/lib/ipxe/qemu/efi-eepro100.rom", false},
    {"/usr/lib/ipxe/qemu/efi-ne2k_pci.rom", false},
    {"/usr/lib/ipxe/qemu/efi-pcnet.rom", false},
    {"/usr/lib/ipxe/qemu/efi-rtl8139.rom", false},
    {"/usr/lib/ipxe/qemu/efi-virtio.rom", false},
    {"/usr/lib/ipxe/qemu/efi-vmxnet3.rom", false},
    // syslinux-common
    {"/usr/lib/syslinux/mbr/mbr.bin", true},
    {"/usr/lib/syslinux/mbr/altmbr.bin", true},
    {"/usr/lib/syslinux/mbr/gptmbr.bin", true},
    {"/usr/lib/syslinux/mbr/extra/mbr_c.bin", true},
    {"/usr/lib/syslinux/mbr/extra/mbr_f.bin", true},
    {"/usr/lib/syslinux/mbr/extra/altmbr_c.bin", true},
    {"/usr/lib/syslinux/mbr/extra/altmbr_f.bin", true},
    {"/usr/lib/syslinux/mbr/extra/gptmbr_c.bin", true},
    {"/usr/lib/syslinux/mbr/extra/gptmbr_f.bin", true},
    {"/usr/lib/syslinux/mbr/diag/handoff/handoff.bin", true},
    // grub-pc-bin
    {"/usr/lib/grub/i386-pc/boot.img", true},
    {"/usr/lib/grub/i386-pc/boot_hybrid.img", true},
    {"/usr/lib/grub/i386-pc/diskboot.img", true},
    {"/usr/lib/grub/i386-pc/g2hdr.img", true},
    {"/usr/lib/grub/i386-pc/cdboot.img", false},
    {"/usr/lib/grub/i386-pc/lnxboot.img", false},
    {"/usr/lib/grub/i386-pc/pxeboot.img", false},
    {"/usr/lib/grub/i386-pc/kernel.img", false},
    {"/usr/lib/grub/i386-pc/lzma_decompress.img", false},
    {"/usr/lib/grub/i386-pc/g2ldr.img", false},
    {"/usr/lib/grub/i386-pc/grldr.img", false},
};

void PrintTo(const CorpusFile& f, std::ostream* os) {
  *os << f.path;
}

class CleanCorpusTest : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(CleanCorpusTest, IsNotReported) {
  QMX_NEED_SHARED_LIST(!Databases().empty());
  const CorpusFile& f = GetParam();
  const auto bytes = ReadBytes(f.path);
  if (!bytes) GTEST_SKIP() << f.path << " is missing";
  ASSERT_FALSE(bytes->empty());
  if (f.bootSector) {
    ASSERT_LE(bytes->size(), 512u) << f.path;
    ExpectCleanBootSector(f.path, *bytes);
  } else {
    ExpectCleanBlocks(f.path, *bytes, ScanKind::Any);
  }
}

INSTANTIATE_TEST_SUITE_P(DebianFiles, CleanCorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                           std::string name =
                               fs::path(info.param.path).parent_path().filename().string() + "_" +
                               fs::path(info.param.path).filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The DOS stub of every PE image inside the EFI option ROMs: the MZ header up
// to the PE header that e_lfanew points at, scanned as an EXE file.
TEST(CleanCorpusStubTest, DosStubsOfPeImagesAreNotReported) {
  QMX_NEED_SHARED_LIST(!Databases().empty());
  const fs::path dir = "/usr/lib/ipxe/qemu";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is missing";
  int stubs = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto bytes = ReadBytes(entry.path().string());
    if (!bytes) continue;
    const std::span<const uint8_t> all(*bytes);
    // The PE header starts after the field that points at it.
    constexpr size_t kStubHeader = layout::exe::NewHeader + 4;
    for (size_t at = 0; at + kStubHeader <= all.size(); ++at) {
      const layout::ExeHeaderView header(all.subspan(at));
      if (header.Signature() != layout::kExeSignature) continue;
      const uint32_t peAt = header.NewHeaderOffset();
      if (peAt < kStubHeader || peAt > 4096 || at + peAt + 4 > all.size()) continue;
      if (std::string(all.begin() + static_cast<long>(at + peAt),
                      all.begin() + static_cast<long>(at + peAt + 4)) != std::string("PE\0\0", 4)) {
        continue;
      }
      ++stubs;
      for (const CheckedDb& c : Databases()) {
        std::string name;
        EXPECT_EQ(MatchSignatures(c.db, all.subspan(at, peAt), name, ScanKind::Exe), 0)
            << entry.path() << ": \"" << name << "\" reported in the stub at " << at << " ("
            << c.label << ")";
      }
    }
  }
  if (stubs == 0) GTEST_SKIP() << "no PE image found in " << dir;
}

// Boot records that Debian's tools write: mkfs.fat's boot sectors (FAT12,
// FAT16, FAT32) and the MBR of the mbr package's install-mbr.
class MadeBootSectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QMX_NEED_SHARED_LIST(!Databases().empty());
    dir_ = fs::path(::testing::TempDir()) / ("qmx-corpus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static std::optional<std::string> Tool(const char* name) {
    for (const char* dir : {"/sbin/", "/usr/sbin/", "/usr/bin/", "/bin/"}) {
      const std::string path = std::string(dir) + name;
      if (fs::exists(path)) return path;
    }
    return std::nullopt;
  }
  bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  fs::path dir_;
};

TEST_F(MadeBootSectorTest, MkfsFatBootSectorsAreNotReported) {
  const auto mkfs = Tool("mkfs.fat");
  if (!mkfs) GTEST_SKIP() << "mkfs.fat is missing";
  struct Format {
    const char* options;
    int kilobytes;
  };
  const Format formats[] = {{"-F 12", 1440}, {"-F 12", 360}, {"-F 16", 32768}, {"-F 32", 65536}};
  for (const Format& f : formats) {
    const fs::path image = dir_ / "fat.img";
    fs::remove(image);
    ASSERT_TRUE(
        Run(*mkfs + " " + f.options + " -C " + image.string() + " " + std::to_string(f.kilobytes)))
        << f.options << " " << f.kilobytes;
    const auto bytes = ReadBytes(image.string());
    ASSERT_TRUE(bytes && bytes->size() >= layout::kSectorSize * 8);
    std::vector<uint8_t> sector(bytes->begin(), bytes->begin() + layout::kSectorSize);
    ExpectCleanBootSector(std::string("mkfs.fat ") + f.options, sector);
    if (std::string(f.options) == "-F 32") {
      // FAT32 keeps more boot code in sector 2 and a backup at sector 6.
      for (int s : {1, 2, 6}) {
        ExpectCleanBootSector("mkfs.fat -F 32 sector " + std::to_string(s),
                              std::vector<uint8_t>(bytes->begin() + layout::kSectorSize * s,
                                                   bytes->begin() + layout::kSectorSize * (s + 1)));
      }
    }
  }
}

TEST_F(MadeBootSectorTest, InstallMbrMasterBootRecordIsNotReported) {
  const auto installMbr = Tool("install-mbr");
  if (!installMbr) GTEST_SKIP() << "install-mbr is missing";
  const fs::path image = dir_ / "disk.img";
  {
    std::ofstream out(image, std::ios::binary);
    const std::vector<char> zeros(1024 * 1024, 0);
    out.write(zeros.data(), static_cast<long>(zeros.size()));
  }
  ASSERT_TRUE(Run(*installMbr + " --force " + image.string()));
  const auto bytes = ReadBytes(image.string());
  ASSERT_TRUE(bytes && bytes->size() >= layout::kSectorSize);
  EXPECT_EQ((*bytes)[510], 0x55);
  ExpectCleanBootSector("install-mbr",
                        std::vector<uint8_t>(bytes->begin(), bytes->begin() + layout::kSectorSize));
}

}  // namespace
}  // namespace qmx::scan
