#include "platform/linux/shared_library.h"

#include <dlfcn.h>

#include "base/format.h"

namespace tarnwick::platform {
namespace {

// dlerror() keeps its text per thread and forgets it once read.
std::string loaderReason() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("no reason given");
}

}  // namespace

base::Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return base::fail(base::format("cannot load %s (%s)", name, loaderReason()));
  return SharedLibrary(handle, name);
}

base::Result<void*> SharedLibrary::find(const char* symbol) const {
  (void)::dlerror();
  void* address = ::dlsym(handle_, symbol);
  // Functions never sit at address zero, so a null one is a missing symbol.
  if (address == nullptr) return base::fail(base::format("%s has no %s (%s)", name_, symbol, loaderReason()));
  return address;
}

base::Status allBound(std::initializer_list<base::Status> results) {
  for (const base::Status& result : results) {
    if (!result) return base::fail(result.error());
  }
  return {};
}

}  // namespace tarnwick::platform
