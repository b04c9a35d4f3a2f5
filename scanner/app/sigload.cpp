#include "scanner/app/sigload.h"

#include "common/format.h"

namespace qmx::scan {

void LoadExternalSignatures(Scanner& scanner) {
  pc::Console& console = scanner.pc.console();
  const ExternalSignatureLocation& location = scanner.externalSignatures;
  console.Write("\r\n Loading external virus signatures . . .\r\n");
  const ExternalSignatureFileLoad load =
      LoadExternalSignatureFile(scanner.pc.dos(), location, scanner.signatures);
  switch (load.outcome) {
    case ExternalSignatureFileLoad::Outcome::TooLarge:
      console.Write(
          common::Format(" %s is larger than 1 MB: not loaded.\r\n", location.path.c_str()));
      break;
    case ExternalSignatureFileLoad::Outcome::Faulty:
      console.Write(" There is an error in the external signature file!\r\n");
      WaitForKey(scanner.pc, kPressAKeyLoader);
      break;
    case ExternalSignatureFileLoad::Outcome::Loaded:
      console.Write(common::Format(" Total external signatures loaded: %d\r\n", load.stored));
      break;
  }
}

void LoadSignatureLists(Scanner& scanner) {
  pc::Console& console = scanner.pc.console();
  const SignatureListFiles files = ReadSignatureLists(scanner.signatureLists);
  // The rest of the run still has the built-in signatures and the other
  // lists; the user sees why a list is missing and can stop here.
  for (const std::string& problem : files.problems) {
    console.Write("\r\n " + problem + "\r\n");
    WaitForKey(scanner.pc, kPressAKeyLoader);
    console.Write("\r\n");
  }
  if (files.lists.empty()) return;
  const std::vector<std::string> lines =
      AddSignatureLists(files.lists, scanner.signatureLists.report, scanner.signatures);
  console.Write("\r\n");
  for (const std::string& line : lines)
    console.Write(line + "\r\n");
}

}  // namespace qmx::scan
