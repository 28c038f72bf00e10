/*
 * Hands the entry the tray and notification server from the desktop module; both functions go
 * through sessionDesktopModule, which loads the module at most once per process. When the module
 * is absent or refuses, the result is null: the tray logs why, while notifications give null
 * without a line of their own.
 */
#include "app/desktop_session.h"

#include "app/linux/desktop_module.h"
#include "base/log.h"

namespace tarnwick::app {
namespace {

// The desktop shows the notification; the log keeps it for whoever reads standard error.
class LoggedNotifications : public notify::Backend {
 public:
  explicit LoggedNotifications(std::shared_ptr<notify::Backend> desktop) : desktop_(std::move(desktop)) {}
  // The log copy is written before the desktop gets the notification.
  void show(std::string_view appName, const notify::Notification& notification) override {
    log_.show(appName, notification);
    desktop_->show(appName, notification);
  }

 private:
  std::shared_ptr<notify::Backend> desktop_;
  notify::LogBackend log_;
};

}  // namespace

std::unique_ptr<desktop::MenuLayer> openSessionTray() {
  const DesktopModule* module = sessionDesktopModule();
  if (module == nullptr) {
    base::log::line("tray: the desktop is not loaded; using the terminal menu");
    return nullptr;
  }
  auto layer = module->openTray();
  if (!layer) {
    base::log::printf("tray: %s; using the terminal menu", layer.error().text());
    return nullptr;
  }
  return std::move(*layer);
}

std::shared_ptr<notify::Backend> openSessionNotifications() {
  const DesktopModule* module = sessionDesktopModule();
  if (module == nullptr) return nullptr;
  auto backend = module->openNotifications();
  if (!backend) return nullptr;
  // desktop_ is never null, since it is built here only from a backend the module returned
  // successfully.
  return std::make_shared<LoggedNotifications>(std::move(*backend));
}

}  // namespace tarnwick::app
