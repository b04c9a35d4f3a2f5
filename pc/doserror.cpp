/*
 * Gives the fixed message text for each DOS error number declared in doserror.h, and folds host
 * errno values into the nearest DOS number. Text answers "Unknown error" for any code it does not
 * name, including gaps between the named numbers. FromErrno answers GeneralFailure for any errno
 * it does not list. Both are pure switches with no state.
 */
#include "pc/doserror.h"

#include <cerrno>

namespace qmx::pc::doserr {

const char* Text(int code) {
  switch (code) {
    case Ok:
      return "No error";
    case InvalidFunction:
      return "Invalid function number";
    case FileNotFound:
      return "No such file or directory";
    case PathNotFound:
      return "Path not found";
    case TooManyOpenFiles:
      return "Too many open files";
    case AccessDenied:
      return "Permission denied";
    case InvalidHandle:
      return "Bad file number";
    case OutOfMemory:
      return "Not enough memory";
    case InvalidDrive:
      return "Invalid drive specified";
    case NoMoreFiles:
      return "No more files";
    case WriteProtected:
      return "Write-protected disk";
    case ReadFault:
      return "Read fault";
    case GeneralFailure:
      return "General failure";
    case SharingViolation:
      return "Sharing violation";
    case LockViolation:
      return "Lock violation";
    case DiskFull:
      return "No space left on device";
    case FileExists:
      return "File exists";
    case CannotMakeDirectory:
      return "Cannot make directory";
    case InvalidParameter:
      return "Invalid argument";
    case AmbiguousName:
      return "Name matches several host files that differ only in case";
    default:
      return "Unknown error";
  }
}

int FromErrno(int err) {
  switch (err) {
    case 0:
      return Ok;
    case ENOENT:
      return FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return PathNotFound;
    case EMFILE:
    case ENFILE:
      return TooManyOpenFiles;
    // Host refusals that are not strictly permissions, such as a directory opened as a file or an
    // absent device, take the nearest DOS number, access denied.
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return AccessDenied;
    case EBADF:
      return InvalidHandle;
    case ENOMEM:
      return OutOfMemory;
    case EROFS:
      return WriteProtected;
    case EIO:
      return ReadFault;
    case EBUSY:
    case ETXTBSY:
      return SharingViolation;
    // On platforms where EWOULDBLOCK equals EAGAIN, this label catches both.
    case EWOULDBLOCK:
      return LockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DiskFull;
    case EEXIST:
    // DOS has no "directory not empty" number, so that case is reported as the name still
    // existing.
    case ENOTEMPTY:
      return FileExists;
    case EINVAL:
      return InvalidParameter;
    default:
      return GeneralFailure;
  }
}

}  // namespace qmx::pc::doserr
