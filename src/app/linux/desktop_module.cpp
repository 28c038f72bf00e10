#include "app/linux/desktop_module.h"

#include <mutex>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "platform/linux/shared_library.h"
#include "platform/process.h"
#include "platform/session_bus.h"

namespace tarnwick::app {

std::filesystem::path desktopModulePath(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "lib" / "tarnwick" / kDesktopModuleFileName;
}

base::Result<const DesktopModule*> loadDesktopModule(const std::filesystem::path& file) {
  std::string name = base::pathToUtf8(file);
  // Every symbol is bound on opening, so a module that needs what this program lacks fails
  // here, not at its first call. A refused module stays mapped but is never called.
  auto library = platform::SharedLibrary::open(name);
  if (!library) return base::fail(library.error());
  DesktopModuleEntry entry = nullptr;
  if (auto bound = library->bind(entry, kDesktopModuleEntry); !bound) return base::fail(bound.error());
  const DesktopModule* module = entry();
  if (module == nullptr) return base::fail(base::format("%s has no desktop table", name));
  if (module->version != kDesktopModuleVersion) {
    return base::fail(base::format("%s is version %d, this program needs version %d (a module from another build)",
                                   name, module->version, kDesktopModuleVersion));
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
