#include "repair/sectorfile.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/format.h"
#include "pc/doserror.h"
#include "pc/hostnewfile.h"
#include "pc/hostpath.h"

namespace qmx::repair {
namespace {

constexpr int kBlue = 1, kRed = 4, kLightGrey = 7, kWhite = 15;
constexpr int kSingleLines = 1;

// The C library's number for a DOS error, as the run-time maps them; 0 for
// errors it has no number for.
int ErrnoOf(int dosError) {
  namespace e = pc::doserr;
  switch (dosError) {
    case e::FileNotFound:
    case e::PathNotFound:
      return ENOENT;
    case e::TooManyOpenFiles:
      return EMFILE;
    case e::AccessDenied:
    case e::SharingViolation:
    case e::LockViolation:
      return EACCES;
    case e::InvalidHandle:
      return EBADF;
    case e::OutOfMemory:
      return ENOMEM;
    case e::InvalidDrive:
      return ENODEV;
    case e::WriteProtected:
      return EROFS;
    case e::DiskFull:
      return ENOSPC;
    case e::FileExists:
      return EEXIST;
    case e::InvalidParameter:
      return EINVAL;
    case pc::kDosErrorNotReady:
    case e::ReadFault:
    case e::GeneralFailure:
      return EIO;
    default:
      return 0;
  }
}

// The file error report after a failed step. A drive that was not ready or
// write-protected went through the critical-error handler: its drive and
// error are what the user is shown. Any other failure has nothing to do
// with a critical error met before (one retried with success, or one of an
// earlier operation); that one is dropped and the failure's own text shown.
// `text`: the failure in words when no DOS error stands for it.
void ReportFailure(Repair& r, int dosError, std::string_view text = {}) {
  Tui& tui = r.tui;
  const bool fault = dosError == pc::kDosErrorNotReady || dosError == pc::kDosErrorWriteProtected;
  // Which kind of report ReportFileError showed is no concern of the caller:
  // the failure has been told either way.
  if (fault && r.errors.pendingCriticalError != PendingCritical::None) {
    (void)ReportFileError(tui, r.errors, ErrnoOf(dosError));
    return;
  }
  // A critical error met before, and retried with success, is dropped unshown.
  (void)TakePendingCriticalError(r.errors);
  const int error = ErrnoOf(dosError);
  if (text.empty() && error > 0) {
    (void)ReportFileError(tui, r.errors, error);
    return;
  }
  tui.tty.Put('\a');
  const std::string words = " " + std::string(text.empty() ? pc::doserr::Text(dosError) : text);
  ShowErrorWindow(tui, r.errors, 3, words);
}

// "[ OVERWRITE ]": true for Y. A window that cannot open writes nothing.
bool AskOverwrite(Repair& r, std::string_view name) {
  TextWindow window = MakeWindow(10, 12, 70, 17, kBlue, kLightGrey, kWhite, kRed, kSingleLines,
                                 true, "[ OVERWRITE ]");
  if (OpenWindow(r.tui, window) != 0) {
    ErrorBeep(r.machine());
    return false;
  }
  PrintF(r.tui, "\r\n %s already exists. Overwrite it (Y/N)? ", std::string(name).c_str());
  const bool yes = AskYesNo(r.tui);
  CloseWindow(r.tui, window);
  return yes;
}

// A new file of an unused name in `directory` ("QMX12345.TMP"), made as any
// file the user creates (the usual permissions, not a private temporary's).
[[nodiscard]] int CreateBeside(Repair& r, const std::string& directory, pc::DosFile& file,
                               std::string& path) {
  pc::DosFs& dos = r.machine().dos();
  uint32_t seed = r.machine().clock().Ticks() * 2654435761u;
  int rc = pc::doserr::FileExists;
  for (int attempt = 0; attempt < 100 && rc == pc::doserr::FileExists; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    path = directory + common::Format("QMX%05u.TMP", (seed >> 8) % 100000u);
    rc = dos.CreateNew(path, file);
  }
  return rc;
}

// A host file's failure: its errno in the library's words, a link that
// stands where the file goes in words of its own.
void ReportHostFailure(Repair& r, int error, const std::string& path) {
  if (error == ELOOP) {
    ReportFailure(r, 0,
                  "A link stands at " + pc::HostBaseName(path) + ": nothing written through it.");
    return;
  }
  (void)TakePendingCriticalError(r.errors);  // one met before has nothing to do with it
  (void)ReportFileError(r.tui, r.errors, error);
}

int ReadHostSectorFile(Repair& r, const std::string& path,
                       std::span<uint8_t, layout::kSectorSize> buffer) {
  std::vector<uint8_t> bytes;
  if (const int rc = pc::ReadHostFileStart(path, buffer.size(), bytes); rc != 0) {
    ReportHostFailure(r, rc, path);
    return -1;
  }
  if (bytes.size() < buffer.size()) {
    ReportFailure(r, 0, "File is shorter than 512 bytes.");
    return -1;
  }
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return 0;
}

int WriteHostSectorFile(Repair& r, const std::string& path,
                        std::span<const uint8_t, layout::kSectorSize> buffer,
                        int replaceWithoutAsking) {
  int rc = 0;
  switch (pc::LookAtHostPath(path)) {
    case pc::HostEntryKind::Missing:
      rc = pc::WriteNewHostFile(path, buffer);
      break;
    case pc::HostEntryKind::Regular:
      if (!replaceWithoutAsking && !AskOverwrite(r, path)) return -1;
      rc = pc::ReplaceHostFile(path, buffer);
      break;
    case pc::HostEntryKind::Link:
      rc = ELOOP;
      break;
    case pc::HostEntryKind::Directory:
      rc = EISDIR;
      break;
    case pc::HostEntryKind::Other:
      rc = EINVAL;
      break;
  }
  if (rc == 0) return 0;
  ReportHostFailure(r, rc, path);
  return -1;
}

}  // namespace

bool IsHostPathName(std::string_view name) {
  return name.find('/') != std::string_view::npos || name == "~";
}

std::string ResolveHostPathName(const Repair& r, std::string_view name) {
  if (!r.hostHome.empty() && (name == "~" || name.starts_with("~/")))
    return pc::NormalizeHostPath(r.hostHome + std::string(name.substr(1)));
  if (name.starts_with("/") || r.hostStartDirectory.empty()) return pc::NormalizeHostPath(name);
  return pc::NormalizeHostPath(pc::JoinHostPath(r.hostStartDirectory, name));
}

std::string WhereSectorFileIs(Repair& r, std::string_view name) {
  if (IsHostPathName(name)) return ResolveHostPathName(r, name);
  pc::DosFs& dos = r.machine().dos();
  std::string full(name), host;
  (void)dos.FullPath(name, full);  // a name that does not expand is shown as typed
  if (dos.HostPath(full, host) == 0 && !host.empty()) return host;
  return full;
}

void PutWrittenTo(Repair& r, std::string_view name) {
  PrintF(r.tui, "\r\n Written to %s", WhereSectorFileIs(r, name).c_str());
}

int ReadSectorFile(Repair& r, std::string_view name,
                   std::span<uint8_t, layout::kSectorSize> buffer) {
  pc::DosFs& dos = r.machine().dos();
  if (name.empty()) {
    ReportFailure(r, pc::doserr::FileNotFound);
    return -1;
  }
  if (IsHostPathName(name)) return ReadHostSectorFile(r, ResolveHostPathName(r, name), buffer);
  pc::DosFile file;
  if (const int rc = dos.Open(name, pc::OpenMode::Read, file); rc != 0) {  // fopen
    ReportFailure(r, rc);
    return -1;
  }
  size_t count = 0;
  const int rc = file.Read(buffer, count);  // fread
  file.Close();
  if (rc != 0) {
    ReportFailure(r, rc);
    return -1;
  }
  if (count < buffer.size()) {
    ReportFailure(r, 0, "File is shorter than 512 bytes.");
    return -1;
  }
  return 0;
}

int WriteSectorFile(Repair& r, std::string_view name,
                    std::span<const uint8_t, layout::kSectorSize> buffer,
                    int replaceWithoutAsking) {
  if (IsHostPathName(name))
    return WriteHostSectorFile(r, ResolveHostPathName(r, name), buffer, replaceWithoutAsking);
  pc::DosFs& dos = r.machine().dos();
  std::string full;
  if (name.empty() || dos.FullPath(name, full) != 0) {
    ReportFailure(r, name.empty() ? pc::doserr::FileNotFound : pc::doserr::InvalidDrive);
    return -1;
  }
  uint8_t attributes = 0;
  const int found = dos.GetAttributes(name, attributes);
  if (found == pc::kDosErrorNotReady || found == pc::kDosErrorWriteProtected) {
    ReportFailure(r, found);
    return -1;
  }
  if (found == 0 && (attributes & pc::dosattr::Directory)) {
    ReportFailure(r, pc::doserr::AccessDenied);  // a directory is no file to replace
    return -1;
  }
  if (found == 0 && !replaceWithoutAsking && !AskOverwrite(r, name)) return -1;
  if (found == 0 && (attributes & pc::dosattr::ReadOnly)) {
    ReportFailure(r, pc::doserr::AccessDenied);  // DOS creates no file over a read-only one
    return -1;
  }

  // The sector goes into a new file beside the old one first; only a complete
  // file takes the name.
  const std::string directory = full.substr(0, full.rfind('\\') + 1);
  pc::DosFile file;
  std::string temporary;
  if (const int rc = CreateBeside(r, directory, file, temporary); rc != 0) {  // fopen
    ReportFailure(r, rc);
    return -1;
  }
  // A temporary that cannot be removed stays under its temporary name; the
  // file that was asked for is untouched either way.
  auto fail = [&](int rc) {
    file.Close();
    (void)dos.Delete(temporary);
    ReportFailure(r, rc);
    return -1;
  };
  size_t count = 0;
  if (const int rc = file.Write(buffer, count); rc != 0 || count < buffer.size())  // fwrite
    return fail(rc != 0 ? rc : pc::doserr::DiskFull);
  if (const int rc = file.Commit(); rc != 0) return fail(rc);
  if (const int rc = file.Close(); rc != 0) return fail(rc);
  if (const int rc = dos.RenameReplacing(temporary, full); rc != 0) return fail(rc);
  return 0;
}

}  // namespace qmx::repair
