// The real program on a Linux desktop session: a private session bus with a notification
// server (and a tray host) written for the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "config/app_settings.h"
#include "support/child_process.h"
#include "support/notification_server.h"
#include "support/program_run.h"
#include "support/sandbox.h"
#include "support/session_bus.h"
#include "support/tray_host.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::HostMenuEntry;
using testing::NotificationServer;
using testing::SessionBus;
using testing::TrayHost;
using testing::waitFor;

class DesktopSessionTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ASSERT_FALSE(bus_.address().empty()) << bus_.log();
    runtime_ = home() / "run";
    std::filesystem::create_directories(runtime_);
  }

  // The program's environment: the sandbox's home, its own runtime folder (where the
  // single-instance lock lives) and the private bus.
  std::vector<std::string> environment() const {
    return {"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
  }

  SessionBus bus_;
  std::filesystem::path runtime_;
};

TEST_F(DesktopSessionTest, ASecondInstanceShowsItsNoticeThroughTheNotificationServer) {
  NotificationServer server(bus_.address());
  ASSERT_TRUE(server.waitUntilServing());
  std::vector<std::string> holder{"/usr/bin/env"};
  for (const auto& variable : environment()) holder.push_back(variable);
  holder.insert(holder.end(), {TARNWICK_LOCK_HOLDER, (home() / "ready").string(), (home() / "stop").string()});
  ChildProcess lock(holder, home() / "holder.log");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(home() / "ready"); }, 30s)) << lock.output();

  std::vector<std::string> arguments = environment();
  arguments.push_back(TARNWICK_PROGRAM);
  auto run = testing::runWithStreams("/usr/bin/env", arguments, home());
  testing::writeFile(home() / "stop", "");
  EXPECT_EQ(run.exitCode, 0) << run.err;

  ASSERT_TRUE(server.waitForCount(1)) << run.err;
  auto notice = server.received()[0];
  EXPECT_EQ(notice.appName, "Tarnwick");
  EXPECT_EQ(notice.summary, "Tarnwick");
  EXPECT_EQ(notice.body, "已在运行（只能开一个），请查看系统托盘。");
  // The second instance writes nothing, so there is no image of its own to show.
  EXPECT_FALSE(std::filesystem::exists(home() / ".tarnwick"));
}

// The shown entry of `menu` with this label, among its own entries.
const HostMenuEntry* shownChild(const HostMenuEntry& menu, std::string_view label) {
  for (const auto& child : menu.children) {
    if (child.visible && child.label == label) return &child;
  }
  return nullptr;
}

// The program with its tray in a test host, the stand-in engine as sing-box and the
// notifications on the private bus: a person's session from start to quit. The program
// talks to the engine's controller at its fixed address, 127.0.0.1:9090, which the stand-in
// engine takes; no other test listens there.
class ProgramTrayTest : public DesktopSessionTest {
 protected:
  void SetUp() override {
    DesktopSessionTest::SetUp();
    host_ = std::make_unique<TrayHost>(bus_.address());
    ASSERT_TRUE(host_->waitUntilWatching());
    server_ = std::make_unique<NotificationServer>(bus_.address());
    ASSERT_TRUE(server_->waitUntilServing());

    auto settings = config::DefaultAppSettings();
    settings.Language = "en";
    ASSERT_TRUE(config::SaveAppSettings(settings));
    std::filesystem::create_directories(dataDir() / "bin");
    std::filesystem::copy_file(TARNWICK_FAKE_ENGINE, dataDir() / "bin" / "sing-box");
    // Two nodes in the main selector; no local proxy port, so nothing here needs one.
    base::Json outbounds = base::Json::array();
    outbounds.push_back(
        {{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"node-a", "node-b"}}, {"default", "node-a"}});
    for (const char* node : {"node-a", "node-b"}) {
      outbounds.push_back({{"type", "socks"}, {"tag", node}, {"server", "127.0.0.1"}, {"server_port", 1}});
    }
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    base::Json document = {
        {"inbounds",
         base::Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 0}}})},
        {"outbounds", outbounds},
    };
    testing::writeFile(dataDir() / "config.json", document.dump(2));

    std::vector<std::string> command{"/usr/bin/env"};
    for (const auto& variable : environment()) command.push_back(variable);
    command.push_back(TARNWICK_PROGRAM);
    program_ = std::make_unique<ChildProcess>(command, home() / "program.log");
    auto service = host_->waitForRegistration(1, 60s);
    ASSERT_TRUE(service) << program_->output();
    service_ = *service;
  }

  void TearDown() override {
    if (program_) program_->stop();
    DesktopSessionTest::TearDown();
  }

  bool notifiedWith(std::string_view body) const {
    for (const auto& notification : server_->received()) {
      if (notification.body == body) return true;
    }
    return false;
  }

  // Clicks the shown entry with this label (inside `path`, a list of sub-menu labels) until
  // the program acknowledges it with the notification `reply`: a click made while the
  // program is busy is dropped, as with a person's.
  bool clickUntilNotified(const std::vector<std::string>& path, std::string_view label, std::string_view reply) {
    return waitFor(
        [&] {
          if (notifiedWith(reply)) return true;
          HostMenuEntry menu = host_->layout(service_).root;
          for (const auto& step : path) {
            const HostMenuEntry* next = shownChild(menu, step);
            if (next == nullptr) return false;
            HostMenuEntry copy = *next;
            menu = std::move(copy);
          }
          const HostMenuEntry* entry = shownChild(menu, label);
          if (entry == nullptr || !host_->click(service_, entry->id)) return false;
          return waitFor([&] { return notifiedWith(reply); }, 5s);
        },
        90s);
  }

  // The status line (the menu's first entry) once it reads `expected`; the menu is built
  // after the item appears.
  bool statusBecomes(std::string_view expected) {
    return waitFor(
        [&] {
          auto root = host_->layout(service_).root;
          return !root.children.empty() && root.children[0].label == expected;
        },
        30s);
  }

  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<NotificationServer> server_;
  std::unique_ptr<ChildProcess> program_;
  std::string service_;
};

// The program links none of GLib; its tray comes from the desktop module it opens on finding
// the session's bus, found beside the program's own folder.
TEST_F(ProgramTrayTest, TheTrayComesFromTheDesktopModuleLoadedFromTheProgramsFolder) {
  auto files = testing::mappedFiles(program_->pid());
  auto module =
      std::filesystem::path(TARNWICK_PROGRAM).parent_path().parent_path() / "lib" / "tarnwick" / "tarnwick-desktop.so";
  auto mapped = [&](std::string_view name) {
    return std::any_of(files.begin(), files.end(),
                       [&](const std::string& file) { return file.find(name) != std::string::npos; });
  };
  EXPECT_TRUE(mapped(std::filesystem::canonical(module).string())) << program_->output();
  EXPECT_TRUE(mapped("/libgio-2.0.so"));
  EXPECT_EQ(program_->output().find("desktop:"), std::string::npos) << program_->output();
}

TEST_F(ProgramTrayTest, StartsTheEngineSwitchesANodeStopsAndQuitsFromThePanelsMenu) {
  ASSERT_TRUE(statusBecomes("Status: Stopped ○")) << program_->output();
  EXPECT_TRUE(host_->boolProperty(service_, "ItemIsMenu"));
  EXPECT_EQ(host_->iconPixmaps(service_).size(), 4u);

  // The program says "starting" as soon as it takes the click; the start itself may take a while.
  ASSERT_TRUE(clickUntilNotified({}, "Start", "Starting proxy…")) << program_->output();
  ASSERT_TRUE(waitFor([&] { return notifiedWith("Proxy started"); }, 60s)) << program_->output();
  EXPECT_TRUE(statusBecomes("Status: Running ●"));
  ASSERT_NE(shownChild(host_->layout(service_).root, "Stop"), nullptr);

  ASSERT_TRUE(clickUntilNotified({"Nodes"}, "node-b", "Switched to: node-b")) << program_->output();
  ASSERT_TRUE(waitFor(
      [&] {
        auto layout = host_->layout(service_);
        auto nodes = shownChild(layout.root, "Nodes");
        auto chosen = nodes ? shownChild(*nodes, "node-b") : nullptr;
        return chosen != nullptr && chosen->toggleState == 1;
      },
      30s));
  // The choice is kept in the file and reaches the running engine: through its controller,
  // or, when that does not answer in time on a loaded machine, by a restart on the file.
  EXPECT_NE(testing::readFile(dataDir() / "config.json").find("\"default\": \"node-b\""), std::string::npos);
  std::string engineLog = testing::readFile(dataDir() / "logs" / "core.log");
  bool live = engineLog.find("PUT /proxies/proxy") != std::string::npos;
  bool restarted = program_->output().find("clash select proxy node-b") != std::string::npos;
  EXPECT_TRUE(live || restarted) << "engine:\n" << engineLog << "\nprogram:\n" << program_->output();

  ASSERT_TRUE(clickUntilNotified({}, "Stop", "Proxy stopped")) << program_->output();
  EXPECT_TRUE(statusBecomes("Status: Stopped ○"));

  auto layout = host_->layout(service_);
  auto quit = shownChild(layout.root, "Quit");
  ASSERT_NE(quit, nullptr);
  int quitId = quit->id;
  std::optional<int> status;
  ASSERT_TRUE(waitFor(
      [&] {
        host_->click(service_, quitId);
        return waitFor([&] { return (status = program_->exitStatus()).has_value(); }, 3s);
      },
      60s))
      << program_->output();
  EXPECT_EQ(*status, 0) << program_->output();
  // The item left the panel with the program.
  EXPECT_FALSE(host_->nameHasOwner(service_));
  for (const auto& notification : server_->received()) EXPECT_EQ(notification.appName, "Tarnwick");
}

}  // namespace
}  // namespace tarnwick
