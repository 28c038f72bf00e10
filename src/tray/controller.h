#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/app_settings.h"
#include "desktop/menu_layer.h"
#include "desktop/shell.h"
#include "engines/engines.h"
#include "i18n/i18n.h"
#include "sharelink/node.h"
#include "tray/tasks.h"

namespace tarnwick::autostart {
class Autostart;
}
namespace tarnwick::core {
class Manager;
struct EngineExit;
}  // namespace tarnwick::core
namespace tarnwick::dashboard {
class PageServer;
}
namespace tarnwick::notify {
class Notifier;
}
namespace tarnwick::sysproxy {
class SystemProxy;
}
namespace tarnwick::update {
class UpdateServices;
}
namespace tarnwick::watch {
class ConfigWatcher;
}

// The tray controller: builds the menu when the menu layer is ready, turns clicks into
// actions and keeps the status, icon and marks in step with the engine and the settings.
namespace tarnwick::tray {

// Tray icon images (ICO bytes) for running, stopped and running in TUN mode.
struct Icons {
  std::string On;
  std::string Off;
  std::string Tun;
};

// The waits of the controller; tests shorten the long ones.
struct Timings {
  std::chrono::milliseconds autoStartDelay{800};
  std::chrono::milliseconds nodeRefreshDelay{400};
  std::chrono::milliseconds dashboardOpenDelay{400};
  std::chrono::milliseconds quitExitDelay{300};
  std::chrono::milliseconds firstUpdateCheck{std::chrono::seconds(12)};
  std::chrono::milliseconds updateCheckInterval{std::chrono::hours(6)};
  std::chrono::milliseconds appUpdateQuitDelay{800};
  std::chrono::milliseconds appUpdateExitDelay{400};
  std::chrono::milliseconds watchSettle{800};
};

// Everything the controller works with, built once by the program's entry (or by a test)
// and outliving the controller.
struct Services {
  desktop::MenuLayer& menu;
  desktop::Shell& shell;
  config::SharedSettings& settings;
  core::Manager& core;
  notify::Notifier& notifier;
  sysproxy::SystemProxy& systemProxy;
  autostart::Autostart& autostart;
  update::UpdateServices& updates;
  dashboard::PageServer& dashboard;
  Icons icons{};
  // The clipboard's text; default: the system clipboard.
  std::function<base::Result<std::string>()> readClipboard{};
  // Gives up the single-instance lock; called on the way out.
  std::function<void()> releaseInstance{};
  // Ends the process at once with a status; default: std::_Exit.
  std::function<void(int)> exitProcess{};
  // Closes the job that ties engines to the program; default: core::CloseJob.
  std::function<void()> closeJob{};
  // The engine's controller API, asked before each use; default: http://127.0.0.1:9090.
  std::function<std::string()> controllerURL{};
  // The address the system proxy points at.
  std::string proxyAddress = "127.0.0.1:7890";
  Timings timings{};
};

// The slots of one changing sub-menu with the strings each stands for.
struct SlotFamily {
  std::vector<desktop::MenuItem*> slots;
  std::vector<std::string> names;
  std::vector<std::string> groups;  // nodes only
};

class Controller {
 public:
  static constexpr std::size_t kNodeSlots = 36;
  static constexpr std::size_t kSubscriptionSlots = 16;
  static constexpr std::size_t kConfigSlots = 24;
  static constexpr std::size_t kStatusErrorLimit = 80;

  explicit Controller(Services services);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Hands the calling thread to the menu layer until it ends.
  void Run();

  // Stops the engine and puts the system back; used by every way out.
  void shutdown();

 private:
  using Item = desktop::MenuItem*;

  // --- menu, loop, status (controller.cpp, menu.cpp) ---
  void onReady();
  void onExit();
  void loop(std::stop_token stop);
  void dispatch(Item item);
  void buildMenu();
  void setStatus(bool running, std::string_view errorText);
  void applyTrayIcon(bool running);
  void refreshTrayIcon();
  void applyMenuLanguage();
  void switchLang(std::string_view language);
  std::string aboutMenuTitle();
  void about();
  void startOrStop();
  void restart();
  void quit();
  void quitMenuLayer();
  void armExitTimer(std::chrono::milliseconds delay);
  void info(std::string_view message);
  void error(std::string_view message);
  bool running();
  engines::Engine engine();
  std::string clashSecret();
  std::string controllerURL();
  std::string coreChannel();

  // --- proxy lifecycle (proxy_lifecycle.cpp) ---
  base::Status startProxy();
  base::Status stopProxy();
  void restartAfterChange(i18n::Key failureKey);
  void switchEngine(engines::Engine engine);
  void toggleTunMode();
  bool askForElevation();
  void elevateAndExit();
  void reloadProxyForTun();
  void toggleSysProxy();
  void toggleAutoProxy();
  void toggleAutostart();
  void ensureCoreAsync();
  base::Status ensureCoreSync();
  std::string preferredCorePath(const config::AppSettings& settings);
  void openDashboard();
  // An engine that ended without a stop: stopped status with the reason, the user's proxy
  // back, an error notification with the end of the engine log.
  void onEngineExit(const core::EngineExit& exit);

  // --- node, configuration and subscription menus (menus.cpp) ---
  void initNodeSlots();
  void initSubDeleteSlots();
  void initConfigSlots();
  void startSlotTasks(SlotFamily& family, void (Controller::*handler)(std::size_t));
  void receiveSlotClicks(std::stop_token stop);
  void refreshNodeMenu();
  void fillSlots(SlotFamily& family, Item placeholder, i18n::Key placeholderKey, const std::vector<std::string>& names,
                 const std::vector<std::string>* groups, const std::string* checked,
                 const std::vector<std::string>* titles = nullptr);
  void onNodeClick(std::size_t index);
  void onNodeDelete(std::size_t index);
  void refreshConfigMenu();
  void onConfigClick(std::size_t index);
  void onConfigDelete(std::size_t index);
  void selectConfig(const std::string& name);
  void refreshSubDeleteMenu();
  void onSubDelete(std::size_t index);

  // --- imports and reload (imports.cpp) ---
  void importFromClipboard();
  void importSubscription();
  void updateSavedSubscriptions();
  base::Status useHomeProfileForNodes();
  // The clipboard's text for an import; nothing (after telling the user why) when the
  // nodes have nowhere to go or the clipboard holds no text.
  std::optional<std::string> clipboardForImport();
  std::vector<std::string> applyImportedNodes(std::vector<sharelink::Node>& nodes);
  void importConfigFile();
  void startConfigWatch();
  void rewatchActiveConfig();
  void suppressConfigWatch(std::chrono::milliseconds duration);
  void onConfigFileChanged();

  // --- updates (updates.cpp) ---
  void doUpdateCore(std::string_view channel);
  void doUpdateGeo();
  void doCheckApp();
  void watchAppUpdate(std::stop_token stop);
  void silentCheckAppUpdate();
  void setAppUpdateAvailable(bool available, std::string version);
  void refreshUpdateBadges();
  bool appUpdateFlag();

  Services services_;
  desktop::MenuLayer& menu_;
  config::SharedSettings& settings_;
  core::Manager& core_;

  // Serialises engine start and stop; guards appHasUpdate_ and appLatestVer_.
  std::mutex mu_;
  bool appHasUpdate_ = false;
  std::string appLatestVer_;

  Item mProxy = nullptr, mRestart = nullptr, mDashboard = nullptr, mStatus = nullptr, mSubs = nullptr,
       mSettings = nullptr, mTools = nullptr, mNodes = nullptr, mImport = nullptr, mSubscribe = nullptr,
       mUpdateSubs = nullptr, mImportConfig = nullptr, mAutostart = nullptr, mAutoProxy = nullptr, mSysProxy = nullptr,
       mTunMode = nullptr, mEngine = nullptr, mEngineSingBox = nullptr, mEngineShoes = nullptr, mConfigs = nullptr,
       mOpenDir = nullptr, mOpenLog = nullptr, mUpdate = nullptr, mUpdateCore = nullptr, mUpdateCorePre = nullptr,
       mUpdateGeo = nullptr, mUpdateApp = nullptr, mLang = nullptr, mLangZH = nullptr, mLangEN = nullptr,
       mAbout = nullptr, mQuit = nullptr;
  Item mConfigsEmpty = nullptr, mDeleteConfigs = nullptr, mDeleteCfgEmpty = nullptr;
  Item mNodesEmpty = nullptr, mDeleteNodes = nullptr, mDeleteEmpty = nullptr;
  Item mDeleteSubs = nullptr, mDeleteSubEmpty = nullptr;
  std::atomic<bool> menuBuilt_{false};

  // The per-slot strings and selectorTag_ are rewritten by refreshes while slot tasks read
  // them; slotMutex_ is held only while copying them in or out.
  std::mutex slotMutex_;
  SlotFamily configSlots_, configDelSlots_, nodeSlots_, deleteSlots_, subDelSlots_;
  std::string selectorTag_;
  std::mutex refreshMutex_;

  // Every slot's click goes to one receiving task, which runs the slot's handler on a task
  // of its own; a click on a slot whose handler still runs is dropped, as the menu layer
  // drops a click nobody waits for. Filled while the menu is built, read-only afterwards.
  struct SlotReceiver {
    Item item;
    void (Controller::*handler)(std::size_t);
    std::size_t index;
    std::unique_ptr<std::atomic<bool>> busy;
  };
  std::vector<SlotReceiver> slotReceivers_;

  std::mutex watchMutex_;
  std::unique_ptr<watch::ConfigWatcher> cfgWatch_;
  std::atomic<std::chrono::steady_clock::rep> suppressReload_{0};

  // The secret the running engine's controller asks for, as its runtime file was derived.
  std::mutex secretMutex_;
  std::string controllerSecret_;

  std::atomic<bool> quitCalled_{false};
  std::atomic<bool> shutdownDone_{false};

  TaskGroup tasks_;
};

}  // namespace tarnwick::tray
