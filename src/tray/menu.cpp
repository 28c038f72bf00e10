// The menu tree, its language and the about title.
#include "autostart/autostart.h"
#include "core/manager.h"
#include "i18n/i18n.h"
#include "tray/controller.h"
#include "update/updater.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;
using i18n::TName;

namespace {

desktop::MenuItem* checkbox(desktop::MenuLayer& menu, desktop::MenuItem& parent, std::string_view key, bool checked) {
  return &menu.AddSubMenuItemCheckbox(parent, T(key), "", checked);
}

}  // namespace

void Controller::buildMenu() {
  mStatus = &menu_.AddMenuItem(T("status_stopped"), "");
  menu_.Disable(*mStatus);
  mProxy = &menu_.AddMenuItem(T("start"), "");
  mRestart = &menu_.AddMenuItem(T("restart"), "");
  menu_.Hide(*mRestart);
  mDashboard = &menu_.AddMenuItem(T("dashboard"), "");
  menu_.AddSeparator();

  initNodeSlots();

  mSubs = &menu_.AddMenuItem(T("menu_subs"), "");
  mSubscribe = &menu_.AddSubMenuItem(*mSubs, T("import_subscribe"), "");
  mUpdateSubs = &menu_.AddSubMenuItem(*mSubs, T("update_subs"), "");
  initSubDeleteSlots();
  refreshSubDeleteMenu();

  mConfigs = &menu_.AddMenuItem(T("configs"), "");
  initConfigSlots();
  refreshConfigMenu();

  mSettings = &menu_.AddMenuItem(T("menu_settings"), "");
  mAutostart = checkbox(menu_, *mSettings, "autostart", services_.autostart.Enabled());
  auto settings = settings_.snapshot();
  mAutoProxy = checkbox(menu_, *mSettings, "auto_proxy", settings.AutoStartProxy);
  if (settings.TunMode && settings.SystemProxy) {
    // TUN mode and the system proxy exclude each other; TUN wins.
    (void)settings_.update([](config::AppSettings& s) { s.SystemProxy = false; });
    settings = settings_.snapshot();
  }
  mSysProxy = checkbox(menu_, *mSettings, "system_proxy", settings.SystemProxy && !settings.TunMode);
  mTunMode = checkbox(menu_, *mSettings, "tun_mode", settings.TunMode);
  mEngine = &menu_.AddSubMenuItem(*mSettings, T("menu_engine"), "");
  bool shoes = settings.CoreEngine == config::kEngineShoes;
  mEngineSingBox = checkbox(menu_, *mEngine, "engine_singbox", !shoes);
  mEngineShoes = checkbox(menu_, *mEngine, "engine_shoes", shoes);
  mLang = &menu_.AddSubMenuItem(*mSettings, T("language"), "");
  std::string language = i18n::Get();
  mLangZH = checkbox(menu_, *mLang, "lang_zh", language == "zh");
  mLangEN = checkbox(menu_, *mLang, "lang_en", language == "en");
  mTools = &menu_.AddSubMenuItem(*mSettings, T("menu_tools"), "");
  mOpenDir = &menu_.AddSubMenuItem(*mTools, T("open_data"), "");
  mOpenLog = &menu_.AddSubMenuItem(*mTools, T("open_log"), "");
  mUpdate = &menu_.AddSubMenuItem(*mSettings, T("update"), "");
  mUpdateCore = &menu_.AddSubMenuItem(*mUpdate, T("update_core_stable"), "");
  mUpdateCorePre = &menu_.AddSubMenuItem(*mUpdate, T("update_core_pre"), "");
  mUpdateGeo = &menu_.AddSubMenuItem(*mUpdate, T("update_geo"), "");
  mUpdateApp = &menu_.AddSubMenuItem(*mUpdate, T("update_app"), "");
  mAbout = &menu_.AddSubMenuItem(*mSettings, aboutMenuTitle(), "");
  menu_.AddSeparator();
  mQuit = &menu_.AddMenuItem(T("quit"), "");
  menuBuilt_ = true;
}

void Controller::applyMenuLanguage() {
  if (!menuBuilt_) return;
  bool isRunning = running();
  menu_.SetTitle(*mStatus, T(isRunning ? "status_running" : "status_stopped"));
  menu_.SetTitle(*mProxy, T(isRunning ? "stop" : "start"));
  menu_.SetTitle(*mRestart, T("restart"));
  // Retitling shows an entry again; Restart belongs to a running engine only.
  if (!isRunning) menu_.Hide(*mRestart);
  menu_.SetTitle(*mDashboard, T("dashboard"));
  menu_.SetTitle(*mNodes, T("menu_nodes"));
  menu_.SetTitle(*mDeleteNodes, T("menu_delete_node"));
  menu_.SetTitle(*mSubs, T("menu_subs"));
  menu_.SetTitle(*mSubscribe, T("import_subscribe"));
  menu_.SetTitle(*mUpdateSubs, T("update_subs"));
  menu_.SetTitle(*mDeleteSubs, T("menu_delete_sub"));
  menu_.SetTitle(*mImport, T("import_clipboard"));
  menu_.SetTitle(*mImportConfig, T("import_config"));
  refreshSubDeleteMenu();
  menu_.SetTitle(*mConfigs, T("configs"));
  menu_.SetTitle(*mDeleteConfigs, T("menu_delete_config"));
  menu_.SetTitle(*mAutostart, T("autostart"));
  menu_.SetTitle(*mAutoProxy, T("auto_proxy"));
  menu_.SetTitle(*mSysProxy, T("system_proxy"));
  menu_.SetTitle(*mTunMode, T("tun_mode"));
  menu_.SetTitle(*mEngine, T("menu_engine"));
  menu_.SetTitle(*mEngineSingBox, T("engine_singbox"));
  menu_.SetTitle(*mEngineShoes, T("engine_shoes"));
  menu_.SetTitle(*mLang, T("language"));
  menu_.SetTitle(*mLangZH, T("lang_zh"));
  menu_.SetTitle(*mLangEN, T("lang_en"));
  menu_.SetTitle(*mUpdateCore, T("update_core_stable"));
  menu_.SetTitle(*mUpdateCorePre, T("update_core_pre"));
  menu_.SetTitle(*mUpdateGeo, T("update_geo"));
  menu_.SetTitle(*mTools, T("menu_tools"));
  menu_.SetTitle(*mOpenDir, T("open_data"));
  menu_.SetTitle(*mOpenLog, T("open_log"));
  refreshUpdateBadges();
  menu_.SetTitle(*mQuit, T("quit"));
  menu_.SetTooltip(TName(isRunning ? "tooltip_running" : "tooltip_stopped"));
}

void Controller::switchLang(std::string_view language) {
  i18n::Set(language);
  (void)settings_.update([&](config::AppSettings& s) { s.Language = std::string(language); });
  applyMenuLanguage();
  if (language == "zh") {
    menu_.Check(*mLangZH);
    menu_.Uncheck(*mLangEN);
    info(T("lang_switched"));
  } else {
    menu_.Check(*mLangEN);
    menu_.Uncheck(*mLangZH);
    info(T("lang_switched_en"));
  }
}

std::string Controller::aboutMenuTitle() {
  std::string title = TF("about", i18n::kProductName, services_.updater.options().endpoints.appVersion);
  std::lock_guard lock(mu_);
  if (!appHasUpdate_) return title;
  if (appLatestVer_.empty()) return title + "  " + T("about_badge_plain");
  return title + "  " + TF("about_badge", appLatestVer_);
}

}  // namespace tarnwick::tray
