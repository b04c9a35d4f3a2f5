// The user's signatures loaded at start-up, as the scanner tells of them:
// the external signature file (-V, EXTSIGS, XTERNAL.SIG) and the signature
// lists of --signatures. An external file in error is said with a key wait,
// and the run goes on with what could be loaded; a list named with
// --signatures that cannot be read stops the run.
#pragma once

#include "scanner/app/settings.h"

namespace qmx::scan {

// The external signature file of scanner.externalSignatures.
void LoadExternalSignatures(Scanner& scanner);
// The lists of scanner.signatureLists. False, with the run's reason and
// exit code 128 set, when one cannot be read.
bool LoadSignatureLists(Scanner& scanner);

}  // namespace qmx::scan
