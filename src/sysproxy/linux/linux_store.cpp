/*
 * Chooses the proxy store for the running Linux desktop from XDG_CURRENT_DESKTOP. It returns null
 * with a reason when the desktop is unknown or its schema or tools are missing.
 */
#include "sysproxy/linux/linux_store.h"

#include "platform/environment.h"
#include "sysproxy/desktop_settings.h"
#include "sysproxy/linux/gnome_store.h"
#include "sysproxy/linux/kde_store.h"

namespace tarnwick::sysproxy {

std::shared_ptr<Store> makeLinuxStore(std::string* reason) {
  // say writes the reason only when the caller gave a place for it, and it returns null, so each
  // failure branch is a single return.
  auto say = [reason](std::string text) {
    if (reason) *reason = std::move(text);
    return nullptr;
  };
  auto desktop = platform::environmentVariable("XDG_CURRENT_DESKTOP").value_or("");
  switch (desktop_settings::desktopFamily(desktop)) {
    case desktop_settings::DesktopFamily::Gnome:
      if (!GnomeStore::schemaInstalled()) return say("the GNOME proxy settings schema is not installed");
      return std::make_shared<GnomeStore>();
    case desktop_settings::DesktopFamily::Kde:
      if (auto tools = KdeStore::findTools()) return std::make_shared<KdeStore>(*tools);
      return say("KDE's kreadconfig and kwriteconfig are not installed");
    case desktop_settings::DesktopFamily::None: break;
  }
  // Reached for DesktopFamily::None. An unset variable reads as empty and gets its own message.
  return say(desktop.empty() ? "no desktop named in XDG_CURRENT_DESKTOP"
                             : "no proxy setting known for the desktop \"" + desktop + "\"");
}

}  // namespace tarnwick::sysproxy
