// A drive without files: the letter of a BIOS disk whose files are not read
// (a diskette or disk image without a FAT volume, or one given only for its
// boot records). Its root directory exists and holds nothing, so the boot
// records can still be checked; nothing can be created on it, and no host
// file is ever reached through it.
#pragma once

#include <memory>
#include <string>

#include "pc/drive.h"

namespace qmx::pc {

class FilelessDrive final : public Drive {
 public:
  void Spell(DrivePath& path) override { path.asSpelled = false; }
  int Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
              bool* exists) override;
  bool Identify(const DrivePath&, uint64_t&, uint64_t&) override { return false; }
  int EnterDirectory(const DrivePath& path) override;
  int Find(const DrivePath& directory, std::string_view wildcard, uint8_t attributeMask,
           FindState& state) override;
  int Open(const DrivePath& path, OpenMode mode, std::unique_ptr<DriveFile>& file) override;
  int Create(const DrivePath& path, bool mustBeNew, std::unique_ptr<DriveFile>& file) override;
  int CreateTemporary(const DrivePath& directory, std::unique_ptr<DriveFile>& file,
                      std::string& name) override;
  int Delete(const DrivePath& path) override;
  int Rename(const DrivePath& from, Drive& toDrive, const DrivePath& to, bool replacing) override;
  int GetAttributes(const DrivePath& path, uint8_t& attributes) override;
  int SetAttributes(const DrivePath& path, uint8_t attributes) override;
  int MakeDirectory(const DrivePath& path) override;
  int OpenDirectory(const DrivePath& path, std::unique_ptr<DriveDirectory>& dir) override;
};

// The root of a drive without files, open: it lists nothing and takes
// nothing. A pc::DosDir that is not open answers as this does, too.
class FilelessDirectory final : public DriveDirectory {
 public:
  uint64_t Device() const override { return 0; }
  uint64_t Inode() const override { return 0; }
  int OpenSubdirectory(const FindEntry& entry, std::unique_ptr<DriveDirectory>& child) override;
  int List(uint8_t attributeMask, FindState& state) override;
  int StatAt(std::string_view name, FindEntry& entry) override;
  int OpenAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) override;
  int DeleteAt(const FindEntry& entry) override;
  int SpellingAt(std::string_view name, std::string& spelled) override;
  int OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                     bool& created) override;
  int CreateTemporaryAt(std::unique_ptr<DriveFile>& file, std::string& name) override;
  int RenameAt(std::string_view from, std::string_view to) override;
  int RemoveAt(std::string_view name) override;
  bool Names(std::string_view, uint64_t, uint64_t) override { return false; }
};

}  // namespace qmx::pc
