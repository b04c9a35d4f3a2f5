// A drive over a host directory: its DOS files and directories are the
// host's regular files and directories below it. Everything else the host
// may have there is kept out: named pipes and devices are never opened,
// links to directories never followed, kernel file systems (proc, sysfs,
// ...) not listed, and a file opened through an open directory is the very
// one that was listed, or nothing.
#pragma once

#include <memory>
#include <string>

#include "pc/drive.h"

namespace qmx::pc {

class HostDrive final : public Drive {
 public:
  // The drive over `root`, an absolute, normalised host path: 0, or the
  // DOS error when it is missing or no directory.
  static int Make(const std::string& root, std::shared_ptr<Drive>& drive);

  void Spell(DrivePath& path) override;
  int Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
              bool* exists) override;
  bool Identify(const DrivePath& path, uint64_t& device, uint64_t& inode) override;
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

 private:
  explicit HostDrive(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

// Takes over an open host descriptor as an open file, closed with it (null
// for -1): for tests and tools that hold a descriptor already.
std::unique_ptr<DriveFile> AdoptHostFile(int fd);

}  // namespace qmx::pc
