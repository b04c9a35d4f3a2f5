// Reference versions of the matcher and of the special detectors, for the
// tests and the benchmarks only: no program links them.
//
// The reference matcher reaches the matcher's answers the plain way, with
// code of its own: every 16-byte window put through the word filter in turn
// and looked up by a binary search of the hashes, every anchor position
// looked up in the sorted masked table, every record compared byte by byte. The
// reference detectors are the engine's own detector bodies with the anchor
// bytes found by a plain byte loop in place of memchr; for the six that the
// engine runs in one shared walk over the window (Flip, Ontario-3, Necro,
// Starship, Phoenix, Haifa), each is its own search, as it was written
// before the walk. Both give the same
// answer as the functions in match.h and detect.h for every input; the tests
// check exactly that and the benchmarks show what the engine's versions gain.
//
// The detectors that search for no anchor byte (PC Flu, Tremor, SatanBug)
// have one version only, the engine's.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scanner/engine/detect_window.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"
#include "scanner/engine/sigrules.h"

namespace qmx::scan::reference {

int MatchSignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer, std::string& name,
                    ScanKind scanKind);
int MatchSignaturesAnywhere(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                            std::string& name, ScanKind scanKind);
int MatchMemorySignatures(const SignatureDatabase& db, std::span<const uint8_t> buffer,
                          std::string& name, ScanKind scanKind);

// The masked records' search as it was before its candidates were thinned
// out a chunk at a time (masked_search_reference.cpp): the same contract as
// detail::SearchMasked, on the same paths.
const MaskedSignatureRecord* SearchMaskedBefore(MatcherPath path, const SignatureDatabase& db,
                                                std::span<const uint8_t> buffer, size_t limit,
                                                size_t tail, bool listOnly, size_t& at);

// The anchor search as the loop it stands for: each byte of from..end-1 in
// turn. The same contract as detail::MemchrFinder.
struct ByteLoopFinder {
  static detail::Pos Next(const uint8_t* base, uint8_t v, detail::Pos from, detail::Pos end) {
    for (detail::Pos i = from; i < end; ++i) {
      if (base[i] == v) return i;
    }
    return end;
  }
};

// The choice of table records as it was first written (see
// sigrules_choose_reference.cpp): the same contract as sigrules::SelectRecords.
sigrules::Selection SelectRecords(const sigrules::SourceSet& src, sigrules::Limits limits,
                                  const sigrules::Prior& prior);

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
int DetectVxPx(std::span<const uint8_t> w);
int DetectMte(std::span<const uint8_t> w);
int DetectTremor(std::span<const uint8_t> w);
int DetectSatanBug(std::span<const uint8_t> w);
int DetectDsme(std::span<const uint8_t> w);

}  // namespace qmx::scan::reference
