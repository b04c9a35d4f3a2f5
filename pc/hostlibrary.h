// A shared library of the host loaded while the program runs, for a library
// that only some runs need (libarchive: only a scan that meets an archive).
#pragma once

namespace qmx::pc {

class HostLibrary {
 public:
  // Loads the library by the name the dynamic loader knows it by (its
  // soname), every symbol resolved at once and none of them made visible to
  // other libraries. It stays loaded to the end of the process, so the
  // functions taken from it may be called from anywhere until then.
  explicit HostLibrary(const char* soname);
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // The address of a symbol of the library; null when the library is not
  // loaded or has no such symbol.
  void* Symbol(const char* name) const;

 private:
  void* handle_;
};

}  // namespace qmx::pc
