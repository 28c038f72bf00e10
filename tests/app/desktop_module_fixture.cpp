// Stand-ins for a desktop module that the program must refuse: built once with an entry of
// another version (FIXTURE_VERSION) and once without any entry.
#include "app/linux/desktop_module.h"

#ifdef FIXTURE_VERSION
extern "C" __attribute__((visibility("default"))) const tarnwick::app::DesktopModule* tarnwick_desktop_module() {
  static const tarnwick::app::DesktopModule module{
      .version = FIXTURE_VERSION,
      .openTray = nullptr,
      .openNotifications = nullptr,
      .shellServices = nullptr,
      .proxyStore = nullptr,
  };
  return &module;
}
#else
extern "C" __attribute__((visibility("default"))) int tarnwick_something_else() { return 0; }
#endif
