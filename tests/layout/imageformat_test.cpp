// Container images are told from raw ones by their magic at the start of the
// file or in its last sector.
#include "layout/imageformat.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qmx::layout {
namespace {

// Returns `size` zero bytes with `put` copied in from offset `at`; callers keep `at` plus the
// length of `put` within `size`.
std::vector<uint8_t> Bytes(size_t size, size_t at = 0, std::string_view put = {}) {
  std::vector<uint8_t> out(size, 0);
  for (size_t i = 0; i < put.size(); ++i)
    out[at + i] = static_cast<uint8_t>(put[i]);
  return out;
}

TEST(ContainerImageFormatTest, MagicAtTheStartOrTheEnd) {
  using namespace std::string_view_literals;
  // The jump, name and 55h AAh at the end make a plain DOS boot sector, the start of a raw image
  // with no magic.
  std::vector<uint8_t> dosBoot = Bytes(512, 0, "\xEB\x3C\x90MSDOS5.0"sv);
  dosBoot[510] = 0x55;
  dosBoot[511] = 0xAA;
  const std::vector<uint8_t> zeros = Bytes(512);
  struct Case {
    const char* name;
    // `head` is read as the file's first bytes and `tail` as its last ones.
    std::vector<uint8_t> head, tail;
    std::string_view format;
  };
  // Literals with sv keep their embedded zero bytes, where one built from a bare pointer would
  // stop at the first zero. In a 1024-byte tail the fixed VHD cookie sits at 512, the start of the
  // last 512-byte sector; the early one at 513 starts the last 511 bytes.
  const Case cases[] = {
      {"qcow2 version 3", Bytes(512, 0, "QFI\xFB\0\0\0\3"sv), zeros, "QCOW2"},
      {"qcow2 version 2", Bytes(512, 0, "QFI\xFB\0\0\0\2"sv), zeros, "QCOW2"},
      {"qcow version 1", Bytes(512, 0, "QFI\xFB\0\0\0\1"sv), zeros, "QCOW"},
      {"dynamic vhd: footer copy first", Bytes(512, 0, "conectix"), zeros, "VHD"},
      {"fixed vhd: footer in the last sector", dosBoot, Bytes(1024, 512, "conectix"), "VHD"},
      {"early vhd: 511-byte footer", dosBoot, Bytes(1024, 513, "conectix"), "VHD"},
      {"vhdx", Bytes(512, 0, "vhdxfile"), zeros, "VHDX"},
      {"vmdk sparse extent", Bytes(512, 0, "KDMV\1\0\0\0"sv), zeros, "VMDK"},
      {"vmdk esx sparse", Bytes(512, 0, "COWD"), zeros, "VMDK"},
      {"vmdk descriptor", Bytes(512, 0, "# Disk DescriptorFile\nversion=1\n"), zeros, "VMDK"},
      {"vdi", Bytes(512, 0x40, "\x7F\x10\xDA\xBE"sv), zeros, "VDI"},
      {"qed", Bytes(512, 0, "QED\0"sv), zeros, "QED"},
      {"parallels", Bytes(512, 0, "WithoutFreeSpace"), zeros, "Parallels"},
      {"apple disk image trailer", dosBoot, Bytes(512, 0, "koly"), "DMG"},
      {"bochs", Bytes(512, 0, "Bochs Virtual HD Image"), zeros, "Bochs"},
      // Near misses: raw images.
      {"dos boot sector", dosBoot, dosBoot, ""},
      {"all zeros", zeros, zeros, ""},
      {"qcow magic cut short", Bytes(3, 0, "QFI"), Bytes(3, 0, "QFI"), ""},
      {"qcow magic without its last byte", Bytes(512, 0, "QFI\xFA"sv), zeros, ""},
      {"vmdk magic one byte in", Bytes(512, 1, "KDMV"), zeros, ""},
      {"vdi signature in the wrong byte order", Bytes(512, 0x40, "\xBE\xDA\x10\x7F"sv), zeros, ""},
      {"vdi signature cut short by the file", Bytes(0x42, 0x40, "\x7F\x10"sv), Bytes(0x42), ""},
      {"vhd cookie in the middle of the last sector", dosBoot, Bytes(1024, 700, "conectix"), ""},
      {"vhd cookie at the start of a sector, not the footer's", dosBoot, Bytes(1024, 0, "conectix"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty format means the image is taken as raw.
    EXPECT_EQ(ContainerImageFormat(c.head, c.tail), c.format);
  }
}

}  // namespace
}  // namespace qmx::layout
