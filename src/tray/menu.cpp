// The menu tree, its language and the about title.
#include "autostart/autostart.h"
#include "core/manager.h"
#include "i18n/i18n.h"
#include "tray/controller.h"
#include "update/update.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;
using i18n::TName;

namespace {

// Adds a checkbox entry, titled in the current language, under parent and returns its address for
// later Check, Uncheck and SetTitle calls.
desktop::MenuItem* checkbox(desktop::MenuLayer& menu, desktop::MenuItem& parent, i18n::Key key, bool checked) {
  return &menu.AddSubMenuItemCheckbox(parent, T(key), "", checked);
}

}  // namespace

// The order of the Add calls is the order of the tray menu. menuBuilt_ is set last, so
// applyMenuLanguage does nothing until every entry pointer is assigned.
void Controller::buildMenu() {
  mStatus = &menu_.AddMenuItem(T(i18n::Key::status_stopped), "");
  // The status line is display-only, so it is disabled.
  menu_.Disable(*mStatus);
  mProxy = &menu_.AddMenuItem(T(i18n::Key::start), "");
  mRestart = &menu_.AddMenuItem(T(i18n::Key::restart), "");
  // Restart stays hidden until an engine is running.
  menu_.Hide(*mRestart);
  mDashboard = &menu_.AddMenuItem(T(i18n::Key::dashboard), "");
  menu_.AddSeparator();

  // Places the node menu, with its slots and delete sub-menu, between the top separator and the
  // subscription menu.
  initNodeSlots();

  mSubs = &menu_.AddMenuItem(T(i18n::Key::menu_subs), "");
  mSubscribe = &menu_.AddSubMenuItem(*mSubs, T(i18n::Key::import_subscribe), "");
  mUpdateSubs = &menu_.AddSubMenuItem(*mSubs, T(i18n::Key::update_subs), "");
  // The delete slots must exist before refreshSubDeleteMenu fills them; without mDeleteSubs that
  // call returns early.
  initSubDeleteSlots();
  refreshSubDeleteMenu();

  mConfigs = &menu_.AddMenuItem(T(i18n::Key::configs), "");
  initConfigSlots();
  refreshConfigMenu();

  mSettings = &menu_.AddMenuItem(T(i18n::Key::menu_settings), "");
  mAutostart = checkbox(menu_, *mSettings, i18n::Key::autostart, services_.autostart.Enabled());
  auto settings = settings_.snapshot();
  mAutoProxy = checkbox(menu_, *mSettings, i18n::Key::auto_proxy, settings.AutoStartProxy);
  // The conflict is repaired and saved once at build time; the save result is ignored.
  if (settings.TunMode && settings.SystemProxy) {
    // TUN mode and the system proxy exclude each other; TUN wins.
    (void)settings_.update([](config::AppSettings& s) { s.SystemProxy = false; });
    settings = settings_.snapshot();
  }
  // The !TunMode guard keeps this box clear even when the repaired setting did not take.
  mSysProxy = checkbox(menu_, *mSettings, i18n::Key::system_proxy, settings.SystemProxy && !settings.TunMode);
  mTunMode = checkbox(menu_, *mSettings, i18n::Key::tun_mode, settings.TunMode);
  mEngine = &menu_.AddSubMenuItem(*mSettings, T(i18n::Key::menu_engine), "");
  // Any engine other than Shoes marks the sing-box entry.
  bool shoes = settings.engine() == engines::Engine::Shoes;
  mEngineSingBox = checkbox(menu_, *mEngine, i18n::Key::engine_singbox, !shoes);
  mEngineShoes = checkbox(menu_, *mEngine, i18n::Key::engine_shoes, shoes);
  mLang = &menu_.AddSubMenuItem(*mSettings, T(i18n::Key::language), "");
  std::string language = i18n::Get();
  // Only "zh" and "en" have entries; any other language leaves both unchecked.
  mLangZH = checkbox(menu_, *mLang, i18n::Key::lang_zh, language == "zh");
  mLangEN = checkbox(menu_, *mLang, i18n::Key::lang_en, language == "en");
  mTools = &menu_.AddSubMenuItem(*mSettings, T(i18n::Key::menu_tools), "");
  mOpenDir = &menu_.AddSubMenuItem(*mTools, T(i18n::Key::open_data), "");
  mOpenLog = &menu_.AddSubMenuItem(*mTools, T(i18n::Key::open_log), "");
  mUpdate = &menu_.AddSubMenuItem(*mSettings, T(i18n::Key::update), "");
  mUpdateCore = &menu_.AddSubMenuItem(*mUpdate, T(i18n::Key::update_core_stable), "");
  mUpdateCorePre = &menu_.AddSubMenuItem(*mUpdate, T(i18n::Key::update_core_pre), "");
  mUpdateGeo = &menu_.AddSubMenuItem(*mUpdate, T(i18n::Key::update_geo), "");
  mUpdateApp = &menu_.AddSubMenuItem(*mUpdate, T(i18n::Key::update_app), "");
  // The about title includes the update badge, when there is one, as computed by aboutMenuTitle.
  mAbout = &menu_.AddSubMenuItem(*mSettings, aboutMenuTitle(), "");
  menu_.AddSeparator();
  mQuit = &menu_.AddMenuItem(T(i18n::Key::quit), "");
  menuBuilt_ = true;
}

void Controller::applyMenuLanguage() {
  if (!menuBuilt_) return;
  bool isRunning = running();
  // Status and start/stop titles follow the engine state sampled once above, so all entries agree
  // with each other.
  menu_.SetTitle(*mStatus, T(isRunning ? i18n::Key::status_running : i18n::Key::status_stopped));
  menu_.SetTitle(*mProxy, T(isRunning ? i18n::Key::stop : i18n::Key::start));
  menu_.SetTitle(*mRestart, T(i18n::Key::restart));
  // Retitling shows an entry again; Restart belongs to a running engine only.
  if (!isRunning) menu_.Hide(*mRestart);
  menu_.SetTitle(*mDashboard, T(i18n::Key::dashboard));
  menu_.SetTitle(*mNodes, T(i18n::Key::menu_nodes));
  menu_.SetTitle(*mDeleteNodes, T(i18n::Key::menu_delete_node));
  menu_.SetTitle(*mSubs, T(i18n::Key::menu_subs));
  menu_.SetTitle(*mSubscribe, T(i18n::Key::import_subscribe));
  menu_.SetTitle(*mUpdateSubs, T(i18n::Key::update_subs));
  menu_.SetTitle(*mDeleteSubs, T(i18n::Key::menu_delete_sub));
  menu_.SetTitle(*mImport, T(i18n::Key::import_clipboard));
  menu_.SetTitle(*mImportConfig, T(i18n::Key::import_config));
  // Refills the subscription delete list, which also resets its placeholder to the new language.
  refreshSubDeleteMenu();
  menu_.SetTitle(*mConfigs, T(i18n::Key::configs));
  menu_.SetTitle(*mDeleteConfigs, T(i18n::Key::menu_delete_config));
  menu_.SetTitle(*mAutostart, T(i18n::Key::autostart));
  menu_.SetTitle(*mAutoProxy, T(i18n::Key::auto_proxy));
  menu_.SetTitle(*mSysProxy, T(i18n::Key::system_proxy));
  menu_.SetTitle(*mTunMode, T(i18n::Key::tun_mode));
  menu_.SetTitle(*mEngine, T(i18n::Key::menu_engine));
  menu_.SetTitle(*mEngineSingBox, T(i18n::Key::engine_singbox));
  menu_.SetTitle(*mEngineShoes, T(i18n::Key::engine_shoes));
  menu_.SetTitle(*mLang, T(i18n::Key::language));
  menu_.SetTitle(*mLangZH, T(i18n::Key::lang_zh));
  menu_.SetTitle(*mLangEN, T(i18n::Key::lang_en));
  menu_.SetTitle(*mUpdateCore, T(i18n::Key::update_core_stable));
  menu_.SetTitle(*mUpdateCorePre, T(i18n::Key::update_core_pre));
  menu_.SetTitle(*mUpdateGeo, T(i18n::Key::update_geo));
  menu_.SetTitle(*mTools, T(i18n::Key::menu_tools));
  menu_.SetTitle(*mOpenDir, T(i18n::Key::open_data));
  menu_.SetTitle(*mOpenLog, T(i18n::Key::open_log));
  refreshUpdateBadges();
  menu_.SetTitle(*mQuit, T(i18n::Key::quit));
  // The tooltip uses TName rather than T and follows the same running state.
  menu_.SetTooltip(TName(isRunning ? i18n::Key::tooltip_running : i18n::Key::tooltip_stopped));
}

// Any value other than "zh" checks English. i18n::Set runs before applyMenuLanguage so that T
// already returns the new text. A failed settings save is ignored, so the language then holds only
// for this session.
void Controller::switchLang(std::string_view language) {
  i18n::Set(language);
  (void)settings_.update([&](config::AppSettings& s) { s.Language = std::string(language); });
  applyMenuLanguage();
  if (language == "zh") {
    menu_.Check(*mLangZH);
    menu_.Uncheck(*mLangEN);
    info(T(i18n::Key::lang_switched));
  } else {
    menu_.Check(*mLangEN);
    menu_.Uncheck(*mLangZH);
    info(T(i18n::Key::lang_switched_en));
  }
}

// appHasUpdate_ and appLatestVer_ are read under mu_. Without an update the plain title is
// returned; with an unknown latest version the plain badge is appended; otherwise the badge names
// that version.
std::string Controller::aboutMenuTitle() {
  std::string title = TF(i18n::Key::about, i18n::kProductName, services_.updates.endpoints().appVersion);
  std::lock_guard lock(mu_);
  if (!appHasUpdate_) return title;
  if (appLatestVer_.empty()) return title + "  " + T(i18n::Key::about_badge_plain);
  return title + "  " + TF(i18n::Key::about_badge, appLatestVer_);
}

}  // namespace tarnwick::tray
