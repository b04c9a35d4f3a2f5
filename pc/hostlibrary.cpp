/*
 * Wraps dlopen and dlsym; nothing closes the handle, and a failed load leaves it null.
 */
#include "pc/hostlibrary.h"

#include <dlfcn.h>

namespace qmx::pc {

HostLibrary::HostLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

void* HostLibrary::Symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace qmx::pc
