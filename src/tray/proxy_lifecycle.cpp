// Starting and stopping the engine, and the switches that change how it runs.
#include <filesystem>
#include <string>
#include <thread>

#include "autostart/autostart.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "config/config_files.h"
#include "core/manager.h"
#include "dashboard/server.h"
#include "engines/engines.h"
#include "i18n/i18n.h"
#include "notify/notify.h"
#include "paths/paths.h"
#include "runtime/runtime_config.h"
#include "shoes/runtime.h"
#include "sysproxy/system_proxy.h"
#include "tray/controller.h"
#include "update/update.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;

namespace {

// Both are passed to PrepareRuntimeShoesConfig as the controller and mixed ports. openDashboard
// builds the Shoes dashboard address from the same controller port, so the two uses must stay in
// step.
constexpr std::int64_t kShoesControllerPort = 9090;
constexpr std::int64_t kShoesMixedPort = 7890;
// How much of the engine log an unexpected exit reports.
constexpr std::size_t kCrashLogLines = 5;

// Returns the last `count` lines of `file` without the trailing line breaks, or an empty string
// when the file cannot be read. For "a\nb\nc\n" and count 2, the break is trimmed to give
// "a\nb\nc", rfind finds breaks at 3 and then 1, and "b\nc" comes back. With fewer lines than
// `count`, rfind reaches npos and the whole text is returned.
std::string lastLines(const std::filesystem::path& file, std::size_t count) {
  auto text = base::readFile(file);
  if (!text) return {};
  std::string_view rest = *text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  std::size_t at = rest.size();
  // Each step moves `at` back to the previous newline. It stops after `count` breaks, on npos, or
  // when a break sits at offset 0.
  for (std::size_t lines = 0; lines < count && at != std::string_view::npos && at > 0; ++lines) {
    at = rest.rfind('\n', at - 1);
  }
  return std::string(at == std::string_view::npos ? rest : rest.substr(at + 1));
}

}  // namespace

// Builds the engine's runtime config from the active config and starts the core. On success it
// marks the engine as expected, so superviseEngine starts watching it, and it schedules a refresh
// of the node menu.
base::Status Controller::startProxy() {
  // Runs before mu_ is taken. A core that cannot be made present fails the whole start, with the
  // download-failure text in front of its error.
  if (auto ensured = ensureCoreSync(); !ensured) {
    return base::fail(base::Error(T(i18n::Key::core_download_fail) + ensured.error().text(), ensured.error()));
  }
  auto settings = settings_.snapshot();
  const bool shoes = settings.engine() == engines::Engine::Shoes;
  // TUN with a non-Shoes engine needs elevation, and this call fails whether or not the user
  // agrees. Agreeing relaunches through elevateAndExit, which goes through stopProxy and so takes
  // mu_; that is why this check comes before the lock below.
  if (!shoes && settings.TunMode && !services_.shell.IsElevated()) {
    if (askForElevation()) {
      elevateAndExit();
      return base::fail(T(i18n::Key::tun_need_admin));
    }
    return base::fail(T(i18n::Key::tun_elevate_cancel));
  }

  // Held for the rest of the start, so stopProxy and the supervisor never see core_ half set up.
  std::lock_guard lock(mu_);
  auto active = config::ActiveConfigPath(settings);
  if (!active) return std::unexpected(active.error());
  std::error_code code;
  if (!std::filesystem::exists(*active, code)) {
    return base::fail(base::format("active config missing: %s", base::pathToUtf8(*active)));
  }
  auto runtimeFile = runtime::RuntimeConfigPath();
  if (!runtimeFile) return std::unexpected(runtimeFile.error());
  // Shoes never runs in TUN mode, whatever the setting says.
  const bool tun = settings.TunMode && !shoes;

  core_.Engine = settings.engine();
  std::filesystem::path toRun;
  // Shoes gets its own runtime file beside the shared runtime config, carrying the fixed ports and
  // the Shoes secret. Other engines write the runtime config path itself, with the dashboard port
  // and the TUN flag.
  if (core_.Engine == engines::Engine::Shoes) {
    toRun = runtimeFile->parent_path() / shoes::kShoesRuntimeFileName;
    auto prepared = shoes::PrepareRuntimeShoesConfig(*active, toRun, settings.ShoesConfig, kShoesControllerPort,
                                                     kShoesMixedPort, settings.shoesSecret());
    if (!prepared) return prepared;
  } else {
    toRun = *runtimeFile;
    auto prepared = runtime::PrepareRuntimeConfig(*active, *runtimeFile, settings.DashboardPort, tun);
    if (!prepared) return prepared;
  }
  auto home = paths::HomeDir();
  if (!home) return std::unexpected(home.error());

  // When no core file is found this is an empty string, and it is passed on to core_ as is.
  core_.CorePath = preferredCorePath(settings);
  core_.ConfigPath = base::pathToUtf8(toRun);
  core_.WorkDir = base::pathToUtf8(*home);
  if (auto started = core_.Start(); !started) return started;
  // Set only after a successful start, so superviseEngine never reports a failed start as a crash.
  engineExpected_ = true;

  setStatus(true, "");
  // The system proxy is set only when the engine is not serving through TUN. A failure here is
  // ignored, so the engine still counts as started.
  if (settings.SystemProxy && (core_.Engine == engines::Engine::Shoes || !settings.TunMode)) {
    (void)services_.systemProxy.Enable(services_.proxyAddress);
  }
  // Scheduled on a task, so this call returns without waiting for the refresh.
  tasks_.after(services_.timings.nodeRefreshDelay, [this] { refreshNodeMenu(); });
  return {};
}

// Clears engineExpected_ before stopping, so the supervisor does not take this exit for a crash.
// The system proxy is restored and leftovers are cleared even when the stop fails, and the stop's
// own result is returned.
base::Status Controller::stopProxy() {
  std::lock_guard lock(mu_);
  engineExpected_ = false;
  auto stopped = core_.Stop();
  setStatus(false, "");
  (void)services_.systemProxy.Restore();
  (void)services_.systemProxy.ClearLeftover();
  return stopped;
}

// Polls the core every engineSupervision interval until `stop` is requested. An engine that should
// be running but is not is marked stopped and the system proxy is restored; one error, with the
// log tail, is then shown.
void Controller::superviseEngine(std::stop_token stop) {
  while (tasks_.sleep(stop, services_.timings.engineSupervision)) {
    // A cheap check without the lock. It is repeated under mu_ because stopProxy may clear the
    // flag in between.
    if (!engineExpected_) continue;
    std::string reason;
    {
      std::lock_guard lock(mu_);
      if (!engineExpected_ || core_.Running()) continue;
      // Cleared here, so each unexpected exit is reported only once.
      engineExpected_ = false;
      reason = "engine exited unexpectedly";
      setStatus(false, reason);
      (void)services_.systemProxy.Restore();
      (void)services_.systemProxy.ClearLeftover();
    }
    // Logging, reading the log tail and showing the error all happen after the lock is released.
    base::log::line("engine exited: " + reason);
    std::string message = T(i18n::Key::status_error) + reason;
    if (auto logs = paths::LogsDir()) {
      std::string tail = lastLines(*logs / core::kLogFileName, kCrashLogLines);
      if (!tail.empty()) message += "\n" + tail;
    }
    error(message);
  }
}

// A stop and a start after a change, reported with `failureKey` when the start fails.
void Controller::restartAfterChange(i18n::Key failureKey) {
  info(T(i18n::Key::restarting));
  (void)stopProxy();
  // The stop's result is ignored. A failed start leaves the status showing its error text.
  auto started = startProxy();
  if (!started) {
    setStatus(false, started.error().text());
    error(T(failureKey) + started.error().text());
  } else {
    info(T(i18n::Key::restarted));
  }
}

// Used by startProxy for the selected engine. The bundled core is installed first and its result
// ignored; only when no core is present for that engine is one obtained on coreChannel(), and the
// version it returns is announced.
base::Status Controller::ensureCoreSync() {
  const engines::Engine name = engine();
  (void)services_.updates.engines().InstallBundledCore();
  if (services_.updates.engines().CorePresentFor(name)) return {};
  info(T(i18n::Key::core_missing));
  auto version = services_.updates.engines().EnsureCoreForEngine(name, coreChannel());
  if (!version) return std::unexpected(version.error());
  info(TF(i18n::Key::core_ready, *version));
  return {};
}

// Unlike ensureCoreSync, this always concerns sing-box rather than the selected engine, and it
// shows failure through error instead of returning it. A successful bundled install ends it at
// once.
void Controller::ensureCoreAsync() {
  if (services_.updates.engines().InstallBundledCore()) {
    info(TF(i18n::Key::core_ready, "bundled"));
    return;
  }
  if (services_.updates.engines().CorePresentFor(engines::Engine::SingBox)) return;
  info(T(i18n::Key::core_missing));
  auto version = services_.updates.engines().EnsureCoreForEngine(engines::Engine::SingBox, coreChannel());
  if (!version)
    error(T(i18n::Key::core_download_fail) + version.error().text());
  else
    info(TF(i18n::Key::core_ready, *version));
}

// Prefers a non-empty regular file in the bin folder named after the engine's executable, made
// absolute when that works. Otherwise it uses a non-blank CorePath setting, for sing-box only;
// otherwise it returns an empty string.
std::string Controller::preferredCorePath(const config::AppSettings& settings) {
  const engines::Engine name = settings.engine();
  if (auto bin = paths::BinDir()) {
    auto candidate = *bin / engines::executableName(name);
    std::error_code code;
    // On error, file_size returns the all-ones value, so the size test alone would pass; the
    // trailing !code catches that case.
    if (std::filesystem::is_regular_file(candidate, code) && std::filesystem::file_size(candidate, code) > 0 && !code) {
      auto absolute = std::filesystem::absolute(candidate, code);
      return base::pathToUtf8(code ? candidate : absolute);
    }
  }
  if (!base::trimSpace(settings.CorePath).empty() && name == engines::Engine::SingBox) return settings.CorePath;
  return {};
}

bool Controller::askForElevation() {
  return services_.shell.ConfirmYesNo(T(i18n::Key::tun_elevate_title), T(i18n::Key::tun_elevate_body));
}

// Stores the new engine name and checks the matching menu entry. Nothing happens when that engine
// is already set.
void Controller::switchEngine(engines::Engine engine) {
  const std::string name(engines::engineName(engine));
  if (settings_.snapshot().CoreEngine == name) return;
  (void)settings_.update([&](config::AppSettings& s) { s.CoreEngine = name; });
  if (engine == engines::Engine::Shoes) {
    menu_.Check(*mEngineShoes);
    menu_.Uncheck(*mEngineSingBox);
    // Shoes cannot run in TUN mode, so switching to it turns TUN off and the system proxy on, and
    // updates the menu to match.
    if (settings_.snapshot().TunMode) {
      (void)settings_.update([](config::AppSettings& s) {
        s.TunMode = false;
        s.SystemProxy = true;
      });
      menu_.Uncheck(*mTunMode);
      menu_.Check(*mSysProxy);
      info(T(i18n::Key::shoes_no_tun));
    }
  } else {
    menu_.Check(*mEngineSingBox);
    menu_.Uncheck(*mEngineShoes);
  }
  info(TF(i18n::Key::engine_switched, name));
  // A running engine is restarted on a background task, so this call returns before the stop and
  // start run.
  if (running()) tasks_.spawn([this](std::stop_token) { restartAfterChange(i18n::Key::restart_failed); });
}

// Flips TUN mode and restarts a running engine so the change takes effect. TUN and the system
// proxy are never left on together.
void Controller::toggleTunMode() {
  auto settings = settings_.snapshot();
  // Turning TUN on also turns the system proxy off, since startProxy does not set the system proxy
  // for a non-Shoes engine in TUN mode.
  auto systemProxyOff = [this] {
    if (!settings_.snapshot().SystemProxy) return;
    (void)settings_.update([](config::AppSettings& s) { s.SystemProxy = false; });
    menu_.Uncheck(*mSysProxy);
    (void)services_.systemProxy.Restore();
  };
  if (!settings.TunMode) {
    // Shoes refuses TUN, so the menu entry is unchecked and the setting stays off.
    if (settings.engine() == engines::Engine::Shoes) {
      menu_.Uncheck(*mTunMode);
      info(T(i18n::Key::shoes_no_tun));
      return;
    }
    if (!services_.shell.IsElevated()) {
      // TunMode is saved before elevateAndExit, so the elevated instance starts with TUN on;
      // elevateAndExit turns it back off if the relaunch fails. The return skips the icon refresh
      // and reload below.
      if (askForElevation()) {
        (void)settings_.update([](config::AppSettings& s) { s.TunMode = true; });
        systemProxyOff();
        menu_.Check(*mTunMode);
        elevateAndExit();
      } else {
        menu_.Uncheck(*mTunMode);
        info(T(i18n::Key::tun_elevate_cancel));
      }
      return;
    }
    (void)settings_.update([](config::AppSettings& s) { s.TunMode = true; });
    systemProxyOff();
    menu_.Check(*mTunMode);
    info(T(i18n::Key::tun_on));
  } else {
    (void)settings_.update([](config::AppSettings& s) { s.TunMode = false; });
    menu_.Uncheck(*mTunMode);
    info(T(i18n::Key::tun_off));
  }
  refreshTrayIcon();
  if (running()) reloadProxyForTun();
}

// Stops the engine, restores the system proxy, relaunches elevated and leaves the menu loop. If
// the relaunch fails, this instance keeps running and the TUN setting is undone.
void Controller::elevateAndExit() {
  (void)stopProxy();
  (void)services_.systemProxy.Restore();
  auto relaunched = services_.shell.RelaunchElevated();
  if (!relaunched) {
    (void)settings_.update([](config::AppSettings& s) { s.TunMode = false; });
    if (mTunMode) menu_.Uncheck(*mTunMode);
    refreshTrayIcon();
    error(T(i18n::Key::tun_elevate_fail) + relaunched.error().text());
    return;
  }
  quitMenuLayer();
}

// Restarts the engine with config watching suppressed for three seconds around the stop and start.
// A failed start is shown as the status and as an error.
void Controller::reloadProxyForTun() {
  suppressConfigWatch(std::chrono::seconds(3));
  (void)stopProxy();
  auto started = startProxy();
  if (!started) {
    setStatus(false, started.error().text());
    error(T(i18n::Key::start_failed) + started.error().text());
  } else {
    info(T(i18n::Key::tun_restarted));
  }
}

void Controller::toggleSysProxy() {
  // Enable is tried only to get an error text for the message; if it succeeds, "not supported" is
  // shown instead.
  if (!services_.systemProxy.available()) {
    // This system has no proxy setting the program can change: say so, change nothing.
    auto attempt = services_.systemProxy.Enable(services_.proxyAddress);
    error(T(i18n::Key::sysproxy_fail) + (attempt ? std::string("not supported") : attempt.error().text()));
    return;
  }
  auto settings = settings_.snapshot();
  // Turning the system proxy on while TUN is on first turns TUN off and reloads a running engine,
  // since the two are exclusive.
  if (!settings.SystemProxy && settings.TunMode) {
    (void)settings_.update([](config::AppSettings& s) { s.TunMode = false; });
    menu_.Uncheck(*mTunMode);
    refreshTrayIcon();
    if (running()) reloadProxyForTun();
  }
  bool on = false;
  (void)settings_.update([&](config::AppSettings& s) {
    // Flipped and read inside the update, so the menu follows the value that was stored.
    s.SystemProxy = !s.SystemProxy;
    on = s.SystemProxy;
  });
  if (!on) {
    menu_.Uncheck(*mSysProxy);
    (void)services_.systemProxy.Restore();
    info(T(i18n::Key::sysproxy_off));
    return;
  }
  menu_.Check(*mSysProxy);
  // With the engine stopped nothing more is needed, because startProxy enables the system proxy
  // itself when the setting is on.
  if (running()) {
    auto enabled = services_.systemProxy.Enable(services_.proxyAddress);
    if (!enabled) {
      error(T(i18n::Key::sysproxy_fail) + enabled.error().text());
      return;
    }
  }
  info(T(i18n::Key::sysproxy_on));
}

// Flips AutoStartProxy and sets the menu from the stored value. The proxy itself is neither
// started nor stopped here.
void Controller::toggleAutoProxy() {
  bool on = false;
  (void)settings_.update([&](config::AppSettings& s) {
    s.AutoStartProxy = !s.AutoStartProxy;
    on = s.AutoStartProxy;
  });
  if (on) {
    menu_.Check(*mAutoProxy);
    info(T(i18n::Key::auto_proxy_on));
  } else {
    menu_.Uncheck(*mAutoProxy);
    info(T(i18n::Key::auto_proxy_off));
  }
}

void Controller::toggleAutostart() {
  bool wasEnabled = services_.autostart.Enabled();
  // On failure, the menu is set from the state read back rather than the one requested.
  auto changed = services_.autostart.Set(!wasEnabled);
  if (!changed) {
    error(T(i18n::Key::autostart_fail) + changed.error().text());
    if (services_.autostart.Enabled())
      menu_.Check(*mAutostart);
    else
      menu_.Uncheck(*mAutostart);
    return;
  }
  if (wasEnabled) {
    menu_.Uncheck(*mAutostart);
    info(T(i18n::Key::autostart_off));
  } else {
    menu_.Check(*mAutostart);
    info(T(i18n::Key::autostart_on));
  }
}

// Shoes uses the dashboard service's address with the Shoes controller port and secret. Other
// engines use the local /dashboard/ path on DashboardPort, or the default port when DashboardPort
// is zero or negative.
void Controller::openDashboard() {
  auto settings = settings_.snapshot();
  std::string address;
  if (settings.engine() == engines::Engine::Shoes) {
    address = services_.dashboard.LocalDashboardURL(static_cast<int>(kShoesControllerPort), settings.shoesSecret());
  } else {
    std::int64_t port = settings.DashboardPort > 0 ? settings.DashboardPort : config::kDefaultDashboardPort;
    address = "http://127.0.0.1:" + std::to_string(port) + "/dashboard/";
  }
  // A stopped engine is started first, and the caller then sleeps for dashboardOpenDelay before
  // the browser opens.
  if (!running()) {
    info(T(i18n::Key::dashboard_starting));
    auto started = startProxy();
    if (!started) {
      error(T(i18n::Key::dashboard_need_start) + started.error().text());
      return;
    }
    std::this_thread::sleep_for(services_.timings.dashboardOpenDelay);
  }
  if (auto opened = services_.shell.OpenURL(address); !opened) {
    // The alert runs on a task, so this call does not wait for it.
    tasks_.spawn([this, address](std::stop_token) {
      services_.shell.AlertInfo(std::string(notify::kAppName), T(i18n::Key::open_browser_fail) + address);
    });
  }
}

}  // namespace tarnwick::tray
