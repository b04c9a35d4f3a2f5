// A drive whose files are in a FAT volume of a BIOS disk (pc/fatvolume.h):
// the same requests as on a host directory, answered from the volume's
// directories and clusters.
#pragma once

#include <memory>
#include <string>

#include "pc/drive.h"

namespace qmx::pc {

class FatVolume;

class FatDrive final : public Drive {
 public:
  // `noFiles` answers while the disk's boot sector claims no FAT volume at
  // all (another diskette may be put in at any time; a volume that claims
  // FAT and cannot be read answers with its error instead).
  FatDrive(std::shared_ptr<FatVolume> volume, std::shared_ptr<Drive> noFiles)
      : volume_(std::move(volume)), noFiles_(std::move(noFiles)) {}

  Drive& Answering() override;
  std::string VolumeProblem() override;
  std::string VolumeShortfall() override;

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
  struct Place;
  // What the path names: 0 with its entry (or the root), FileNotFound with
  // the directory where its last name is missing, or another DOS error.
  int Locate(const DrivePath& path, Place& place) const;

  std::shared_ptr<FatVolume> volume_;
  std::shared_ptr<Drive> noFiles_;
};

}  // namespace qmx::pc
