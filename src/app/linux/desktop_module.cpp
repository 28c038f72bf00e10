#include "app/linux/desktop_module.h"

#include <dlfcn.h>

#include <mutex>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "platform/process.h"
#include "platform/session_bus.h"

namespace tarnwick::app {

std::filesystem::path desktopModulePath(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "lib" / "tarnwick" / kDesktopModuleFileName;
}

base::Result<const DesktopModule*> loadDesktopModule(const std::filesystem::path& file) {
  std::string name = base::pathToUtf8(file);
  // Every symbol bound now, so a module that needs what this program lacks fails here and
  // not at its first call; its own symbols stay out of the program's lookups.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return base::fail(why ? std::string(why) : "cannot open " + name);
  }
  auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(handle, kDesktopModuleEntry));
  const DesktopModule* module = entry ? entry() : nullptr;
  if (module == nullptr) {
    ::dlclose(handle);
    return base::fail(base::format("%s has no %s", name, kDesktopModuleEntry));
  }
  if (module->version != kDesktopModuleVersion) {
    std::uint32_t found = module->version;
    ::dlclose(handle);
    return base::fail(base::format("%s is version %d, this program needs version %d (a module from another build)",
                                   name, found, kDesktopModuleVersion));
  }
  return module;
}

const DesktopModule* sessionDesktopModule() {
  // One load per process: the module and GLib stay for the process's life anyway.
  static std::once_flag once;
  static const DesktopModule* module = nullptr;
  std::call_once(once, [] {
    if (auto bus = platform::sessionBusAddress(); !bus) {
      base::log::printf("desktop: %s; running without the desktop", bus.error().text());
      return;
    }
    auto executable = platform::currentExecutablePath();
    if (!executable) {
      base::log::printf("desktop: %s; running without the desktop", executable.error().text());
      return;
    }
    auto loaded = loadDesktopModule(desktopModulePath(*executable));
    if (!loaded) {
      base::log::printf("desktop: module not loaded: %s; running without the desktop", loaded.error().text());
      return;
    }
    module = *loaded;
  });
  return module;
}

}  // namespace tarnwick::app
