/*
 * Recognises container disk images by their magic bytes. QCOW's magic and version are tested
 * first, then a table of magics at fixed offsets from the file's start, then the VHD footer and
 * DMG trailer at fixed distances from the end. The first match names the format; when nothing
 * matches, the name is empty.
 */
#include "layout/imageformat.h"

#include <algorithm>

namespace qmx::layout {
namespace {

bool Holds(std::span<const uint8_t> bytes, size_t offset, std::string_view magic) {
  // A head too short to reach the whole magic never matches rather than being read past its end.
  // For example, the VDI signature at 40h needs at least 68 bytes.
  return offset + magic.size() <= bytes.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<ptrdiff_t>(offset),
                    [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

// The bytes `back` from the end of `tail`, when it is that long.
bool HoldsFromEnd(std::span<const uint8_t> tail, size_t back, std::string_view magic) {
  // A tail shorter than `back` cannot hold the magic at that distance, so it is refused before the
  // subtraction could wrap.
  return tail.size() >= back && Holds(tail, tail.size() - back, magic);
}

struct HeadMagic {
  size_t offset;
  std::string_view magic;
  std::string_view format;
};

// The entries are tested in order and the first hit wins. Several formats share offset 0, but
// their magics differ.
constexpr HeadMagic kHeadMagics[] = {
    {kVhdCookieOffset, "conectix", "VHD"},  // a dynamic VHD starts with a copy of its footer
    {kVhdxMagicOffset, "vhdxfile", "VHDX"},
    {kVmdkMagicOffset, "KDMV", "VMDK"},
    {kVmdkMagicOffset, "COWD", "VMDK"},
    {kVmdkMagicOffset, "# Disk DescriptorFile", "VMDK"},
    {kVdiSignatureOffset, std::string_view("\x7F\x10\xDA\xBE", 4), "VDI"},
    {kQedMagicOffset, std::string_view("QED\0", 4), "QED"},
    {kParallelsMagicOffset, "WithoutFreeSpace", "Parallels"},
    {kParallelsMagicOffset, "WithouFreSpacExt", "Parallels"},
    {kBochsMagicOffset, "Bochs Virtual HD Image", "Bochs"},
};

}  // namespace

std::string_view ContainerImageFormat(std::span<const uint8_t> head,
                                      std::span<const uint8_t> tail) {
  if (Holds(head, kQcowMagicOffset, "QFI\xFB")) {
    // Version 1 is the old QCOW; 2 and 3 are both called QCOW2.
    const bool old = Holds(head, kQcowVersionOffset, std::string_view("\0\0\0\1", 4));
    return old ? "QCOW" : "QCOW2";
  }
  for (const HeadMagic& m : kHeadMagics)
    if (Holds(head, m.offset, m.magic)) return m.format;
  // A 512-byte footer puts "conectix" 512 bytes from the end; an early 511-byte footer puts it 511
  // from the end.
  if (HoldsFromEnd(tail, kVhdFooterSize, "conectix") ||
      HoldsFromEnd(tail, kVhdFooterSize - 1, "conectix"))
    return "VHD";
  if (HoldsFromEnd(tail, kDmgTrailerSize, "koly")) return "DMG";
  // Returned for a raw image and for any file without a known magic.
  return "";
}

}  // namespace qmx::layout
