#include "app/startup.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/bootstrap.h"
#include "app/desktop_session.h"
#include "app/program_shell.h"
#include "app/single_instance.h"
#include "app/tun_engine.h"
#include "autostart/autostart.h"
#include "base/files.h"
#include "base/log.h"
#include "config/app_settings.h"
#include "core/manager.h"
#include "dashboard/server.h"
#include "desktop/terminal/terminal_menu_layer.h"
#include "notify/notify.h"
#include "platform/dpi.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "seed/seed.h"
#include "sysproxy/system_proxy.h"
#include "tray/controller.h"
#include "update/build_info.h"
#include "update/update.h"

#ifndef _WIN32
#include "autostart/linux/xdg_autostart_store.h"
#include "desktop/linux/shell_linux.h"
#include "sysproxy/linux/linux_store.h"
#endif

namespace tarnwick::app {
namespace {

constexpr std::string_view kAlreadyRunning = "已在运行（只能开一个），请查看系统托盘。";
// Long enough for the notification's own task to hand it to the system before we exit.
constexpr auto kAlreadyRunningGrace = std::chrono::milliseconds(400);

// Notifications printed by the terminal menu as they happen.
class TerminalNotifications : public notify::Backend {
 public:
  explicit TerminalNotifications(desktop::terminal::TerminalMenuLayer& menu) : menu_(menu) {}
  void show(std::string_view, const notify::Notification& notification) override {
    menu_.printNotification(notification.title, notification.message, notification.error);
  }

 private:
  desktop::terminal::TerminalMenuLayer& menu_;
};

// The tray with the program's services, until its menu layer ends. `sessionTray` and
// `sessionNotifications` are the desktop's, when the session has them.
void runTray(config::AppSettings settings, update::UpdateServices& updates,
             std::unique_ptr<desktop::MenuLayer> sessionTray, std::shared_ptr<notify::Backend> sessionNotifications) {
  // The desktop's tray where the session has one, else a menu in the terminal.
  std::optional<desktop::terminal::TerminalMenuLayer> terminal;
  if (!sessionTray) terminal.emplace();
  desktop::MenuLayer& menu = sessionTray ? *sessionTray : static_cast<desktop::MenuLayer&>(*terminal);
  std::shared_ptr<notify::Backend> notifications = std::move(sessionNotifications);
  if (!notifications && terminal) notifications = std::make_shared<TerminalNotifications>(*terminal);
  if (!notifications) notifications = std::make_shared<notify::LogBackend>();
  notify::Notifier notifier(notifications);
  config::SharedSettings shared(std::move(settings));
  core::Manager manager;
#ifdef _WIN32
  // The Windows shell and stores arrive with the Windows desktop layer; until then both
  // switches say that this system has none.
  ProgramShell shell;
  sysproxy::SystemProxy systemProxy(nullptr);
  autostart::Autostart autostart(nullptr, [] { return platform::currentExecutablePath(); });
#else
  desktop::LinuxShell shell({
      .notify = [&notifier](std::string_view title, std::string_view text) { notifier.info(title, text); },
      .enginePath = [&shared] { return tunEnginePath(shared.snapshot()); },
  });
  std::string noProxyStore;
  sysproxy::SystemProxy systemProxy(sysproxy::makeLinuxStore(&noProxyStore));
  if (!systemProxy.available()) base::log::printf("system proxy: %s", noProxyStore);
  autostart::Autostart autostart(autostart::makeLinuxStore(), [] { return platform::currentExecutablePath(); });
#endif
  dashboard::PageServer dashboard;

  tray::Controller controller(tray::Services{
      .menu = menu,
      .shell = shell,
      .settings = shared,
      .core = manager,
      .notifier = notifier,
      .systemProxy = systemProxy,
      .autostart = autostart,
      .updates = updates,
      .dashboard = dashboard,
      .icons = {std::string(seed::Get(seed::kIconIco)), std::string(seed::Get(seed::kIconOffIco)),
                std::string(seed::Get(seed::kIconTunIco))},
      .releaseInstance = [] { ReleaseSingleInstance(); },
  });
  controller.Run();
}

}  // namespace

void applyCoreOverride(config::AppSettings& settings) {
  auto value = platform::environmentVariable("TARNWICK_CORE");
  if (!value || value->empty()) return;
  std::error_code code;
  auto absolute = std::filesystem::absolute(base::pathFromUtf8(*value), code);
  settings.CorePath = code ? *value : base::pathToUtf8(absolute);
}

void EnableDPIAwareness() { platform::enableDpiAwareness(); }

int RunProgram() {
  EnableDPIAwareness();
  // The desktop's notifications where the session has them, from the first notice on.
  auto sessionNotifications = openSessionNotifications();

  auto acquired = AcquireSingleInstance();
  if (!acquired) {
    base::log::line("single instance: " + acquired.error().text());
    return 1;
  }
  if (!*acquired) {
    std::shared_ptr<notify::Backend> notices = sessionNotifications;
    if (!notices) notices = std::make_shared<notify::LogBackend>();
    notify::Notifier(notices).info(notify::kAppName, kAlreadyRunning);
    std::this_thread::sleep_for(kAlreadyRunningGrace);
    return 0;
  }

  seed::Load();
  auto bootstrapped =
      BootstrapDataDir(seed::Get(seed::kConfigJson), seed::Get(seed::kIconPng), seed::Get(seed::kLogoPng),
                       seed::Get(seed::kGeositeRuleSet), seed::Get(seed::kGeoipRuleSet));
  if (!bootstrapped) {
    base::log::line("bootstrap: " + bootstrapped.error().text());
    return 1;
  }

  // The update jobs with the build-time endpoints, for the whole run.
  update::UpdateServices updates;
  // Engines shipped beside the program go into "bin" when it has none; nothing to report.
  (void)updates.engines().InstallBundledCore();

  auto settings = config::LoadAppSettings();
  if (!settings) {
    base::log::line("app settings: " + settings.error().text());
    return 1;
  }
  applyCoreOverride(*settings);
  // The controller's secret for this installation; without one the engine's controller
  // answers any local program or web page.
  if (auto secured = config::EnsureControllerSecret(*settings); !secured) {
    base::log::line("controller secret: " + secured.error().text());
  }

  // Asked before the ready line, so that a stop asked for once the program is ready finds
  // the menu layer (which ends the program the way Quit does) as soon as possible.
  auto sessionTray = openSessionTray();
  base::log::printf("%s %s ready — data under home/.%s", "Tarnwick", update::AppVersion, "tarnwick");

  runTray(std::move(*settings), updates, std::move(sessionTray), std::move(sessionNotifications));

  ReleaseSingleInstance();
  return 0;
}

}  // namespace tarnwick::app
