// An inner step of the matcher, open to the tests that hold it against the
// earlier version it replaced. The matcher's users need only match.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan::detail {

// The masked records' search on the given path: anchors at positions before
// `limit`, the walk from one anchor to the next ending when no more than
// `tail` bytes of that stretch lie past the last anchor tried; with listOnly
// only the records of the user's lists. The record found (and in `at` the
// offset it matches from), or nullptr with `at` left alone.
const MaskedSignatureRecord* SearchMasked(MatcherPath path, const SignatureDatabase& db,
                                          std::span<const uint8_t> buffer, size_t limit,
                                          size_t tail, bool listOnly, size_t& at);

}  // namespace qmx::scan::detail
