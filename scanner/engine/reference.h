// Reference implementations of the matcher and the special detectors.
//
// These are the straightforward versions the optimised engine was derived
// from: the shift-or word filter walked a byte at a time with a binary search
// of the hash array, the masked records' anchor probe with its byte sets,
// and each detector walking its window byte by byte. They give the same
// answer as the functions in match.h and detect.h for every input, and exist
// so that the tests can check exactly that and the benchmarks can show what
// the optimisation gained. No program links them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan::reference {

int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind);
int MatchMemorySignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                          std::string& name, ScanKind scanKind);

int DetectSpecial(std::span<const uint8_t> window, bool exeFile, std::string& name);

int DetectFlip(std::span<const uint8_t> w);
int DetectMalteseAmoeba(std::span<const uint8_t> w);
int DetectOntario3(std::span<const uint8_t> w);
int DetectNecro(std::span<const uint8_t> w);
int DetectTequila(std::span<const uint8_t> w);
int DetectInvoluntary(std::span<const uint8_t> w);
int DetectStarship(std::span<const uint8_t> w);
int DetectPhoenix(std::span<const uint8_t> w);
int DetectHaifa(std::span<const uint8_t> w);
int DetectPcFlu(std::span<const uint8_t> w);
int DetectVxPx(std::span<const uint8_t> w);
int DetectMte(std::span<const uint8_t> w);
int DetectTremor(std::span<const uint8_t> w);
int DetectSatanBug(std::span<const uint8_t> w);
int DetectDsme(std::span<const uint8_t> w);

}  // namespace qmx::scan::reference
