// Container disk images (QCOW2, VHD, VMDK, VDI, ...): files that hold a
// disk's sectors in a format of their own. Read as raw sectors they give a
// header where the boot record should be, so they are recognised by their
// magic and refused, with the format named, instead of being scanned as
// nonsense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qmx::layout {

// Where each format puts its magic. Most put it at the start of the file;
// a fixed VHD has only a footer in its last 512 bytes (511 in early ones),
// and an Apple disk image its "koly" trailer in the last 512.
inline constexpr size_t kQcowMagicOffset = 0;  // "QFI\xFB", then a big-endian version
inline constexpr size_t kQcowVersionOffset = 4;
inline constexpr size_t kVhdCookieOffset = 0;  // "conectix" (also the footer's start)
inline constexpr size_t kVhdFooterSize = 512;
inline constexpr size_t kVhdxMagicOffset = 0;        // "vhdxfile"
inline constexpr size_t kVmdkMagicOffset = 0;        // "KDMV" sparse extent, "COWD" ESX sparse
inline constexpr size_t kVdiSignatureOffset = 0x40;  // 7F 10 DA BE
inline constexpr size_t kQedMagicOffset = 0;         // "QED\0"
inline constexpr size_t kParallelsMagicOffset = 0;   // "WithoutFreeSpace" / "WithouFreSpacExt"
inline constexpr size_t kDmgTrailerSize = 512;       // "koly" at its start
inline constexpr size_t kBochsMagicOffset = 0;       // "Bochs Virtual HD Image"
static_assert(kQcowVersionOffset == kQcowMagicOffset + 4);
static_assert(kVdiSignatureOffset + 4 <= 512 && kVhdFooterSize == kDmgTrailerSize);

// How many bytes of the file's start and end the test needs.
inline constexpr size_t kContainerHeadBytes = 512;
inline constexpr size_t kContainerTailBytes = 512;

// The name of the container format whose magic `head` (the file's first
// bytes) or `tail` (its last bytes) carries, or "" for anything else,
// a raw image among them. Either may be shorter than asked for (a small
// file); `tail` may overlap `head`.
std::string_view ContainerImageFormat(std::span<const uint8_t> head, std::span<const uint8_t> tail);

}  // namespace qmx::layout
