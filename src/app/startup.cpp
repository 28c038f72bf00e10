#include "app/startup.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/bootstrap.h"
#include "app/desktop_session.h"
#include "app/single_instance.h"
#include "base/files.h"
#include "base/log.h"
#include "config/app_settings.h"
#include "notify/notify.h"
#include "platform/dpi.h"
#include "platform/environment.h"
#include "seed/seed.h"
#include "update/build_info.h"
#include "update/update.h"

namespace tarnwick::app {
namespace {

constexpr std::string_view kAlreadyRunning = "已在运行（只能开一个），请查看系统托盘。";
// Long enough for the notification's own task to hand it to the system before we exit.
constexpr auto kAlreadyRunningGrace = std::chrono::milliseconds(400);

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
  if (auto notifications = openSessionNotifications()) notify::setBackend(std::move(notifications));

  auto acquired = AcquireSingleInstance();
  if (!acquired) {
    base::log::line("single instance: " + acquired.error().text());
    return 1;
  }
  if (!*acquired) {
    notify::Info(notify::kAppName, kAlreadyRunning);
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

  base::log::printf("%s %s ready — data under home/.%s", "Tarnwick", update::AppVersion, "tarnwick");

  // The tray controller takes over the main thread here once it exists; until then the
  // program ends after preparing its data folder.

  ReleaseSingleInstance();
  return 0;
}

}  // namespace tarnwick::app
