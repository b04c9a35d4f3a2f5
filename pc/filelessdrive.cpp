/*
 * Answers every drive call for a drive whose root exists and holds nothing, giving the errors DOS
 * would give on an empty disk. Each Drive method first passes its path through Resolve: the root
 * gives Ok, one name under it gives FileNotFound, a deeper path gives PathNotFound, and a name
 * that would be made in the root gives AccessDenied. The method then passes that result on or
 * gives its own refusal. FilelessDirectory needs no path at all: a listing ends at once, lookups
 * find nothing, and anything that would make or rename a file is refused.
 */
#include "pc/filelessdrive.h"

#include "pc/doserror.h"

namespace qmx::pc {

// Only the root is there. A name in it is missing, and one that would be
// made there is refused (AccessDenied): the drive takes no files.
int FilelessDrive::Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
                           bool* exists) {
  const size_t depth = path.parts.size();
  if (exists) *exists = true;
  host.clear();
  if (depth == 0) return doserr::Ok;
  // A single name that may be missing is one about to be made in the root, so it is refused rather
  // than reported missing: Create of "A.TXT" gets AccessDenied.
  if (depth == 1 && lastMayBeMissing) return doserr::AccessDenied;
  // One name under the root is a missing file; two or more, as "DIR\A.TXT", need a directory that
  // is not there.
  return depth == 1 ? doserr::FileNotFound : doserr::PathNotFound;
}

int FilelessDrive::EnterDirectory(const DrivePath& path) {
  std::string host;
  const int rc = Resolve(path, false, host, nullptr);
  // The single name is meant as a directory here, so its FileNotFound is reported as a missing
  // path.
  return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
}

int FilelessDrive::Find(const DrivePath& directory, std::string_view, uint8_t, FindState&) {
  std::string host;
  // Any failure of the directory path, even a missing single name, is a missing path; the root
  // itself lists nothing.
  if (int rc = Resolve(directory, false, host, nullptr); rc != 0) return doserr::PathNotFound;
  return doserr::NoMoreFiles;
}

// The root is the one thing there, and it is no file.
int FilelessDrive::Open(const DrivePath& path, OpenMode, std::unique_ptr<DriveFile>&) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  return doserr::FileNotFound;
}

int FilelessDrive::Create(const DrivePath& path, bool mustBeNew, std::unique_ptr<DriveFile>&) {
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  // Resolve refuses a name in the root, so only the root itself gets here: FileExists when the
  // file must be new, FileNotFound otherwise.
  return mustBeNew ? doserr::FileExists : doserr::FileNotFound;
}

int FilelessDrive::CreateTemporary(const DrivePath& directory, std::unique_ptr<DriveFile>&,
                                   std::string&) {
  std::string host;
  if (int rc = Resolve(directory, false, host, nullptr); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  // The root exists but takes no temporary file.
  return doserr::AccessDenied;
}

int FilelessDrive::Delete(const DrivePath& path) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  return doserr::FileNotFound;
}

int FilelessDrive::Rename(const DrivePath& from, Drive& toDrive, const DrivePath& to,
                          bool replacing) {
  std::string host;
  bool exists = false;
  if (int rc = Resolve(from, false, host, nullptr); rc != 0) return rc;
  // The target is resolved on its own drive, which may be another one.
  if (int rc = toDrive.Resolve(to, true, host, &exists); rc != 0) return rc;
  // Only the root passes the source check, so a rename always fails: AccessDenied when the target
  // exists and may not be replaced, FileNotFound otherwise.
  return exists && !replacing ? doserr::AccessDenied : doserr::FileNotFound;
}

int FilelessDrive::GetAttributes(const DrivePath& path, uint8_t&) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  return doserr::FileNotFound;
}

int FilelessDrive::SetAttributes(const DrivePath& path, uint8_t) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0) return rc;
  return doserr::FileNotFound;
}

int FilelessDrive::MakeDirectory(const DrivePath& path) {
  std::string host;
  bool exists = false;
  if (int rc = Resolve(path, true, host, &exists); rc != 0) return rc;
  // Only the root gets past Resolve here, and making it is refused like any other name.
  return doserr::AccessDenied;
}

int FilelessDrive::OpenDirectory(const DrivePath& path, std::unique_ptr<DriveDirectory>& dir) {
  std::string host;
  if (int rc = Resolve(path, false, host, nullptr); rc != 0)
    return rc == doserr::FileNotFound ? doserr::PathNotFound : rc;
  // The root opens to an empty directory.
  dir = std::make_unique<FilelessDirectory>();
  return doserr::Ok;
}

// There are no subdirectories to enter.
int FilelessDirectory::OpenSubdirectory(const FindEntry&, std::unique_ptr<DriveDirectory>&) {
  return doserr::PathNotFound;
}
int FilelessDirectory::List(uint8_t, FindState&) {
  return doserr::NoMoreFiles;
}
int FilelessDirectory::StatAt(std::string_view, FindEntry&) {
  return doserr::FileNotFound;
}
int FilelessDirectory::OpenAt(const FindEntry&, std::unique_ptr<DriveFile>&) {
  return doserr::FileNotFound;
}
int FilelessDirectory::DeleteAt(const FindEntry&) {
  return doserr::FileNotFound;
}
int FilelessDirectory::SpellingAt(std::string_view, std::string&) {
  return doserr::FileNotFound;
}
// Calls that would make or rename something are refused with AccessDenied; calls that look up a
// name give FileNotFound.
int FilelessDirectory::OpenOrCreateAt(std::string_view, std::unique_ptr<DriveFile>&, bool&) {
  return doserr::AccessDenied;
}
int FilelessDirectory::CreateTemporaryAt(std::unique_ptr<DriveFile>&, std::string&) {
  return doserr::AccessDenied;
}
int FilelessDirectory::RenameAt(std::string_view, std::string_view) {
  return doserr::AccessDenied;
}
int FilelessDirectory::RemoveAt(std::string_view) {
  return doserr::FileNotFound;
}

}  // namespace qmx::pc
