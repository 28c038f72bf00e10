#include "tray_fixture.h"

#include <cstdlib>

#include "base/files.h"
#include "base/json.h"
#include "config/app_settings.h"
#include "core/manager.h"
#include "i18n/i18n.h"

namespace tarnwick::tray::testing {

using tarnwick::testing::readFile;
using tarnwick::testing::waitFor;

// Milliseconds on the steady clock, used to stamp when exitProcess was called; only differences
// between two values are meaningful.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TrayTest::SetUp() {
  EngineTest::SetUp();
  installEngine("sing-box", dataDir() / "bin");
  programFile = home() / "programs" / "tarnwick";
  // node-b chosen among three nodes is the layout whose checked-entry positions the tests rely on.
  writeUserConfig({"node-a", "node-b", "node-c"}, "node-b");
  systemProxy = std::make_unique<sysproxy::SystemProxy>(proxyStore);
  autostart = std::make_unique<autostart::Autostart>(
      logonStore, [this] { return base::Result<std::filesystem::path>(programFile); });
  update::Options options;
  // Nothing in these tests may reach the network.
  options.endpoints.apiBase = "http://127.0.0.1:1";
  options.endpoints.releaseHost = "127.0.0.1:1";
  options.endpoints.rawContentBase = "http://127.0.0.1:1";
  // Clearing the mirrors, the release repository and the local proxy candidates leaves no other
  // host the update services could try.
  options.endpoints.mirrors.clear();
  options.endpoints.appReleaseRepository.clear();
  options.localProxyCandidates.clear();
  // A no-op pause keeps any retry from sleeping.
  options.pause = [](std::chrono::milliseconds) {};
  updates = std::make_unique<update::UpdateServices>(options);
  // The first update check is set an hour away, well past any test's deadline.
  timings.firstUpdateCheck = std::chrono::hours(1);
}

void TrayTest::TearDown() {
  // The controller thread is ended before the base fixture's teardown runs.
  stopController();
  EngineTest::TearDown();
  if (HasFailure()) std::printf("---- notifications\n%s----\n", notifications().c_str());
}

void TrayTest::writeUserConfig(const std::vector<std::string>& nodes, const std::string& chosen,
                               const std::string& name) {
  base::Json outbounds = base::Json::array();
  base::Json members = base::Json::array();
  for (const auto& node : nodes) {
    outbounds.push_back({{"type", "socks"}, {"tag", node}, {"server", "127.0.0.1"}, {"server_port", 1}});
    members.push_back(node);
  }
  // The selector is put first, followed by the nodes in the given order and then "direct"; an
  // empty `chosen` leaves the selector without a default.
  base::Json selector = {{"type", "selector"}, {"tag", "proxy"}, {"outbounds", members}};
  if (!chosen.empty()) selector["default"] = chosen;
  outbounds.insert(outbounds.begin(), selector);
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  base::Json document = {
      {"inbounds",
       base::Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 0}}})},
      {"outbounds", outbounds},
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:0"}}}}},
  };
  tarnwick::testing::writeFile(dataDir() / name, document.dump(2));
}

void TrayTest::startController() {
  ASSERT_TRUE(config::SaveAppSettings(settings));
  // The controller reads the shared copy built here, so later changes to `settings` reach only a
  // controller started afterwards.
  shared = std::make_unique<config::SharedSettings>(settings);
  controller = std::make_unique<Controller>(Services{
      .menu = *menu,
      .shell = shell,
      .settings = *shared,
      .core = manager,
      .notifier = notifier,
      .systemProxy = *systemProxy,
      .autostart = *autostart,
      .updates = *updates,
      .dashboard = dashboard,
      .icons = {"ICON-ON", "ICON-OFF", "ICON-TUN"},
      .readClipboard = [this]() -> base::Result<std::string> {
        std::lock_guard lock(clipboardMutex_);
        // An empty clipboard is reported as a failure rather than as empty text.
        if (clipboard_.empty()) return base::fail("clipboard is empty");
        return clipboard_;
      },
      .exitProcess =
          [exits = exits](int) {
            exits->atMs = nowMs();
            exits->calls++;
          },
      .closeJob = [] {},
      .controllerURL = [this] { return "http://127.0.0.1:" + std::to_string(liveControllerPort()); },
      .timings = timings,
  });
  runner_ = std::thread([this] { controller->Run(); });
  ASSERT_TRUE(menu->waitForReady(std::chrono::seconds(20)));
}

void TrayTest::stopController() {
  // Returns at once when no controller exists, so TearDown may call it after a test has already
  // stopped one.
  if (!controller) return;
  // A StuckMenuLayer ignores Quit, so its real quit is needed to end Run and let the join finish.
  if (auto* stuck = dynamic_cast<StuckMenuLayer*>(menu.get()))
    stuck->reallyQuit();
  else
    menu->Quit();
  if (runner_.joinable()) runner_.join();
  controller.reset();
  // A fresh layer lets a following startController run on a menu with no earlier state.
  menu = std::make_unique<desktop::RecordingMenuLayer>();
}

desktop::MenuItem& TrayTest::item(i18n::Key key) {
  desktop::MenuItem* found = menu->find(i18n::T(key));
  // Throwing fails the test at the lookup when the title is not shown.
  if (found == nullptr) throw std::runtime_error("no menu entry " + i18n::T(key));
  return *found;
}

std::string TrayTest::status() {
  // The status line is the first entry of the menu.
  return menu->tree().entries().front().title;
}

bool TrayTest::click(desktop::MenuItem& entry) { return menu->clickWhenReceiving(entry, std::chrono::seconds(20)); }

bool TrayTest::clickKey(i18n::Key key) { return click(item(key)); }

bool TrayTest::clickTitle(std::string_view title) {
  desktop::MenuItem* found = menu->find(title);
  return found != nullptr && click(*found);
}

std::vector<std::string> TrayTest::shownUnder(std::string_view parentTitle) {
  std::vector<std::string> titles;
  desktop::MenuItem* parent = menu->find(parentTitle);
  // A missing parent yields an empty list rather than an error.
  if (parent == nullptr) return titles;
  for (const auto& entry : menu->tree().shownChildren(parent->id())) {
    titles.push_back((entry.checked ? "[x] " : "") + entry.title);
  }
  return titles;
}

bool TrayTest::notified(std::string_view text, bool error) {
  for (const auto& shown : backend->shown()) {
    // Both the exact text and the error flag must match.
    if (shown.message == text && shown.error == error) return true;
  }
  return false;
}

bool TrayTest::waitNotified(std::string_view text, bool error, std::chrono::milliseconds deadline) {
  return waitFor([&] { return notified(text, error); }, deadline);
}

std::string TrayTest::notifications() {
  std::string text;
  for (const auto& shown : backend->shown()) text += (shown.error ? "error: " : "") + shown.message + "\n";
  return text;
}

std::string TrayTest::engineLog() { return readFile(logPath()); }

std::uint16_t TrayTest::engineControllerPort() {
  const std::string marker = "controller listening at 127.0.0.1:";
  std::string log = engineLog();
  // rfind picks the latest line, so after a restart the new run's port wins.
  std::size_t at = log.rfind(marker);
  if (at == std::string::npos) return 0;
  // atoi stops at the first non-digit, which ends the port number.
  return static_cast<std::uint16_t>(std::atoi(log.c_str() + at + marker.size()));
}

std::uint16_t TrayTest::liveControllerPort() {
  std::uint16_t port = engineControllerPort();
  // With no engine running, it returns whatever the log names (0 before any run) without waiting.
  if (!manager.Running()) return port;
  // A started engine names its port only once it has bound it, which a loaded machine may
  // get to after the controller's first call; until then the log names the previous run's.
  waitFor(
      [&] {
        port = engineControllerPort();
        // Waiting ends early if the engine stops meanwhile; after the 10 s deadline the last port
        // read is returned even if it never answered.
        return !manager.Running() || (port != 0 && core::testing::answers(port));
      },
      std::chrono::seconds(10));
  return port;
}

void TrayTest::setClipboard(std::string text) {
  // Locked because readClipboard runs on the controller's thread.
  std::lock_guard lock(clipboardMutex_);
  clipboard_ = std::move(text);
}

}  // namespace tarnwick::tray::testing
