#include "app/startup.h"

#include <filesystem>
#include <memory>

#include "app/bootstrap.h"
#include "app/desktop_services.h"
#include "app/desktop_session.h"
#include "app/single_instance.h"
#include "app/tun_engine.h"
#include "autostart/autostart.h"
#include "base/files.h"
#include "base/log.h"
#include "config/app_settings.h"
#include "core/manager.h"
#include "dashboard/server.h"
#include "notify/notify.h"
#include "platform/dpi.h"
#include "platform/environment.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "seed/seed.h"
#include "sysproxy/system_proxy.h"
#include "tray/controller.h"
#include "update/build_info.h"
#include "update/update.h"

namespace tarnwick::app {
namespace {

constexpr std::string_view kAlreadyRunning = "已在运行（只能开一个），请查看系统托盘。";

// The tray with the program's services, until its menu layer ends. `sessionTray` and
// `sessionNotifications` are the desktop's, when the session has them.
void runTray(config::AppSettings settings, update::UpdateServices& updates,
             std::unique_ptr<desktop::MenuLayer> sessionTray, std::shared_ptr<notify::Backend> sessionNotifications) {
  config::SharedSettings shared(std::move(settings));
  // The shell reports through the program's notifier, which exists once the desktop does.
  notify::Notifier* shellNotifier = nullptr;
  DesktopNeeds needs{
      .notify =
          [&shellNotifier](std::string_view title, std::string_view text) {
            if (shellNotifier) shellNotifier->info(title, text);
          },
      .enginePath = [&shared] { return tunEnginePath(shared.snapshot()); },
  };
  DesktopServices desktop = makeDesktopServices(std::move(sessionTray), std::move(sessionNotifications), needs);
  notify::Notifier notifier(desktop.notifications);
  shellNotifier = &notifier;
  core::Manager manager;
  sysproxy::SystemProxy systemProxy(desktop.proxyStore);
  autostart::Autostart autostart(desktop.logonStore, [] { return platform::currentExecutablePath(); });
  dashboard::PageServer dashboard;

  tray::Controller controller(tray::Services{
      .menu = *desktop.menu,
      .shell = *desktop.shell,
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
  platform::prepareHeapForLongRun();
  EnableDPIAwareness();
  // The desktop's notifications where the session has them, from the first notice on.
  auto sessionNotifications = openSessionNotifications();

  auto acquired = AcquireSingleInstance(instanceLockPatience());
  if (!acquired) {
    base::log::line("single instance: " + acquired.error().text());
    return 1;
  }
  if (!*acquired) {
    showAlreadyRunning(kAlreadyRunning, sessionNotifications);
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
