/*
 * Drives the tray. Run hands the thread to the menu layer, whose ready callback builds the menu
 * and starts the background tasks and whose exit callback shuts down. One task waits on the click
 * channels of the fixed menu items and dispatches each click, spawning slow work onto tasks_.
 * startProxy and stopProxy are reflected in the menu through setStatus and applyTrayIcon. Every
 * way out calls shutdown, releases the instance lock and arms a detached timer that ends the
 * process.
 */
#include "tray/controller.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "autostart/autostart.h"
#include "base/log.h"
#include "core/manager.h"
#include "dashboard/server.h"
#include "i18n/i18n.h"
#include "notify/notify.h"
#include "paths/paths.h"
#include "sharelink/sharelink.h"
#include "sysproxy/system_proxy.h"
#include "update/build_info.h"
#include "update/update.h"
#include "watch/config_watcher.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;
using i18n::TName;

// Empty service callbacks are replaced with defaults, so the rest of the class calls them without
// checks.
Controller::Controller(Services services)
    : services_(std::move(services)), menu_(services_.menu), settings_(services_.settings), core_(services_.core) {
  if (!services_.readClipboard) services_.readClipboard = [] { return sharelink::ReadClipboard(); };
  if (!services_.releaseInstance) services_.releaseInstance = [] {};
  if (!services_.exitProcess) services_.exitProcess = [](int status) { std::_Exit(status); };
  if (!services_.closeJob) services_.closeJob = [] { core::CloseJob(); };
}

// Tasks are stopped and joined before the watcher closes. The watcher is moved out under
// watchMutex_ and closed outside it, and it is already null if onExit ran.
Controller::~Controller() {
  tasks_.stopAndJoin();
  std::unique_ptr<watch::ConfigWatcher> watcher;
  {
    std::lock_guard lock(watchMutex_);
    watcher = std::move(cfgWatch_);
  }
  if (watcher) (void)watcher->Close();
}

void Controller::Run() {
  // The language is set before the menu layer runs, so the menu built in onReady uses it.
  i18n::Set(settings_.snapshot().Language);
  menu_.Run([this] { onReady(); }, [this] { onExit(); });
}

void Controller::onReady() {
  menu_.SetTooltip(TName(i18n::Key::tooltip_stopped));
  applyTrayIcon(false);
  (void)services_.systemProxy.ClearLeftover();
  buildMenu();
  tasks_.spawn([this](std::stop_token stop) { loop(stop); });
  info(TName(i18n::Key::app_running));
  tasks_.spawn([this](std::stop_token) { ensureCoreAsync(); });
  tasks_.spawn([this](std::stop_token stop) { watchAppUpdate(stop); });
  tasks_.spawn([this](std::stop_token stop) { superviseEngine(stop); });
  startConfigWatch();
  refreshNodeMenu();
  // The auto start waits autoStartDelay (800 ms by default). A failure is shown in the status
  // item, logged and notified.
  if (settings_.snapshot().AutoStartProxy) {
    tasks_.after(services_.timings.autoStartDelay, [this] {
      auto started = startProxy();
      if (started) {
        info(T(i18n::Key::started));
        return;
      }
      base::log::line("auto start: " + started.error().text());
      setStatus(false, started.error().text());
      error(T(i18n::Key::start_failed) + started.error().text());
    });
  }
}

void Controller::onExit() {
  std::unique_ptr<watch::ConfigWatcher> watcher;
  {
    std::lock_guard lock(watchMutex_);
    watcher = std::move(cfgWatch_);
  }
  if (watcher) (void)watcher->Close();
  // Tasks waiting for clicks have ended with the layer; the others are told to stop so
  // that none starts an engine behind the shutdown.
  tasks_.requestStop();
  shutdown();
  services_.releaseInstance();
  // A task busy with a download must not keep the process alive once the menu is gone.
  armExitTimer(services_.timings.quitExitDelay);
}

void Controller::loop(std::stop_token stop) {
  // The indexes returned by receiveAny are indexes into this array, so the channel order must
  // follow it. Sub-menu slot clicks go to a separate receiving task.
  const std::array<Item*, 30> items = {&mProxy,         &mRestart,   &mDashboard,    &mImport,        &mSubscribe,
                                       &mUpdateSubs,    &mSubs,      &mImportConfig, &mAutostart,     &mAutoProxy,
                                       &mSysProxy,      &mTunMode,   &mOpenDir,      &mOpenLog,       &mUpdateCore,
                                       &mUpdateCorePre, &mUpdateGeo, &mUpdateApp,    &mEngineSingBox, &mEngineShoes,
                                       &mLangZH,        &mLangEN,    &mAbout,        &mQuit,          &mConfigs,
                                       &mNodes,         &mUpdate,    &mLang,         &mSettings,      &mTools};
  while (!stop.stop_requested()) {
    // Channels are taken again on every pass, because each item pointer is read afresh from its
    // member.
    std::array<desktop::ClickChannel*, items.size()> channels{};
    for (std::size_t i = 0; i < items.size(); ++i) channels[i] = &(*items[i])->clicked();
    auto clicked = desktop::receiveAny(channels, stop);
    // An empty result ends the loop without a click to handle.
    if (!clicked) return;
    Item item = *items[*clicked];
    // Quit runs on its own task, and this loop returns so it no longer waits for clicks.
    if (item == mQuit) {
      tasks_.spawn([this](std::stop_token) { quit(); });
      return;
    }
    dispatch(item);
  }
}

void Controller::dispatch(Item item) {
  // Puts slow actions on a task of their own, so the loop goes straight back to waiting for
  // clicks.
  auto onTask = [this](std::function<void()> action) {
    tasks_.spawn([action = std::move(action)](std::stop_token) { action(); });
  };
  if (item == mProxy)
    startOrStop();
  else if (item == mRestart)
    restart();
  else if (item == mDashboard)
    openDashboard();
  else if (item == mImport)
    importFromClipboard();
  else if (item == mSubscribe)
    importSubscription();
  else if (item == mUpdateSubs)
    onTask([this] { updateSavedSubscriptions(); });
  else if (item == mSubs)
    refreshSubDeleteMenu();
  else if (item == mImportConfig)
    importConfigFile();
  else if (item == mAutostart)
    toggleAutostart();
  else if (item == mAutoProxy)
    toggleAutoProxy();
  else if (item == mSysProxy)
    toggleSysProxy();
  else if (item == mTunMode)
    toggleTunMode();
  else if (item == mOpenDir) {
    // Nothing opens when no home or log directory is known.
    if (auto home = paths::HomeDir()) (void)services_.shell.OpenPath(*home);
  } else if (item == mOpenLog) {
    if (auto logs = paths::LogsDir()) (void)services_.shell.OpenPath(*logs / core::kLogFileName);
  } else if (item == mUpdateCore)
    onTask([this] { doUpdateCore("stable"); });
  else if (item == mUpdateCorePre)
    onTask([this] { doUpdateCore("pre"); });
  else if (item == mUpdateGeo)
    onTask([this] { doUpdateGeo(); });
  else if (item == mUpdateApp)
    onTask([this] { doCheckApp(); });
  else if (item == mEngineSingBox)
    switchEngine(engines::Engine::SingBox);
  else if (item == mEngineShoes)
    switchEngine(engines::Engine::Shoes);
  else if (item == mLangZH)
    switchLang("zh");
  else if (item == mLangEN)
    switchLang("en");
  else if (item == mAbout)
    about();
  else if (item == mConfigs)
    refreshConfigMenu();
  else if (item == mNodes)
    refreshNodeMenu();
  // The remaining sub-menu parents have nothing to do.
}

// A failed stop only notifies. Unlike a failed start, it leaves the status item as it was.
void Controller::startOrStop() {
  if (running()) {
    auto stopped = stopProxy();
    if (!stopped)
      error(T(i18n::Key::stop_failed) + stopped.error().text());
    else
      info(T(i18n::Key::stopped));
    return;
  }
  info(T(i18n::Key::starting));
  auto started = startProxy();
  if (!started) {
    setStatus(false, started.error().text());
    error(T(i18n::Key::start_failed) + started.error().text());
  } else {
    info(T(i18n::Key::started));
  }
}

void Controller::restart() {
  info(T(i18n::Key::restarting));
  (void)stopProxy();
  auto started = startProxy();
  if (!started) {
    setStatus(false, started.error().text());
    error(T(i18n::Key::restart_failed) + started.error().text());
  } else {
    info(T(i18n::Key::restarted));
  }
}

void Controller::setStatus(bool isRunning, std::string_view errorText) {
  if (isRunning) {
    menu_.SetTooltip(TName(i18n::Key::tooltip_running));
    applyTrayIcon(true);
    if (mProxy) menu_.SetTitle(*mProxy, T(i18n::Key::stop));
    if (mRestart) menu_.Show(*mRestart);
    if (mStatus) menu_.SetTitle(*mStatus, T(i18n::Key::status_running));
    return;
  }
  menu_.SetTooltip(TName(i18n::Key::tooltip_stopped));
  applyTrayIcon(false);
  if (mProxy) menu_.SetTitle(*mProxy, T(i18n::Key::start));
  if (mRestart) menu_.Hide(*mRestart);
  if (!mStatus) return;
  if (errorText.empty()) {
    menu_.SetTitle(*mStatus, T(i18n::Key::status_stopped));
    return;
  }
  std::string shown(errorText);
  // Example: a 100-byte error keeps its first 80 bytes (kStatusErrorLimit) followed by an
  // ellipsis.
  if (shown.size() > kStatusErrorLimit) shown = shown.substr(0, kStatusErrorLimit) + "…";
  menu_.SetTitle(*mStatus, T(i18n::Key::status_error) + shown);
}

void Controller::applyTrayIcon(bool isRunning) {
  const Icons& icons = services_.icons;
  // When stopped, Off is used, falling back to On. When running, Tun is preferred in TUN mode,
  // then On, then the stopped choice. With all three empty, no icon is set.
  std::string_view icon = icons.Off.empty() ? std::string_view(icons.On) : std::string_view(icons.Off);
  if (isRunning) {
    if (!icons.On.empty()) icon = icons.On;
    if (settings_.snapshot().TunMode && !icons.Tun.empty()) icon = icons.Tun;
  }
  if (!icon.empty()) menu_.SetIcon(icon);
}

void Controller::refreshTrayIcon() { applyTrayIcon(running()); }

void Controller::about() {
  // The update flag and version are copied under mu_ and used after the lock is released.
  bool hasUpdate;
  std::string latest;
  {
    std::lock_guard lock(mu_);
    hasUpdate = appHasUpdate_;
    latest = appLatestVer_;
  }
  const engines::Engine current = engine();
  std::string engineName(engines::engineName(current));
  std::string version = services_.updates.engines().InstalledCoreVersionFor(current);
  if (version.empty()) version = T(i18n::Key::core_ver_unknown);
  std::string coreText = base::format("%s (%s)", version, engineName);
  const std::string appVersion = services_.updates.endpoints().appVersion;
  if (hasUpdate && !latest.empty())
    info(TF(i18n::Key::about_ver_update_core, appVersion, latest, coreText));
  else
    info(TF(i18n::Key::about_ver_core, appVersion, coreText));
  const std::string& repository = services_.updates.endpoints().appReleaseRepository;
  const std::string host = services_.updates.endpoints().releaseHost;
  // An empty repository falls back to a fixed project page. Otherwise the page is built from
  // releaseHost and the repository.
  std::string page =
      repository.empty() ? std::string("https://github.com/tarnwick/tarnwick") : "https://" + host + "/" + repository;
  (void)services_.shell.OpenURL(page);
}

void Controller::quit() {
  // The engine and system proxy are put back before the menu layer is told to quit.
  shutdown();
  services_.releaseInstance();
  quitMenuLayer();
  armExitTimer(services_.timings.quitExitDelay);
}

void Controller::quitMenuLayer() {
  // The exchange makes menu_.Quit run at most once, however many paths reach it.
  if (!quitCalled_.exchange(true)) menu_.Quit();
}

void Controller::armExitTimer(std::chrono::milliseconds delay) {
  // Deliberately not one of the joined tasks: it must end the process even when some task
  // or the menu layer never returns.
  std::thread([exitProcess = services_.exitProcess, delay] {
    // exitProcess and delay are copied into the thread, so it reads nothing from the controller
    // when it fires.
    std::this_thread::sleep_for(delay);
    exitProcess(0);
  }).detach();
}

// Each step's failure is ignored so the later steps still run, and the job is closed last.
void Controller::shutdown() {
  (void)stopProxy();
  (void)services_.systemProxy.Restore();
  (void)services_.systemProxy.ClearLeftover();
  services_.closeJob();
}

void Controller::info(std::string_view message) { services_.notifier.info(notify::kAppName, message); }
void Controller::error(std::string_view message) { services_.notifier.error(notify::kAppName, message); }

bool Controller::running() { return core_.Running(); }

engines::Engine Controller::engine() { return settings_.snapshot().engine(); }

std::string Controller::clashSecret() {
  auto settings = settings_.snapshot();
  // Only the Shoes engine has a controller secret. Other engines get an empty string.
  if (settings.engine() == engines::Engine::Shoes) return settings.shoesSecret();
  return {};
}

std::string Controller::controllerURL() {
  if (services_.controllerURL) return services_.controllerURL();
  return "http://127.0.0.1:9090";
}

// Any channel other than exactly "stable", including an empty one, maps to "pre".
std::string Controller::coreChannel() { return settings_.snapshot().CoreChannel == "stable" ? "stable" : "pre"; }

}  // namespace tarnwick::tray
