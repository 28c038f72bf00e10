#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "autostart/autostart.h"
#include "autostart/memory_store.h"
#include "config/app_settings.h"
#include "dashboard/server.h"
#include "desktop/recording_menu_layer.h"
#include "desktop/scripted_shell.h"
#include "engine_fixture.h"
#include "i18n/i18n.h"
#include "notify/notify.h"
#include "sysproxy/memory_store.h"
#include "sysproxy/system_proxy.h"
#include "tray/controller.h"
#include "update/update.h"

namespace tarnwick::tray::testing {

// A recording layer whose Quit is noted but ends nothing, like a layer that hangs.
class StuckMenuLayer : public desktop::RecordingMenuLayer {
 public:
  void Quit() override { stuckQuits_++; }
  void reallyQuit() { RecordingMenuLayer::Quit(); }
  int stuckQuits() const { return stuckQuits_; }

 private:
  std::atomic<int> stuckQuits_{0};
};

// The controller end to end in a sandboxed home: the recording menu layer, a scripted
// shell, in-memory proxy and log-on stores, the stand-in engine installed as sing-box in
// "bin" and a configuration whose controller takes a port the system picks; the controller
// is pointed at the port the engine last reported in its log.
class TrayTest : public core::testing::EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings written before the controller starts (English texts by default).
  config::AppSettings settings = [] {
    auto s = config::DefaultAppSettings();
    s.Language = "en";
    return s;
  }();
  // Writes "config.json" with a "proxy" selector over `nodes` (default `chosen`).
  void writeUserConfig(const std::vector<std::string>& nodes, const std::string& chosen,
                       const std::string& name = "config.json");
  void startController();
  void stopController();

  desktop::MenuItem& item(i18n::Key key);
  // The title of the status entry.
  std::string status();
  // Clicks once the controller waits for the entry (with room for a loaded machine).
  bool click(desktop::MenuItem& entry);
  bool clickKey(i18n::Key key);
  bool clickTitle(std::string_view title);
  // Titles of the shown entries of the sub-menu titled by `key`, with "[x] " marks.
  std::vector<std::string> shownUnder(std::string_view parentTitle);
  bool notified(std::string_view text, bool error = false);
  bool waitNotified(std::string_view text, bool error = false,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20));
  std::string notifications();
  std::string engineLog();
  // The controller port named by the engine's latest "controller listening" line; 0 before one.
  std::uint16_t engineControllerPort();
  // That port once it answers while the engine runs (within a deadline); the controller is
  // pointed at it, as the program points at the engine's fixed controller address.
  std::uint16_t liveControllerPort();
  void setClipboard(std::string text);

  std::unique_ptr<desktop::RecordingMenuLayer> menu = std::make_unique<desktop::RecordingMenuLayer>();
  desktop::ScriptedShell shell;
  std::shared_ptr<notify::RecordingBackend> backend = std::make_shared<notify::RecordingBackend>();
  notify::Notifier notifier{backend};
  std::shared_ptr<sysproxy::MemoryStore> proxyStore = std::make_shared<sysproxy::MemoryStore>();
  std::unique_ptr<sysproxy::SystemProxy> systemProxy;
  std::shared_ptr<autostart::MemoryStore> logonStore = std::make_shared<autostart::MemoryStore>();
  std::unique_ptr<autostart::Autostart> autostart;
  // The executable the log-on entry names.
  std::filesystem::path programFile;
  std::unique_ptr<update::UpdateServices> updates;
  dashboard::PageServer dashboard{0};
  std::unique_ptr<config::SharedSettings> shared;
  Timings timings{};

  struct Exits {
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> atMs{0};
  };
  std::shared_ptr<Exits> exits = std::make_shared<Exits>();

  std::unique_ptr<Controller> controller;

 private:
  std::thread runner_;
  std::mutex clipboardMutex_;
  std::string clipboard_;
};

std::int64_t nowMs();

// Waits for `predicate` with the room a loaded machine needs.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  return tarnwick::testing::waitFor(predicate, deadline);
}

}  // namespace tarnwick::tray::testing
