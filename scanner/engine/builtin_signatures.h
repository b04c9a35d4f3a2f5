// The built-in signature tables. Their definitions are generated at build time
// by tools/siggen from the signature sources (data/builtin.sig and whatever
// QMX_SIGNATURE_SOURCES adds); the pattern bytes in them are scrambled.
#pragma once

#include <span>

#include "scanner/engine/sigdb.h"

namespace qmx::scan::generated {

std::span<const SignatureRecord> BuiltInFixedTable();
std::span<const MaskedSignatureRecord> BuiltInMaskedTable();

}  // namespace qmx::scan::generated
