// The header of a DOS program in EXE form: its length in pages, the size of
// the header itself, the memory it asks for and the registers DOS loads it
// with. Programs for later systems start with such a header too, as a stub,
// and keep where their own header starts at offset 3Ch.
//
// The file scan classifies every file it opens from these bytes, so the
// header is read where it lies, field by field, through a view: no copy of
// it is made, and each accessor is the one load it was before it had a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/bytes.h"

namespace qmx::layout {

// Up to and including the overlay number.
inline constexpr size_t kExeHeaderSize = 28;
// The header counts the file in pages of 512 bytes. That is the format's own
// unit; it is the sector's size by coincidence, not because pages are sectors.
inline constexpr size_t kExePageSize = 512;
// The header's size and the initial segments count 16-byte paragraphs.
inline constexpr size_t kParagraphSize = 16;
// "MZ" read as a little-endian word, and "ZM", which DOS loads as well.
inline constexpr uint16_t kExeSignature = 0x5A4D;
inline constexpr uint16_t kExeSignatureSwapped = 0x4D5A;
static_assert(kExeSignature == ('Z' << 8 | 'M') && kExeSignatureSwapped == ('M' << 8 | 'Z'));

// Fields of the header, each a 16-bit word, from the file's start.
namespace exe {
inline constexpr size_t Signature = 0;
inline constexpr size_t LastPageBytes = 2;  // bytes used in the last page, 0 for all of it
inline constexpr size_t Pages = 4;          // pages in the file, the last one perhaps partly
inline constexpr size_t Relocations = 6;
inline constexpr size_t HeaderParagraphs = 8;
inline constexpr size_t MinAlloc = 10;  // paragraphs the program needs beyond its image
inline constexpr size_t MaxAlloc = 12;  // and the most it wants
inline constexpr size_t Ss = 14;        // relative to the load segment
inline constexpr size_t Sp = 16;
inline constexpr size_t Checksum = 18;
inline constexpr size_t Ip = 20;
inline constexpr size_t Cs = 22;  // relative to the load segment
inline constexpr size_t RelocationTable = 24;
inline constexpr size_t Overlay = 26;
// A 32-bit offset: where the header of a newer format (NE, LE, PE) begins.
inline constexpr size_t NewHeader = 0x3C;
static_assert(Signature + 2 == LastPageBytes && LastPageBytes + 2 == Pages &&
              Pages + 2 == Relocations);
static_assert(Relocations + 2 == HeaderParagraphs && HeaderParagraphs + 2 == MinAlloc &&
              MinAlloc + 2 == MaxAlloc);
static_assert(MaxAlloc + 2 == Ss && Ss + 2 == Sp && Sp + 2 == Checksum && Checksum + 2 == Ip &&
              Ip + 2 == Cs);
static_assert(Cs + 2 == RelocationTable && RelocationTable + 2 == Overlay &&
              Overlay + 2 == kExeHeaderSize);
static_assert(NewHeader == 60 && NewHeader >= kExeHeaderSize);
}  // namespace exe

// The fields of a header in the caller's buffer. The buffer holds at least
// the bytes of each field read (the whole header is 28 bytes, the new
// header's offset ends at byte 64).
class ExeHeaderView {
 public:
  constexpr explicit ExeHeaderView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  constexpr uint16_t Signature() const { return ReadLe16(bytes_, exe::Signature); }
  constexpr uint16_t LastPageBytes() const { return ReadLe16(bytes_, exe::LastPageBytes); }
  constexpr uint16_t Pages() const { return ReadLe16(bytes_, exe::Pages); }
  constexpr uint16_t Relocations() const { return ReadLe16(bytes_, exe::Relocations); }
  constexpr uint16_t HeaderParagraphs() const { return ReadLe16(bytes_, exe::HeaderParagraphs); }
  constexpr uint16_t MinAlloc() const { return ReadLe16(bytes_, exe::MinAlloc); }
  constexpr uint16_t MaxAlloc() const { return ReadLe16(bytes_, exe::MaxAlloc); }
  constexpr uint16_t Ss() const { return ReadLe16(bytes_, exe::Ss); }
  constexpr uint16_t Sp() const { return ReadLe16(bytes_, exe::Sp); }
  constexpr uint16_t Checksum() const { return ReadLe16(bytes_, exe::Checksum); }
  constexpr uint16_t Ip() const { return ReadLe16(bytes_, exe::Ip); }
  constexpr uint16_t Cs() const { return ReadLe16(bytes_, exe::Cs); }
  constexpr uint16_t RelocationTable() const { return ReadLe16(bytes_, exe::RelocationTable); }
  constexpr uint16_t Overlay() const { return ReadLe16(bytes_, exe::Overlay); }
  constexpr uint32_t NewHeaderOffset() const { return ReadLe32(bytes_, exe::NewHeader); }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace qmx::layout
