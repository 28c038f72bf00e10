#include "app/desktop_services.h"

#include <thread>

#include "app/linux/desktop_module.h"
#include "autostart/linux/xdg_autostart_store.h"
#include "base/log.h"
#include "desktop/linux/shell_linux.h"
#include "desktop/terminal/terminal_menu_layer.h"

namespace tarnwick::app {

namespace {

// Notifications printed by the terminal menu as they happen.
class TerminalNotifications : public notify::Backend {
 public:
  explicit TerminalNotifications(std::weak_ptr<desktop::terminal::TerminalMenuLayer> menu) : menu_(std::move(menu)) {}
  void show(std::string_view appName, const notify::Notification& notification) override {
    if (auto menu = menu_.lock()) {
      menu->printNotification(notification.title, notification.message, notification.error);
    } else {
      notify::LogBackend().show(appName, notification);
    }
  }

 private:
  std::weak_ptr<desktop::terminal::TerminalMenuLayer> menu_;
};

}  // namespace

DesktopServices makeDesktopServices(std::unique_ptr<desktop::MenuLayer> sessionTray,
                                    std::shared_ptr<notify::Backend> sessionNotifications, DesktopNeeds needs) {
  DesktopServices services;
  // The desktop's tray where the session has one, else a menu in the terminal.
  std::shared_ptr<desktop::terminal::TerminalMenuLayer> terminal;
  if (sessionTray) {
    services.menu = std::move(sessionTray);
  } else {
    terminal = std::make_shared<desktop::terminal::TerminalMenuLayer>();
    services.menu = terminal;
  }
  if (sessionNotifications) {
    services.notifications = std::move(sessionNotifications);
  } else if (terminal) {
    services.notifications = std::make_shared<TerminalNotifications>(terminal);
  } else {
    services.notifications = std::make_shared<notify::LogBackend>();
  }
  // The portal, the desktop's applications and its proxy setting come with the desktop
  // module, which a program without a session bus never loads.
  const DesktopModule* module = sessionDesktopModule();
  services.shell = std::make_unique<desktop::LinuxShell>(desktop::LinuxShell::Options{
      .notify = std::move(needs.notify),
      .enginePath = std::move(needs.enginePath),
      .session = module ? module->shellServices() : nullptr,
  });
  std::string noProxyStore = "the desktop is not loaded";
  if (module) services.proxyStore = module->proxyStore(&noProxyStore);
  if (!services.proxyStore) base::log::printf("system proxy: %s", noProxyStore);
  services.logonStore = autostart::makeLinuxStore();
  return services;
}

void showAlreadyRunning(std::string_view message, std::shared_ptr<notify::Backend> sessionNotifications) {
  if (!sessionNotifications) sessionNotifications = std::make_shared<notify::LogBackend>();
  notify::Notifier(sessionNotifications).info(notify::kAppName, message);
  // Long enough for the notification's own task to hand it to the system before we exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

std::chrono::milliseconds instanceLockPatience() { return std::chrono::milliseconds(0); }

}  // namespace tarnwick::app
