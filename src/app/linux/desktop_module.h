#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/linux/session_shell.h"
#include "desktop/menu_layer.h"
#include "notify/notify.h"
#include "sysproxy/store.h"

// The desktop module: the program's Linux desktop code that needs GLib, GIO and gdk-pixbuf
// (the status notifier tray, desktop notifications, the portal, the GNOME and KDE proxy
// stores), built as a loadable library of its own so that a program without a desktop
// session never maps those libraries. It is opened only when the session has a bus, from
// one place that follows from the program's own location (lib/tarnwick beside the "bin"
// folder), and it resolves everything else (the log, the menu tree, ...) against the
// program that opened it, so every global exists once.
namespace tarnwick::app {

// Raised whenever `DesktopModule` changes, so a module left over from another build is
// refused instead of called through a table of another shape.
inline constexpr std::uint32_t kDesktopModuleVersion = 1;

// The one symbol the module exports with C linkage: a function returning its table.
inline constexpr const char* kDesktopModuleEntry = "tarnwick_desktop_module";
inline constexpr const char* kDesktopModuleFileName = "tarnwick-desktop.so";

struct DesktopModule {
  // First, so any build can read it: kDesktopModuleVersion of the module's build.
  std::uint32_t version;
  // The session's tray; the reason there is none otherwise.
  base::Result<std::unique_ptr<desktop::MenuLayer>> (*openTray)();
  // The session's notification server; the reason there is none otherwise.
  base::Result<std::shared_ptr<notify::Backend>> (*openNotifications)();
  // The portal and the desktop's default applications, for the shell.
  std::shared_ptr<desktop::SessionShellServices> (*shellServices)();
  // The desktop's proxy store; null with the reason in `whyNone` where it has none.
  std::shared_ptr<sysproxy::Store> (*proxyStore)(std::string* whyNone);
};

using DesktopModuleEntry = const DesktopModule* (*)();

// Where the program looks for the module: `<folder of executable>/../lib/tarnwick/`.
std::filesystem::path desktopModulePath(const std::filesystem::path& executable);

// Opens the module at `file` and checks its version; the module stays loaded for the rest
// of the process (GLib cannot be unloaded safely, and nor can anything bound from it). The error says what went wrong: the file
// missing, a symbol the program does not provide, no entry, or another version.
base::Result<const DesktopModule*> loadDesktopModule(const std::filesystem::path& file);

// The program's module, looked up once: null when the session has no bus or the module
// cannot be loaded, after one log line saying why.
const DesktopModule* sessionDesktopModule();

}  // namespace tarnwick::app
