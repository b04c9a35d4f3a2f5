#include "scanner/app/sigload.h"

#include <cstdio>

#include "common/format.h"
#include "scanner/app/dialog.h"
#include "scanner/app/reportlog.h"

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

bool LoadSignatureLists(Scanner& scanner) {
  pc::Console& console = scanner.pc.console();
  const SignatureListFiles files = ReadSignatureLists(scanner.signatureLists);
  // A list the user named and that cannot be read would leave a run that
  // looks like a scan with it: nothing is scanned.
  if (!files.problems.empty()) {
    scanner.run.reason = files.problems.front() + ".";
    scanner.run.exitCode = 128;
    return false;
  }
  if (files.lists.empty()) return true;
  const std::vector<std::string> lines =
      AddSignatureLists(files.lists, scanner.signatureLists.report, scanner.signatures);
  // What was loaded and refused goes where the user looks in every mode:
  // the screen, the report log, and standard error beside a script's output.
  console.Write("\r\n");
  for (const std::string& line : lines) {
    console.Write(line + "\r\n");
    ReportLine(scanner, line + "\r\n");
    if (scanner.output.Scripted())
      SayOnStandardError(scanner, line.substr(line.find_first_not_of(' ')));
  }
  return true;
}

}  // namespace qmx::scan
