// The verdict for one file: classification, entry window, tail, exclusions,
// signatures, special detectors, heuristics, and the optional full pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// The verdict on one file, with the numbers the DOS program gave its
// verdicts: below zero the file is not known to be clean.
enum class ScanVerdict : int16_t {
  Unreadable = -2,
  Infected = -1,
  Clean = 0,
  Suspicious = 1,
};

enum class FileKind { Exe, DeviceDriver, Com, Undetermined };

struct FileType {
  FileKind kind = FileKind::Undetermined;
  uint32_t entry = 0;  // file offset of the entry window; 0 when undetermined
};

// Classifies a file from its first bytes (up to 28; fewer for a short file).
FileType ClassifyFile(std::span<const uint8_t> header, uint32_t fileSize);
// What the matcher is told a file of the type is.
ScanKind ScanKindOf(FileKind kind);
// True when the window starts like a known harmless EXE entry (a print-and-exit
// stub, or a widely used executable compressor): such files are not checked further.
bool HasExeExclusion(std::span<const uint8_t> window);
// The system files of network software, whose access errors stay quiet.
bool IsNetworkSystemFile(std::string_view path);

constexpr size_t kScanBufferSize = 8192;

// A file whose bytes are already in memory (a member unpacked from an
// archive): scanned from there, never opened.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  uint16_t date = 0;  // its packed DOS date
};

// What one file scan needs from its caller.
struct FileScanContext {
  pc::DosFs& dos;
  const SignatureDatabase& db;
  bool fullScan = false;
  bool heuristicScan = false;
  std::span<uint8_t> buffer;  // at least kScanBufferSize bytes: head window + tail
  // Opens the file for reading (0 or a DOS error). The directory walk opens
  // the file it listed through its directory handle; without an opener the
  // path is opened.
  std::function<int(pc::DosFile&)> open = {};
  // Set for a file in memory; `open` and the path are then not used to read it.
  const MemoryFile* memory = nullptr;
};

// What made a finding: an exact record, a record with wildcards, a special
// detector (a decryptor's shape, which no record confirms) or the heuristic.
enum class Finder : uint8_t { None, Signature, Masked, Detector, Heuristic };

// What one file scan found.
// An archive a scanned file holds: a DOS program carrying one behind its own
// load image (a self-extracting archive), or an archive under a program's
// name. Readable: one the archive reader opens (ZIP, LHA, 7z, RAR, CAB);
// Arj: an ARJ archive, which nothing here reads.
enum class CarriedArchive { None, Readable, Arj };
// The end of an EXE's load image as its header gives it (0: no EXE header).
uint64_t ExeImageEnd(std::span<const uint8_t> header);
// Which archive the bytes at the end of the image begin, if any.
CarriedArchive ArchiveBehindStub(std::span<const uint8_t> tail);
// Which archive a file's first bytes begin, if any.
CarriedArchive ArchiveAtStart(std::span<const uint8_t> head);

struct FileScanResult {
  ScanVerdict verdict = ScanVerdict::Clean;
  // Looked for in every file that was read, whatever the verdict.
  CarriedArchive appended = CarriedArchive::None;
  std::string name;  // the virus, when infected
  Finder finder = Finder::None;
  // With a signature's finding: the file offset of the signature's first
  // byte. A special detector or the heuristic knows no one place.
  std::optional<uint64_t> offset;
  // The DOS error of an open or a read that failed (the verdict is then
  // unreadable); the caller says it unless the file is a network system file.
  int error = 0;
};

// The verdict for one file. Files of 16 bytes or less are clean without
// being opened.
[[nodiscard]] FileScanResult ScanFile(FileScanContext& context, std::string_view path,
                                      uint32_t size);

}  // namespace qmx::scan
