// Finding and loading the external signature file.
#include "common/doshelp.h"
#include "common/format.h"
#include "scanner/engine/extsig.h"

namespace qmx::scan {

void SetExternalSignatureFile(ExternalSignatureLocation& location, std::string_view path) {
  location.path = std::string(path);
  location.explicitPath = true;
}

int LocateExternalSignatureFile(pc::DosFs& dos, ExternalSignatureLocation& location) {
  if (location.explicitPath) return !location.path.empty() && dos.Exists(location.path) ? 1 : 0;
  for (const char* candidate : {"XTERNAL.SIG", "\\QMX30\\XTERNAL.SIG"}) {
    if (dos.Exists(candidate)) {
      SetExternalSignatureFile(location, candidate);
      return 1;
    }
  }
  return 0;
}

void LoadExternalSignatures(pc::Machine& machine, const ExternalSignatureLocation& location,
                            SignatureDatabase& database) {
  pc::Console& console = machine.console();
  console.Write("\r\n Loading external virus signatures . . .\r\n");
  std::string bytes;
  bool tooLarge = false;
  bool failed = machine.dos().ReadWholeFile(location.path, bytes, kSignatureFileLimit, tooLarge) != 0;
  if (!failed && tooLarge) {
    console.Write(common::Format(" %s is larger than 1 MB: not loaded.\r\n", location.path.c_str()));
    return;
  }
  int stored = 0;
  if (!failed) {
    const ExternalSignatureLoad load = ParseExternalSignatureText(bytes);
    for (const MaskedSignatureRecord& record : load.records)
      if (database.AppendExternal(record) == 0) ++stored;
    failed = load.errors > 0;
  }
  if (failed) {
    // The records read before and after a faulty entry stay loaded.
    console.Write(" There is an error in the external signature file!\r\n");
    console.Write("\r\n Press a key to continue  . . ");
    common::FlushKeyboard(machine.keyboard());
    console.Flush();
    machine.keyboard().ReadKey();
  } else {
    console.Write(common::Format(" Total external signatures loaded: %d\r\n", stored));
  }
}

}  // namespace qmx::scan
