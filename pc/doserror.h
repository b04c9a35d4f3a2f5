// DOS error numbers as INT 21h reports them, their texts, and the mapping
// from host errno values.
#pragma once

namespace qmx::pc::doserr {

constexpr int Ok = 0;
constexpr int InvalidFunction = 1;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int OutOfMemory = 8;
constexpr int InvalidDrive = 15;
constexpr int NoMoreFiles = 18;
constexpr int WriteProtected = 19;
constexpr int ReadFault = 30;
constexpr int GeneralFailure = 31;
constexpr int SharingViolation = 32;
constexpr int LockViolation = 33;
constexpr int DiskFull = 39;
constexpr int FileExists = 80;
constexpr int CannotMakeDirectory = 82;
constexpr int InvalidParameter = 87;
// Not a DOS number: DOS cannot have two names that differ only in case, a
// case-sensitive host can. Such a name is refused rather than guessed.
constexpr int AmbiguousName = 256;

// The text shown with an error number, in the C library's words where it has
// them ("Permission denied" for 5).
const char* Text(int code);

// Maps a host errno value to the DOS error number a program would have seen.
int FromErrno(int err);

}  // namespace qmx::pc::doserr
