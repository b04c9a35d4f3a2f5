// Finding and loading the external signature file.
#include "scanner/engine/extsig.h"

namespace qmx::scan {

void SetExternalSignatureFile(ExternalSignatureLocation& location, std::string_view path) {
  location.path = std::string(path);
  location.explicitPath = true;
}

bool LocateExternalSignatureFile(pc::DosFs& dos, ExternalSignatureLocation& location) {
  if (location.explicitPath) return !location.path.empty() && dos.Exists(location.path);
  // The current directory is tried before \QMX30 on the current drive, and the first found is
  // recorded as an explicit path, so a later call checks only that file.
  for (const char* candidate : {"XTERNAL.SIG", "\\QMX30\\XTERNAL.SIG"}) {
    if (dos.Exists(candidate)) {
      SetExternalSignatureFile(location, candidate);
      return true;
    }
  }
  return false;
}

ExternalSignatureFileLoad LoadExternalSignatureFile(pc::DosFs& dos,
                                                    const ExternalSignatureLocation& location,
                                                    SignatureDatabase& database) {
  ExternalSignatureFileLoad load;
  std::string bytes;
  bool tooLarge = false;
  // A read error is checked before the size flag, so a failing read reports Faulty even if the
  // file was also too large; nothing is appended in either case.
  if (dos.ReadWholeFile(location.path, bytes, kSignatureFileLimit, tooLarge) != 0) {
    load.outcome = ExternalSignatureFileLoad::Outcome::Faulty;
    return load;
  }
  if (tooLarge) {
    load.outcome = ExternalSignatureFileLoad::Outcome::TooLarge;
    return load;
  }
  const ExternalSignatureLoad parsed = ParseExternalSignatureText(bytes);
  // A record that AppendExternal refuses (a nonzero return) is only left out of the stored count;
  // it does not change the outcome.
  for (const MaskedSignatureRecord& record : parsed.records)
    if (database.AppendExternal(record) == 0) ++load.stored;
  // Faulty here still keeps every record already appended, so stored can be above zero.
  if (parsed.errors > 0) load.outcome = ExternalSignatureFileLoad::Outcome::Faulty;
  return load;
}

}  // namespace qmx::scan
