// The desktop module's entry: the table the program takes its GLib-based services from.
#include "app/linux/desktop_module.h"
#include "desktop/linux/session_shell.h"
#include "desktop/linux/status_notifier_layer.h"
#include "notify/linux/desktop_notifications.h"
#include "sysproxy/linux/linux_store.h"

namespace {

using namespace tarnwick;

// Each entry is a lambda, so loading the module opens no service until the program calls that
// entry. The version field carries the module's version constant alongside the entries.
const app::DesktopModule kModule{
    .version = app::kDesktopModuleVersion,
    .openTray = [] { return desktop::openStatusNotifierLayer(); },
    .openNotifications = [] { return notify::openDesktopNotifications(); },
    .shellServices = [] { return desktop::makeSessionShellServices(); },
    .proxyStore = [](std::string* whyNone) { return sysproxy::makeLinuxStore(whyNone); },
};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name. It returns the
// address of the static table, valid for as long as the module stays loaded.
extern "C" __attribute__((visibility("default"))) const tarnwick::app::DesktopModule* tarnwick_desktop_module() {
  return &kModule;
}
