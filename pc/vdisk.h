// Disk images of emulators and virtual machines (86Box/PCem and Virtual PC
// VHDs, QEMU QCOW/QCOW2, VMware and VirtualBox VMDKs) read as disks, through
// the libraries that know each format (libvhdi, libqcow, libvmdk). They are
// only read: writing into a format of its own is left to the tools that made
// it, and the user is told how to convert an image to a raw one to write it.
//
// The libraries are loaded when the first image of their format is opened,
// so that a run that meets none pays nothing for them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pc/dosfs.h"
#include "pc/geometry.h"
#include "pc/sectordevice.h"

namespace qmx::pc {

// How to make a raw image of a container one, said wherever one cannot be
// written or read here.
inline constexpr std::string_view kConvertToRaw = "qemu-img convert -O raw IN OUT.img";

// A container image opened for reading: every write answers WriteProtected.
class ContainerDevice : public SectorDevice {
 public:
  uint8_t Write(uint64_t, std::span<const uint8_t>) override { return biosstatus::WriteProtected; }
  bool ReadOnly() const override { return true; }
  // The format's name, as layout::ContainerImageFormat gives it.
  virtual std::string_view Format() const = 0;
  // The geometry the format records, when it records one (a VHD's footer).
  virtual std::optional<ImageGeometry> RecordedGeometry() const { return std::nullopt; }
};

// True for a format (named as layout::ContainerImageFormat names it) that is
// read here.
bool IsReadableContainer(std::string_view format);

// Opens the image at `path`, whose header says it is in `format`, for
// reading. Null with a one-line reason (without the path) when the format is
// not one read here, its library cannot be loaded or cannot read it, or it
// needs something it does not hold (a parent disk, a key). A flat VMDK's
// data file is looked for beside `path`, or in `extentFolder` when given.
std::unique_ptr<ContainerDevice> OpenContainerImage(std::string_view format,
                                                    const std::string& path, std::string& error,
                                                    const std::string& extentFolder = {});

// The same for an image a walk listed and opened as `file`, whose host path
// is `hostPath`. The libraries open by path, and a path may have been made to
// name another file since it was listed: the path is opened again, checked
// to be the same file (device and inode) and handed to the library as
// /proc/self/fd/N, which stays that file. Refused when it is not the same
// file, or has no host path (an image inside another image).
std::unique_ptr<ContainerDevice> OpenListedContainerImage(std::string_view format,
                                                          const std::string& hostPath,
                                                          const DosFile& file, std::string& error);

}  // namespace qmx::pc
