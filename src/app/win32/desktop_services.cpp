/*
 * Builds the Windows desktop pieces: the tray menu and notifications from one tray desktop, the
 * Windows shell, and the proxy and log-on stores; the session tray, session notifications and
 * needs passed in are ignored.
 */
#include "app/desktop_services.h"

#include "autostart/win32/run_key_store.h"
#include "desktop/win32/windows_desktop.h"
#include "seed/seed.h"
#include "sysproxy/win32/registry_store.h"

namespace tarnwick::app {

DesktopServices makeDesktopServices(std::unique_ptr<desktop::MenuLayer>, std::shared_ptr<notify::Backend>,
                                    DesktopNeeds) {
  auto tray = desktop::win32::makeTrayDesktop();
  return {
      .menu = std::move(tray.menu),
      .notifications = std::move(tray.notifications),
      .shell = desktop::win32::makeShell(),
      .proxyStore = sysproxy::win32::makeStore(),
      .logonStore = autostart::win32::makeStore(),
  };
}

// Shown without any tray, since RunProgram returns right after this call; the session backend is
// not used.
void showAlreadyRunning(std::string_view message, std::shared_ptr<notify::Backend>) {
  desktop::win32::showStandaloneNotice(notify::kAppName, message, seed::Get(seed::kIconIco));
}

std::chrono::milliseconds instanceLockPatience() {
  // Only an elevated process can be the relaunch; others give up at once.
  return desktop::win32::makeShell()->IsElevated() ? std::chrono::seconds(3) : std::chrono::milliseconds(0);
}

}  // namespace tarnwick::app
