// The user's signatures loaded at start-up, as the scanner tells of them:
// the external signature file (-V, EXTSIGS, XTERNAL.SIG) and the signature
// lists of --signatures. A file in error is said with a key wait, and the
// run goes on with what could be loaded.
#pragma once

#include "scanner/app/settings.h"

namespace qmx::scan {

// The external signature file of scanner.externalSignatures.
void LoadExternalSignatures(Scanner& scanner);
// The lists of scanner.signatureLists.
void LoadSignatureLists(Scanner& scanner);

}  // namespace qmx::scan
