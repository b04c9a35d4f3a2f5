/*
 * Opens VHD, QCOW/QCOW2 and VMDK disk images through the libvhdi, libqcow and libvmdk libraries,
 * loaded at run time, and serves them as ContainerDevice objects that read sectors by LBA. Each
 * library's functions are gathered into an Api struct on first use, and each format's Open
 * function fails with a message unless every function was found. An Open function opens the image,
 * checks the disk type and media size, and then reads the first sector before it hands the device
 * back. OpenContainerImage chooses the opener by format name. OpenListedContainerImage opens a
 * host file only when it is the one a DosFile already has open, and reaches it through
 * /proc/self/fd.
 */
#include "pc/vdisk.h"

#include <fcntl.h>
#include <libbfio.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "pc/hostlibrary.h"

namespace qmx::pc {
namespace {

// One function of a library, looked up when the library is first needed.
#define QMX_TAKE(library, name) name = reinterpret_cast<decltype(&::name)>((library).Symbol(#name))

// The first line of a library's error, and the error freed.
template <typename Error, typename Print, typename Free>
std::string ErrorLine(Error*& error, Print print, Free free) {
  // The buffer is zero-filled, so when there is no error or no print function the text stays empty
  // and the result is "unreadable".
  std::array<char, 512> text{};  // room for a message; nothing to do with sectors
  // The print function writes no more than text.size() bytes, so the std::string built from data()
  // below stops at the first zero byte.
  if (error && print) print(error, text.data(), text.size());
  // The free function takes the pointer by address and the error is passed by reference, so the
  // caller's error is released by this call.
  if (error && free) free(&error);
  std::string line(text.data());
  // Only the first line is kept: "bad header\nat offset 0" becomes "bad header".
  if (const size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line.empty() ? "unreadable" : line;
}

// The geometry a VHD's footer records (cylinders, heads, sectors per track
// from offset 38h), when the BIOS can address it and it reaches no further
// than the disk. A dynamic VHD starts with a copy of the footer; a fixed one
// has it only at its end.
std::optional<ImageGeometry> VhdFooterGeometry(const std::string& path, uint64_t sectors) {
  // The VHD footer is 512 bytes, and its geometry field sits at offset 0x38 within it.
  constexpr size_t kFooter = 512, kGeometryOffset = 0x38;
  // The file is opened by path here and not through the library's handle, because the footer is
  // read directly from the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<uint8_t, kFooter> footer{};
  // A dynamic VHD's footer copy at offset 0 is checked first, using the eight-byte cookie at the
  // start of the footer.
  bool found = ::pread(fd, footer.data(), kFooter, 0) == ssize_t(kFooter) &&
               std::memcmp(footer.data(), "conectix", 8) == 0;
  // When neither read matches, the size from lseek is also used to keep the tail read from going
  // below offset 0 on a file shorter than one footer.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  // A fixed VHD has its footer only in the last 512 bytes of the file.
  if (!found && end >= off_t(kFooter))
    found = ::pread(fd, footer.data(), kFooter, end - off_t(kFooter)) == ssize_t(kFooter) &&
            std::memcmp(footer.data(), "conectix", 8) == 0;
  ::close(fd);
  if (!found) return std::nullopt;
  const uint8_t* g = footer.data() + kGeometryOffset;
  // Cylinders are a big-endian 16-bit value: bytes 0x03 and 0xFF give 1023, and the next two bytes
  // are heads and sectors per track.
  const ImageGeometry geometry{(g[0] << 8) | g[1], g[2], g[3]};
  // The limits are 1 to 1024 cylinders and 1 to 63 sectors per track, with at least one head. A
  // geometry whose sector count exceeds the image's sectors is dropped rather than trusted.
  if (geometry.cylinders < 1 || geometry.cylinders > 1024 || geometry.heads < 1 ||
      geometry.sectorsPerTrack < 1 || geometry.sectorsPerTrack > 63 || geometry.Sectors() > sectors)
    return std::nullopt;
  return geometry;
}

// Pointers to the libvhdi functions the VHD path calls. Each member is named after the library
// function it holds.
struct VhdiApi {
  // The macro assigns each member the library's symbol of the same name, cast to the type the
  // libvhdi header declares for that function.
  explicit VhdiApi(const HostLibrary& l) {
    QMX_TAKE(l, libvhdi_file_initialize);
    QMX_TAKE(l, libvhdi_file_open);
    QMX_TAKE(l, libvhdi_file_close);
    QMX_TAKE(l, libvhdi_file_free);
    QMX_TAKE(l, libvhdi_file_get_disk_type);
    QMX_TAKE(l, libvhdi_file_get_media_size);
    QMX_TAKE(l, libvhdi_file_read_buffer_at_offset);
    QMX_TAKE(l, libvhdi_error_sprint);
    QMX_TAKE(l, libvhdi_error_free);
  }
  // All nine pointers must be non-null. Load returns this table only when Complete is true, so
  // callers never test single members.
  bool Complete() const {
    return libvhdi_file_initialize && libvhdi_file_open && libvhdi_file_close &&
           libvhdi_file_free && libvhdi_file_get_disk_type && libvhdi_file_get_media_size &&
           libvhdi_file_read_buffer_at_offset && libvhdi_error_sprint && libvhdi_error_free;
  }
  decltype(&::libvhdi_file_initialize) libvhdi_file_initialize;
  decltype(&::libvhdi_file_open) libvhdi_file_open;
  decltype(&::libvhdi_file_close) libvhdi_file_close;
  decltype(&::libvhdi_file_free) libvhdi_file_free;
  decltype(&::libvhdi_file_get_disk_type) libvhdi_file_get_disk_type;
  decltype(&::libvhdi_file_get_media_size) libvhdi_file_get_media_size;
  decltype(&::libvhdi_file_read_buffer_at_offset) libvhdi_file_read_buffer_at_offset;
  decltype(&::libvhdi_error_sprint) libvhdi_error_sprint;
  decltype(&::libvhdi_error_free) libvhdi_error_free;
};

// The libqcow function table, used the same way as VhdiApi. It adds the encryption and
// backing-file queries that QcowLacks needs.
struct QcowApi {
  explicit QcowApi(const HostLibrary& l) {
    QMX_TAKE(l, libqcow_file_initialize);
    QMX_TAKE(l, libqcow_file_open);
    QMX_TAKE(l, libqcow_file_close);
    QMX_TAKE(l, libqcow_file_free);
    QMX_TAKE(l, libqcow_file_get_encryption_method);
    QMX_TAKE(l, libqcow_file_get_utf8_backing_filename_size);
    QMX_TAKE(l, libqcow_file_get_media_size);
    QMX_TAKE(l, libqcow_file_read_buffer_at_offset);
    QMX_TAKE(l, libqcow_error_sprint);
    QMX_TAKE(l, libqcow_error_free);
  }
  bool Complete() const {
    return libqcow_file_initialize && libqcow_file_open && libqcow_file_close &&
           libqcow_file_free && libqcow_file_get_encryption_method &&
           libqcow_file_get_utf8_backing_filename_size && libqcow_file_get_media_size &&
           libqcow_file_read_buffer_at_offset && libqcow_error_sprint && libqcow_error_free;
  }
  decltype(&::libqcow_file_initialize) libqcow_file_initialize;
  decltype(&::libqcow_file_open) libqcow_file_open;
  decltype(&::libqcow_file_close) libqcow_file_close;
  decltype(&::libqcow_file_free) libqcow_file_free;
  decltype(&::libqcow_file_get_encryption_method) libqcow_file_get_encryption_method;
  decltype(&::libqcow_file_get_utf8_backing_filename_size)
      libqcow_file_get_utf8_backing_filename_size;
  decltype(&::libqcow_file_get_media_size) libqcow_file_get_media_size;
  decltype(&::libqcow_file_read_buffer_at_offset) libqcow_file_read_buffer_at_offset;
  decltype(&::libqcow_error_sprint) libqcow_error_sprint;
  decltype(&::libqcow_error_free) libqcow_error_free;
};

// The libvmdk function table. It includes both ways of opening extents: by the data-file path for
// flat images, and through a libbfio pool for monolithic sparse ones.
struct VmdkApi {
  explicit VmdkApi(const HostLibrary& l) {
    QMX_TAKE(l, libvmdk_handle_initialize);
    QMX_TAKE(l, libvmdk_handle_open);
    QMX_TAKE(l, libvmdk_handle_open_extent_data_files);
    QMX_TAKE(l, libvmdk_handle_open_extent_data_files_file_io_pool);
    QMX_TAKE(l, libvmdk_handle_set_extent_data_files_path);
    QMX_TAKE(l, libvmdk_handle_close);
    QMX_TAKE(l, libvmdk_handle_free);
    QMX_TAKE(l, libvmdk_handle_get_disk_type);
    QMX_TAKE(l, libvmdk_handle_get_media_size);
    QMX_TAKE(l, libvmdk_handle_read_buffer_at_offset);
    QMX_TAKE(l, libvmdk_error_sprint);
    QMX_TAKE(l, libvmdk_error_free);
  }
  bool Complete() const {
    return libvmdk_handle_initialize && libvmdk_handle_open &&
           libvmdk_handle_open_extent_data_files &&
           libvmdk_handle_open_extent_data_files_file_io_pool &&
           libvmdk_handle_set_extent_data_files_path && libvmdk_handle_close &&
           libvmdk_handle_free && libvmdk_handle_get_disk_type && libvmdk_handle_get_media_size &&
           libvmdk_handle_read_buffer_at_offset && libvmdk_error_sprint && libvmdk_error_free;
  }
  decltype(&::libvmdk_handle_initialize) libvmdk_handle_initialize;
  decltype(&::libvmdk_handle_open) libvmdk_handle_open;
  decltype(&::libvmdk_handle_open_extent_data_files) libvmdk_handle_open_extent_data_files;
  decltype(&::libvmdk_handle_open_extent_data_files_file_io_pool)
      libvmdk_handle_open_extent_data_files_file_io_pool;
  decltype(&::libvmdk_handle_set_extent_data_files_path) libvmdk_handle_set_extent_data_files_path;
  decltype(&::libvmdk_handle_close) libvmdk_handle_close;
  decltype(&::libvmdk_handle_free) libvmdk_handle_free;
  decltype(&::libvmdk_handle_get_disk_type) libvmdk_handle_get_disk_type;
  decltype(&::libvmdk_handle_get_media_size) libvmdk_handle_get_media_size;
  decltype(&::libvmdk_handle_read_buffer_at_offset) libvmdk_handle_read_buffer_at_offset;
  decltype(&::libvmdk_error_sprint) libvmdk_error_sprint;
  decltype(&::libvmdk_error_free) libvmdk_error_free;
};

// The file IO pool of libvmdk (the libbfio it is linked with): a monolithic
// sparse VMDK is its own one extent, given to it as an open file rather than
// by the name its descriptor records (the file may have been renamed, or be
// open under /proc/self/fd).
struct BfioApi {
  // These are taken from libbfio itself, so the pool handed to libvmdk is built by the same
  // library that libvmdk reads it with.
  explicit BfioApi(const HostLibrary& l) {
    QMX_TAKE(l, libbfio_file_initialize);
    QMX_TAKE(l, libbfio_file_set_name);
    QMX_TAKE(l, libbfio_handle_free);
    QMX_TAKE(l, libbfio_pool_initialize);
    QMX_TAKE(l, libbfio_pool_append_handle);
    QMX_TAKE(l, libbfio_pool_free);
  }
  bool Complete() const {
    return libbfio_file_initialize && libbfio_file_set_name && libbfio_handle_free &&
           libbfio_pool_initialize && libbfio_pool_append_handle && libbfio_pool_free;
  }
  decltype(&::libbfio_file_initialize) libbfio_file_initialize;
  decltype(&::libbfio_file_set_name) libbfio_file_set_name;
  decltype(&::libbfio_handle_free) libbfio_handle_free;
  decltype(&::libbfio_pool_initialize) libbfio_pool_initialize;
  decltype(&::libbfio_pool_append_handle) libbfio_pool_append_handle;
  decltype(&::libbfio_pool_free) libbfio_pool_free;
};

#undef QMX_TAKE

// A library's functions, the library loaded on the first call; null when it
// cannot be loaded or lacks one of them.
template <typename Api>
const Api* Load(const char* soname) {
  // Function-local statics are initialized once per Api type, and C++ makes that initialization
  // thread-safe. A library that fails to load stays unloaded for the life of the process, and
  // later calls return null again without retrying.
  static const HostLibrary library(soname);
  static const Api api(library);
  // The table's completeness is checked on every call. It never changes after construction, so a
  // given Api type always gets the same answer.
  return api.Complete() ? &api : nullptr;
}

const VhdiApi* Vhdi() {
  return Load<VhdiApi>(QMX_LIBVHDI_SONAME);
}
const QcowApi* Qcow() {
  return Load<QcowApi>(QMX_LIBQCOW_SONAME);
}
const VmdkApi* Vmdk() {
  return Load<VmdkApi>(QMX_LIBVMDK_SONAME);
}
const BfioApi* Bfio() {
  return Load<BfioApi>(QMX_LIBBFIO_SONAME);
}

// soname is the library name built into the program, so the message names the exact file the
// loader looked for.
std::string NotLoaded(const char* soname) {
  return std::string("the library that reads it (") + soname + ") cannot be loaded";
}

// Sectors through a library's read at an offset; whatever it cannot give
// is a sector not found.
template <typename ReadAt>
uint8_t ReadThrough(ReadAt readAt, uint64_t lba, std::span<uint8_t> sectors) {
  // The byte offset is lba times the sector size: at 512 bytes a sector, LBA 10 starts at byte
  // 5120.
  const ssize_t got = readAt(sectors.data(), sectors.size(), off64_t(lba * layout::kSectorSize));
  // A short read or a negative return both map to SectorNotFound, so callers see only two
  // outcomes.
  return got == ssize_t(sectors.size()) ? biosstatus::Ok : biosstatus::SectorNotFound;
}

// Why the first sector of an image that opened cannot be read, "" when it
// can. A header may claim what the file does not hold (a block table past
// its end, say); the libraries open such an image and fail only on reading,
// which must not leave the disk to be taken as one that holds nothing.
template <typename Handle, typename Error, typename Print, typename Free>
std::string FirstSectorFault(std::string_view format, Handle* handle,
                             ssize_t (*readAt)(Handle*, void*, size_t, off64_t, Error**),
                             Print print, Free free) {
  // A single sector is read from offset 0, and the error is captured this time so the library's
  // reason reaches the message.
  std::array<uint8_t, layout::kSectorSize> first{};
  Error* fault = nullptr;
  // An empty string means success. Callers test error.empty() to decide whether to keep the
  // device.
  if (readAt(handle, first.data(), first.size(), 0, &fault) == ssize_t(first.size())) return {};
  return "the " + std::string(format) +
         " cannot be read: its first sector: " + ErrorLine(fault, print, free);
}

// A read-only sector device over an open libvhdi file. It also keeps the geometry found in the
// footer, if any.
class VhdDevice final : public ContainerDevice {
 public:
  // The device takes ownership of file and frees it on destruction. The api reference must outlive
  // the device, which holds because Load's table is static.
  VhdDevice(const VhdiApi& api, libvhdi_file_t* file, uint64_t bytes,
            std::optional<ImageGeometry> geometry)
      : api_(api), file_(file), sectors_(SectorCount(bytes)), geometry_(geometry) {}
  // The file is closed before it is freed, which is the order libvhdi requires. Errors at either
  // step are ignored because the destructor has nowhere to report them.
  ~VhdDevice() override {
    api_.libvhdi_file_close(file_, nullptr);
    api_.libvhdi_file_free(&file_, nullptr);
  }
  VhdDevice(const VhdDevice&) = delete;
  VhdDevice& operator=(const VhdDevice&) = delete;

  uint64_t Sectors() const override { return sectors_; }
  // Requests that run past sectors_ are refused before the library is called, so the library only
  // ever sees in-range offsets.
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override {
    if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
    return ReadThrough(
        [this](void* b, size_t n, off64_t at) {
          return api_.libvhdi_file_read_buffer_at_offset(file_, b, n, at, nullptr);
        },
        lba, sectors);
  }
  std::string_view Format() const override { return "VHD"; }
  std::optional<ImageGeometry> RecordedGeometry() const override { return geometry_; }

 private:
  const VhdiApi& api_;
  libvhdi_file_t* file_;
  uint64_t sectors_;
  std::optional<ImageGeometry> geometry_;
};

// A sector device over a libqcow file. format_ records whether it was opened as QCOW or QCOW2 and
// is echoed by Format().
class QcowDevice final : public ContainerDevice {
 public:
  // format is stored as a string_view, so the characters it points to must stay alive as long as
  // the device does.
  QcowDevice(const QcowApi& api, libqcow_file_t* file, uint64_t bytes, std::string_view format)
      : api_(api), file_(file), sectors_(SectorCount(bytes)), format_(format) {}
  ~QcowDevice() override {
    api_.libqcow_file_close(file_, nullptr);
    api_.libqcow_file_free(&file_, nullptr);
  }
  QcowDevice(const QcowDevice&) = delete;
  QcowDevice& operator=(const QcowDevice&) = delete;

  uint64_t Sectors() const override { return sectors_; }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override {
    if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
    return ReadThrough(
        [this](void* b, size_t n, off64_t at) {
          return api_.libqcow_file_read_buffer_at_offset(file_, b, n, at, nullptr);
        },
        lba, sectors);
  }
  std::string_view Format() const override { return format_; }

 private:
  const QcowApi& api_;
  libqcow_file_t* file_;
  uint64_t sectors_;
  std::string_view format_;
};

// A sector device over a libvmdk handle. For a monolithic sparse image it also holds the libbfio
// pool that the handle reads its extent through.
class VmdkDevice final : public ContainerDevice {
 public:
  VmdkDevice(const VmdkApi& api, libvmdk_handle_t* handle, libbfio_pool_t* pool, uint64_t bytes)
      : api_(api), handle_(handle), pool_(pool), sectors_(SectorCount(bytes)) {}
  // The handle is closed and freed before the pool, because the handle reads through the pool
  // while it is open.
  ~VmdkDevice() override {
    api_.libvmdk_handle_close(handle_, nullptr);
    api_.libvmdk_handle_free(&handle_, nullptr);
    // pool_ is non-null only when PoolOfFile succeeded, and that required Bfio() to be complete,
    // so Bfio() here is not null.
    if (pool_) Bfio()->libbfio_pool_free(&pool_, nullptr);
  }
  VmdkDevice(const VmdkDevice&) = delete;
  VmdkDevice& operator=(const VmdkDevice&) = delete;

  uint64_t Sectors() const override { return sectors_; }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override {
    if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
    return ReadThrough(
        [this](void* b, size_t n, off64_t at) {
          return api_.libvmdk_handle_read_buffer_at_offset(handle_, b, n, at, nullptr);
        },
        lba, sectors);
  }
  std::string_view Format() const override { return "VMDK"; }

 private:
  const VmdkApi& api_;
  libvmdk_handle_t* handle_;
  libbfio_pool_t* pool_;  // the extent of a monolithic sparse VMDK, null for a flat one
  uint64_t sectors_;
};

// Appends the conversion hint kConvertToRaw to a reason, for images this code will not read as
// they are.
std::string Convert(std::string_view what) {
  return std::string(what) + "; convert with " + std::string(kConvertToRaw);
}

// Returns a VHD device, or null with error set. The comma expressions set error and return null in
// one statement.
std::unique_ptr<ContainerDevice> OpenVhd(const std::string& path, std::string& error) {
  const VhdiApi* api = Vhdi();
  if (!api) return error = NotLoaded(QMX_LIBVHDI_SONAME), nullptr;
  libvhdi_file_t* file = nullptr;
  libvhdi_error_t* fault = nullptr;
  if (api->libvhdi_file_initialize(&file, &fault) != 1)
    return error = ErrorLine(fault, api->libvhdi_error_sprint, api->libvhdi_error_free), nullptr;
  uint32_t type = 0;
  size64_t bytes = 0;
  // LIBVHDI_OPEN_READ opens the file read-only. Whether the open succeeded is remembered so the
  // cleanup path closes only what was opened.
  const bool opened = api->libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &fault) == 1;
  // The checks short-circuit, so type and bytes are read only after a successful open. A
  // differencing disk is refused even though it opened.
  if (!opened || api->libvhdi_file_get_disk_type(file, &type, &fault) != 1 ||
      api->libvhdi_file_get_media_size(file, &bytes, &fault) != 1 ||
      type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
    // The differencing case is tested first. When an earlier call failed, type is still 0 and the
    // library's message is used instead.
    error = type == LIBVHDI_DISK_TYPE_DIFFERENTIAL
                ? "differencing VHD: needs its parent; convert with qemu-img convert -O raw"
                : "the VHD cannot be read: " +
                      ErrorLine(fault, api->libvhdi_error_sprint, api->libvhdi_error_free);
    // Cleanup mirrors the destructor: close when opened, then always free the file that initialize
    // created.
    if (opened) api->libvhdi_file_close(file, nullptr);
    api->libvhdi_file_free(&file, nullptr);
    return nullptr;
  }
  // The device is made before the first-sector check so that, if the check fails, returning null
  // destroys it and closes the file. The footer's geometry is bounded by the media size in whole
  // sectors.
  auto device = std::make_unique<VhdDevice>(*api, file, bytes,
                                            VhdFooterGeometry(path, bytes / layout::kSectorSize));
  // The check uses the same file as the device, which now owns it.
  error = FirstSectorFault("VHD", file, api->libvhdi_file_read_buffer_at_offset,
                           api->libvhdi_error_sprint, api->libvhdi_error_free);
  if (!error.empty()) return nullptr;
  return device;
}

// Why a QCOW image that opened still cannot be read alone, "" when it can.
std::string QcowLacks(const QcowApi& api, libqcow_file_t* file, std::string_view format) {
  // A query that fails counts the same as an encrypted image, because method is then untrusted.
  uint32_t method = 0;
  size_t backing = 0;
  if (api.libqcow_file_get_encryption_method(file, &method, nullptr) != 1 ||
      method != LIBQCOW_ENCRYPTION_METHOD_NONE)
    return Convert("encrypted " + std::string(format) + ": its key is not given here");
  // A failed backing-file query is ignored, and only a reported non-zero name size refuses the
  // image.
  if (api.libqcow_file_get_utf8_backing_filename_size(file, &backing, nullptr) == 1 && backing > 0)
    return Convert(std::string(format) + " with a backing file: needs it");
  return {};
}

// Follows the same steps as OpenVhd, with one more step: QcowLacks may refuse an image that opened
// fine.
std::unique_ptr<ContainerDevice> OpenQcow(std::string_view format, const std::string& path,
                                          std::string& error) {
  const QcowApi* api = Qcow();
  if (!api) return error = NotLoaded(QMX_LIBQCOW_SONAME), nullptr;
  libqcow_file_t* file = nullptr;
  libqcow_error_t* fault = nullptr;
  if (api->libqcow_file_initialize(&file, &fault) != 1)
    return error = ErrorLine(fault, api->libqcow_error_sprint, api->libqcow_error_free), nullptr;
  size64_t bytes = 0;
  const bool opened = api->libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &fault) == 1;
  // error is set only on a successful open. An empty result lets the media-size step run.
  if (opened) error = QcowLacks(*api, file, format);
  // The conditions short-circuit, so the media size is asked only when the image opened and
  // QcowLacks found nothing.
  if (!opened || !error.empty() || api->libqcow_file_get_media_size(file, &bytes, &fault) != 1) {
    // A refusal from QcowLacks is kept. Only a library failure gets the generic message with the
    // library's error line.
    if (error.empty())
      error = "the " + std::string(format) + " cannot be read: " +
              ErrorLine(fault, api->libqcow_error_sprint, api->libqcow_error_free);
    if (opened) api->libqcow_file_close(file, nullptr);
    api->libqcow_file_free(&file, nullptr);
    return nullptr;
  }
  auto device = std::make_unique<QcowDevice>(*api, file, bytes, format);
  error = FirstSectorFault(format, file, api->libqcow_file_read_buffer_at_offset,
                           api->libqcow_error_sprint, api->libqcow_error_free);
  if (!error.empty()) return nullptr;
  return device;
}

// A pool holding the one file at `path`, for a monolithic sparse VMDK's
// extent; null when libbfio cannot be had.
libbfio_pool_t* PoolOfFile(const std::string& path) {
  // Builds a one-file pool from a path, and gives null at each failing step after freeing whatever
  // it created.
  const BfioApi* api = Bfio();
  libbfio_handle_t* file = nullptr;
  libbfio_pool_t* pool = nullptr;
  int entry = 0;
  // Bfio() is checked first, so the function gives null when libbfio cannot be loaded.
  if (!api || api->libbfio_file_initialize(&file, nullptr) != 1) return nullptr;
  if (api->libbfio_file_set_name(file, path.c_str(), path.size(), nullptr) != 1 ||
      api->libbfio_pool_initialize(&pool, 0, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES,
                                   nullptr) != 1) {
    api->libbfio_handle_free(&file, nullptr);
    return nullptr;
  }
  // The handle is opened read-only when it joins the pool. entry receives its index, which is not
  // used further.
  if (api->libbfio_pool_append_handle(pool, &entry, file, LIBBFIO_OPEN_READ, nullptr) != 1) {
    api->libbfio_handle_free(&file, nullptr);
    api->libbfio_pool_free(&pool, nullptr);
  }
  return pool;
}

// Opens the extents of a VMDK whose descriptor is open: a monolithic sparse
// one is its own extent; a flat one's extent is found by the name its
// descriptor gives, beside it (in `folder` when the descriptor was opened
// through a name that has no folder of its own, /proc/self/fd/N).
bool OpenVmdkExtents(const VmdkApi& api, libvmdk_handle_t* handle, int type,
                     const std::string& path, const std::string& folder, libbfio_pool_t*& pool,
                     libvmdk_error_t*& fault) {
  // Only monolithic sparse and flat types reach this function, so this branch handles the flat
  // data file.
  if (type != LIBVMDK_DISK_TYPE_MONOLITHIC_SPARSE) {
    // An empty folder leaves libvmdk to look for the data file by its own rules. A non-empty
    // folder replaces them with the descriptor's directory.
    if (!folder.empty() && api.libvmdk_handle_set_extent_data_files_path(
                               handle, folder.c_str(), folder.size(), &fault) != 1)
      return false;
    return api.libvmdk_handle_open_extent_data_files(handle, &fault) == 1;
  }
  // The pool is given to the caller through a reference before the open, so the caller can free it
  // even when the open fails.
  pool = PoolOfFile(path);
  return pool && api.libvmdk_handle_open_extent_data_files_file_io_pool(handle, pool, &fault) == 1;
}

std::unique_ptr<ContainerDevice> OpenVmdk(const std::string& path, const std::string& folder,
                                          std::string& error) {
  // Follows the VHD pattern, but opening the extents is a separate step, chosen by disk type.
  const VmdkApi* api = Vmdk();
  if (!api) return error = NotLoaded(QMX_LIBVMDK_SONAME), nullptr;
  libvmdk_handle_t* handle = nullptr;
  libvmdk_error_t* fault = nullptr;
  if (api->libvmdk_handle_initialize(&handle, &fault) != 1)
    return error = ErrorLine(fault, api->libvmdk_error_sprint, api->libvmdk_error_free), nullptr;
  int type = LIBVMDK_DISK_TYPE_UNDEFINED;
  size64_t bytes = 0;
  libbfio_pool_t* pool = nullptr;
  const bool opened =
      api->libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &fault) == 1;
  // known is false when the open failed, when the type query failed, or when the type is neither
  // of the two supported ones.
  const bool known =
      opened && api->libvmdk_handle_get_disk_type(handle, &type, &fault) == 1 &&
      (type == LIBVMDK_DISK_TYPE_MONOLITHIC_SPARSE || type == LIBVMDK_DISK_TYPE_MONOLITHIC_FLAT);
  // The extents are opened and the size is read only when the type is known. An earlier failure
  // skips the later calls.
  if (!known || !OpenVmdkExtents(*api, handle, type, path, folder, pool, fault) ||
      api->libvmdk_handle_get_media_size(handle, &bytes, &fault) != 1) {
    // An opened but unsupported type gets the conversion advice. Every other failure gets the
    // library's error line.
    error = opened && !known
                ? Convert("a VMDK that is neither monolithic sparse nor flat")
                : "the VMDK cannot be read: " +
                      ErrorLine(fault, api->libvmdk_error_sprint, api->libvmdk_error_free);
    if (fault) api->libvmdk_error_free(&fault);
    if (opened) api->libvmdk_handle_close(handle, nullptr);
    api->libvmdk_handle_free(&handle, nullptr);
    if (pool) Bfio()->libbfio_pool_free(&pool, nullptr);
    return nullptr;
  }
  // The device takes both the handle and the pool, so its destructor releases them if the
  // first-sector check fails below.
  auto device = std::make_unique<VmdkDevice>(*api, handle, pool, bytes);
  error = FirstSectorFault("VMDK", handle, api->libvmdk_handle_read_buffer_at_offset,
                           api->libvmdk_error_sprint, api->libvmdk_error_free);
  if (!error.empty()) return nullptr;
  return device;
}

}  // namespace

// Accepts the same four names that OpenContainerImage dispatches on, and is case-sensitive.
bool IsReadableContainer(std::string_view format) {
  return format == "VHD" || format == "QCOW" || format == "QCOW2" || format == "VMDK";
}

std::unique_ptr<ContainerDevice> OpenContainerImage(std::string_view format,
                                                    const std::string& path, std::string& error,
                                                    const std::string& extentFolder) {
  // QCOW and QCOW2 share one opener, and the name given is passed on for messages and for
  // Format().
  if (format == "VHD") return OpenVhd(path, error);
  if (format == "QCOW" || format == "QCOW2") return OpenQcow(format, path, error);
  if (format == "VMDK") return OpenVmdk(path, extentFolder, error);
  // Any other format leaves the device null, with this message in error.
  error = "a " + std::string(format) + " image is not read here";
  return nullptr;
}

namespace {

// A descriptor of the host file at `host`, when it is the file `file` has
// open; -1 otherwise.
int SameHostFile(const std::string& host, const DosFile& file) {
  // A device and inode of zero are only placeholders. Identify fills them, and the function
  // returns -1 when it cannot.
  uint64_t device = 0, inode = 0;
  if (host.empty() || !file.Identify(device, inode)) return -1;
  // O_NOFOLLOW refuses a symbolic link in the last part of the path. O_NONBLOCK keeps the open
  // from blocking on a FIFO, which S_ISREG then rejects.
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  // The descriptor is kept only for a regular file whose device and inode match the open DosFile,
  // so a different file now at the same path is refused.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == device &&
      uint64_t(st.st_ino) == inode)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

std::unique_ptr<ContainerDevice> OpenListedContainerImage(std::string_view format,
                                                          const std::string& hostPath,
                                                          const DosFile& file, std::string& error) {
  // A format image is opened only when hostPath names the same file that file has open. Otherwise
  // the caller gets the error below.
  const int fd = SameHostFile(hostPath, file);
  if (fd < 0) {
    error = "a " + std::string(format) + " image is opened only as a file of the host";
    return nullptr;
  }
  // A flat VMDK's descriptor names its data file, which lies beside it.
  const size_t slash = hostPath.find_last_of('/');
  // The folder keeps its trailing slash: "/img/disk.vmdk" gives "/img/", and a bare name gives
  // ".".
  const std::string folder = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
  // The library opens /proc/self/fd/N, which reaches the very file checked above instead of
  // looking the name up again. The descriptor is closed after the open, because the libraries open
  // the path themselves.
  auto device = OpenContainerImage(format, "/proc/self/fd/" + std::to_string(fd), error, folder);
  ::close(fd);
  return device;
}

}  // namespace qmx::pc
