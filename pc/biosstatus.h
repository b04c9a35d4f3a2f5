// The status byte the BIOS disk service leaves in AH: 00h done, anything
// else the reason it failed. Sector devices answer with the same codes, so
// that a failure deep down reaches the program as the BIOS would report it.
#pragma once

#include <cstdint>

namespace qmx::pc::biosstatus {

constexpr uint8_t Ok = 0x00;
constexpr uint8_t BadCommand = 0x01;  // request the BIOS cannot carry out (count 0, sector 0, ...)
constexpr uint8_t WriteProtected = 0x03;
constexpr uint8_t SectorNotFound = 0x04;  // past the geometry or past the end of the image
constexpr uint8_t DataError = 0x10;       // the host could not read the sector
constexpr uint8_t Timeout = 0x80;         // drive not ready / not present
constexpr uint8_t WriteFault = 0xCC;  // the host could not write the sector (or its undo record)

}  // namespace qmx::pc::biosstatus
