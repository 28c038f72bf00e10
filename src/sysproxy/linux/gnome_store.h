#pragma once

#include <memory>
#include <mutex>

#include "sysproxy/store.h"

namespace tarnwick::sysproxy {

// The proxy setting of GNOME and the desktops built on its settings, through GSettings
// (schema org.gnome.system.proxy and its http, https and socks children), in this
// process. On/off is the mode: "manual" reads as on; switching on sets "manual" and
// switching off sets "none". An automatic configuration ("auto") reads as off, as a
// configuration script does on Windows, and is left alone when switched off; one that
// switching on replaced comes back when this store switches the manual proxy off again.
class GnomeStore : public Store {
 public:
  // Whether the schema is installed; without it every `open` fails.
  static bool schemaInstalled();

  base::Result<std::unique_ptr<Session>> open() override;
  // Writes reach the settings daemon.
  void refresh() override;

 private:
  class SettingsSession;
  struct Memory {
    std::mutex mutex;
    bool replacedAutomatic = false;
  };
  std::shared_ptr<Memory> memory_ = std::make_shared<Memory>();
};

}  // namespace tarnwick::sysproxy
