// Engine, rule-set and program updates, and the badge that announces a new release.
#include "base/files.h"
#include "base/log.h"
#include "config/app_settings.h"
#include "i18n/i18n.h"
#include "tray/controller.h"
#include "update/update.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;

// Checks the selected engine's core on `channel`. The installer stops the proxy just before
// replacing the core, and the proxy is started again only if it was running before the check.
void Controller::doUpdateCore(std::string_view channel) {
  info(T(i18n::Key::upd_checking));
  const engines::Engine name = engine();
  auto& installer = services_.updates.engines();
  auto check = installer.CheckCoreForEngine(name, channel);
  if (!check.status) {
    error(T(i18n::Key::upd_core_fail) + check.status.error().text());
    return;
  }
  // An unknown installed version becomes "?", so it never equals Latest and the update path runs.
  std::string installed = check.info.Installed.empty() ? "?" : check.info.Installed;
  // The core counts as current only when Latest is known and matches. The message then also names
  // the resolved core path, if there is one.
  if (!check.info.Latest.empty() && check.info.Latest == installed) {
    std::string message = TF(i18n::Key::upd_core_latest, installed);
    if (auto path = installer.ResolvedCorePathFor(name); path && !path->empty()) {
      message += "\n" + base::pathToUtf8(*path);
    }
    info(message);
    return;
  }
  info(TF(i18n::Key::upd_core_avail, check.info.Latest, installed));
  bool wasRunning = running();
  auto updated = installer.UpdateCoreForEngine(name, channel, [this] { (void)stopProxy(); });
  if (!updated) {
    error(T(i18n::Key::upd_core_fail) + updated.error().text());
    return;
  }
  if (auto path = installer.ResolvedCorePathFor(name); path && !path->empty()) {
    std::string resolved = base::pathToUtf8(*path);
    (void)settings_.update([&](config::AppSettings& s) {
      // The resolved path is stored as CorePath for sing-box only, which matches preferredCorePath
      // reading that setting for sing-box alone.
      if (name == engines::Engine::SingBox) s.CorePath = resolved;
    });
  }
  info(TF(i18n::Key::upd_core_ok, *updated));
  if (wasRunning) (void)startProxy();
}

void Controller::doUpdateGeo() {
  info(T(i18n::Key::upd_geo_start));
  if (auto updated = services_.updates.ruleSets().UpdateGeoRules(); !updated) {
    error(T(i18n::Key::upd_geo_fail) + updated.error().text());
    return;
  }
  if (running()) {
    // A running engine is restarted so it loads the new rules. If that start fails, the rules
    // still count as updated and both messages appear.
    suppressConfigWatch(std::chrono::seconds(2));
    (void)stopProxy();
    if (auto started = startProxy(); !started) {
      info(T(i18n::Key::upd_geo_ok));
      error(T(i18n::Key::start_failed) + started.error().text());
      return;
    }
  }
  info(T(i18n::Key::upd_geo_ok));
}

void Controller::doCheckApp() {
  info(T(i18n::Key::upd_checking));
  auto result = services_.updates.app().CheckApp();
  const auto& endpoints = services_.updates.endpoints();
  // CheckApp reports "manual" when no release repository is set.
  if (result.Message == "manual" || endpoints.appReleaseRepository.empty()) {
    info(TF(i18n::Key::upd_app_manual, result.Current));
    return;
  }
  // A message without an update means the check failed. When there is an update, the message is
  // ignored.
  if (!result.Message.empty() && !result.HasUpdate) {
    error(T(i18n::Key::upd_app_fail) + result.Message);
    return;
  }
  if (!result.HasUpdate) {
    setAppUpdateAvailable(false, {});
    // A known Latest confirms that this version is current; otherwise only the current version is
    // shown.
    if (!result.Latest.empty())
      info(TF(i18n::Key::upd_app_latest, result.Current));
    else
      info(TF(i18n::Key::upd_app_ver, result.Current));
    return;
  }
  setAppUpdateAvailable(true, result.Latest);
  // With no downloadable asset, the releases page is opened instead.
  if (result.DownloadURL.empty()) {
    info(TF(i18n::Key::upd_app_open_page, result.Latest));
    (void)services_.shell.OpenURL("https://" + endpoints.releaseHost + "/" + endpoints.appReleaseRepository +
                                  "/releases");
    return;
  }
  info(TF(i18n::Key::upd_app_downloading, result.Latest));
  // The updater stops the proxy just before the hand-over. On failure, the download address is
  // opened in the browser.
  auto applied = services_.updates.app().ApplyAppUpdate(result.DownloadURL, result.IsZip, result.Integrity,
                                                        [this] { (void)stopProxy(); });
  if (!applied) {
    error(T(i18n::Key::upd_app_fail) + applied.error().text());
    info(TF(i18n::Key::upd_app_open_page, result.Latest));
    (void)services_.shell.OpenURL(result.DownloadURL);
    return;
  }
  info(TF(i18n::Key::upd_app_ok, result.Latest));
  // Not one of the joined tasks: it ends the process.
  std::thread([this] {
    std::this_thread::sleep_for(services_.timings.appUpdateQuitDelay);
    shutdown();
    quitMenuLayer();
    armExitTimer(services_.timings.appUpdateExitDelay);
  }).detach();
}

// Waits firstUpdateCheck, then checks every updateCheckInterval until `stop` is requested. A stop
// during the first wait means no check is made at all.
void Controller::watchAppUpdate(std::stop_token stop) {
  if (!tasks_.sleep(stop, services_.timings.firstUpdateCheck)) return;
  do {
    silentCheckAppUpdate();
  } while (tasks_.sleep(stop, services_.timings.updateCheckInterval));
}

// Changes only the badge. A failed fetch, which leaves a message and no Latest, keeps the badge as
// it was.
void Controller::silentCheckAppUpdate() {
  if (services_.updates.endpoints().appReleaseRepository.empty()) return;
  auto result = services_.updates.app().CheckApp();
  if (result.HasUpdate)
    setAppUpdateAvailable(true, result.Latest);
  else if (result.Message.empty() || !result.Latest.empty())
    setAppUpdateAvailable(false, {});
}

// The flag and version are set under mu_, and the badges are refreshed after the lock is released.
// refreshUpdateBadges reads the flag through appUpdateFlag, which takes mu_ too.
void Controller::setAppUpdateAvailable(bool available, std::string version) {
  {
    std::lock_guard lock(mu_);
    appHasUpdate_ = available;
    appLatestVer_ = std::move(version);
  }
  refreshUpdateBadges();
}

bool Controller::appUpdateFlag() {
  std::lock_guard lock(mu_);
  return appHasUpdate_;
}

void Controller::refreshUpdateBadges() {
  // Does nothing before the menu exists, since the background check may call setAppUpdateAvailable
  // earlier.
  if (!menuBuilt_) return;
  bool flag = appUpdateFlag();
  menu_.SetTitle(*mAbout, aboutMenuTitle());
  menu_.SetTitle(*mSettings, T(i18n::Key::menu_settings) + (flag ? "  ●" : ""));
  menu_.SetTitle(*mUpdate, T(i18n::Key::update) + (flag ? "  ●" : ""));
  menu_.SetTitle(*mUpdateApp, T(i18n::Key::update_app) + (flag ? "  ● NEW" : ""));
}

}  // namespace tarnwick::tray
