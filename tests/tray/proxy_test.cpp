// Starting and stopping the engine, the system proxy and the switches.
#include <httplib.h>

#include <optional>

#include "base/files.h"
#include "base/json.h"
#include "base/url.h"
#include "i18n/i18n.h"
#include "tray_fixture.h"

namespace tarnwick::tray::testing {
namespace {

using i18n::T;
using i18n::TName;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

// Whether the engine's log shows a controller request of `method` on `path` answered with
// `status`.
bool answeredWith(const std::string& log, std::string_view method, std::string_view path, int status) {
  const std::string start = "controller: " + std::string(method) + " " + std::string(path) + " ";
  const std::string end = "-> " + std::to_string(status);
  std::size_t at = 0;
  while ((at = log.find(start, at)) != std::string::npos) {
    std::size_t lineEnd = log.find('\n', at);
    std::string_view line(log.data() + at, (lineEnd == std::string::npos ? log.size() : lineEnd) - at);
    if (line.ends_with('\r')) line.remove_suffix(1);  // Windows text files
    if (line.ends_with(end)) return true;
    at += start.size();
  }
  return false;
}

// The status of GET /proxies on the engine's controller, with `authorization` when given.
int proxiesStatus(std::uint16_t port, const std::string& authorization) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(5));
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  auto response = client.Get("/proxies", headers);
  return response ? response->status : -1;
}

std::string runtimeSecret(const std::filesystem::path& runtimeFile) {
  auto document = base::Json::parse(readFile(runtimeFile), nullptr, false);
  const auto& api = document["experimental"]["clash_api"];
  return api.contains("secret") && api["secret"].is_string() ? api["secret"].get<std::string>() : "";
}

class TraySecretTest : public TrayTest {
 protected:
  // Starts the engine, switches to node-c through the controller and opens the dashboard,
  // checking that each request carried `secret` and that the engine refuses one without.
  void startSwitchAndOpenDashboard(const std::string& secret) {
    ASSERT_TRUE(clickKey(i18n::Key::start));
    ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
    EXPECT_EQ(runtimeSecret(dataDir() / "runtime" / "config.runtime.json"), secret);
    // The node menu's refresh shortly after the start asks the controller.
    ASSERT_TRUE(eventually([&] { return answeredWith(engineLog(), "GET", "/proxies", 200); })) << engineLog();
    EXPECT_FALSE(answeredWith(engineLog(), "GET", "/proxies", 401)) << engineLog();
    std::uint16_t port = liveControllerPort();
    EXPECT_EQ(proxiesStatus(port, ""), 401);
    EXPECT_EQ(proxiesStatus(port, "Bearer not-" + secret), 401);
    EXPECT_EQ(proxiesStatus(port, "Bearer " + secret), 200);

    ASSERT_TRUE(clickTitle("node-c"));
    ASSERT_TRUE(waitNotified(T(i18n::Key::node_switched) + "node-c"));
    EXPECT_TRUE(answeredWith(engineLog(), "PUT", "/proxies/proxy", 204)) << engineLog();

    ASSERT_TRUE(clickKey(i18n::Key::dashboard));
    ASSERT_TRUE(eventually([&] { return !shell.calls(desktop::ScriptedShell::Operation::OpenURL).empty(); }));
    EXPECT_EQ(shell.calls(desktop::ScriptedShell::Operation::OpenURL).front().target,
              "http://127.0.0.1:9091/dashboard/?port=9090&secret=" + base::escapeQueryComponent(secret));
  }
};

TEST_F(TraySecretTest, TheInstallationsSecretGuardsTheControllerAndTravelsWithEachUse) {
  startController();
  const std::string secret = shared->snapshot().ControllerSecret;
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_NE(readFile(dataDir() / "app.json").find("\"controller_secret\": \"" + secret + "\""), std::string::npos);
  startSwitchAndOpenDashboard(secret);
  // The secret is kept out of the engine's log.
  EXPECT_EQ(engineLog().find(secret), std::string::npos);
}

TEST_F(TraySecretTest, ASecretTheUserSetWins) {
  auto document = base::Json::parse(readFile(dataDir() / "config.json"), nullptr, false);
  const std::string userSecret = "own secret & more";
  document["experimental"]["clash_api"]["secret"] = userSecret;
  writeFile(dataDir() / "config.json", document.dump(2));
  startController();
  ASSERT_NE(shared->snapshot().ControllerSecret, userSecret);
  startSwitchAndOpenDashboard(userSecret);
}

TEST_F(TrayTest, StartRunsTheEngineTurnsTheProxyOnAndAsksTheApiForTheNode) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  EXPECT_TRUE(waitNotified(T(i18n::Key::starting)));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  EXPECT_TRUE(manager.Running());
  EXPECT_TRUE(std::filesystem::exists(dataDir() / "runtime" / "config.runtime.json"));
  EXPECT_EQ(menu->tooltip(), TName(i18n::Key::tooltip_running));
  EXPECT_EQ(menu->icon(), "ICON-ON");
  EXPECT_FALSE(menu->state(item(i18n::Key::restart)).hidden);
  EXPECT_EQ(menu->find(T(i18n::Key::stop)), &item(i18n::Key::stop));
  EXPECT_EQ(proxyStore->proxyEnable(), 1u);
  EXPECT_EQ(proxyStore->proxyServer(), "127.0.0.1:7890");
  EXPECT_TRUE(waitNotified(T(i18n::Key::started)));
  // The node menu is refreshed from the running engine's controller shortly after.
  EXPECT_TRUE(eventually([&] { return engineLog().find("controller: GET /proxies") != std::string::npos; }))
      << engineLog();
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_nodes))[1], "[x] node-b");
}

TEST_F(TrayTest, StopRestoresTheUsersProxy) {
  proxyStore->set(0, "corp.example:8080", "intranet");
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return proxyStore->proxyEnable() == 1u; }));
  ASSERT_TRUE(clickKey(i18n::Key::stop));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_stopped); })) << status();
  // The status changes just before the user's setting is put back.
  ASSERT_TRUE(eventually([&] { return proxyStore->proxyServer() == "corp.example:8080"; }));
  EXPECT_FALSE(manager.Running());
  EXPECT_EQ(proxyStore->proxyEnable(), 0u);
  EXPECT_EQ(proxyStore->proxyServer(), "corp.example:8080");
  EXPECT_EQ(proxyStore->proxyOverride(), "intranet");
  EXPECT_TRUE(menu->state(item(i18n::Key::restart)).hidden);
  EXPECT_TRUE(waitNotified(T(i18n::Key::stopped)));
}

TEST_F(TrayTest, StartErrorsAreShownInTheStatusLineCutAfterEightyBytes) {
  struct Case {
    std::string reason;
    bool cut;
  };
  for (const Case& c : {Case{std::string(150, 'x'), true}, Case{"short reason", false}}) {
    SCOPED_TRACE(c.reason);
    setSwitch("FAKE_ENGINE_CHECK_FAIL", c.reason);
    startController();
    ASSERT_TRUE(clickKey(i18n::Key::start));
    ASSERT_TRUE(eventually([&] { return status().starts_with(T(i18n::Key::status_error)); })) << status();
    std::string shown = status().substr(T(i18n::Key::status_error).size());
    if (c.cut) {
      EXPECT_EQ(shown.size(), 80u + std::string("…").size()) << shown;
      EXPECT_TRUE(shown.ends_with("x…")) << shown;
    } else {
      EXPECT_TRUE(shown.ends_with("short reason")) << shown;
    }
    EXPECT_FALSE(manager.Running());
    EXPECT_TRUE(eventually([&] {
      for (const auto& n : backend->shown()) {
        if (n.error && n.message.starts_with(T(i18n::Key::start_failed))) return true;
      }
      return false;
    }));
    stopController();
  }
}

TEST_F(TrayTest, TunElevationAnsweredNoLeavesTheEngineStopped) {
  settings.TunMode = true;
  startController();
  shell.answerNextQuestion(false);
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_error) + T(i18n::Key::tun_elevate_cancel); }))
      << status();
  EXPECT_FALSE(manager.Running());
  auto questions = shell.calls(desktop::ScriptedShell::Operation::ConfirmYesNo);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, T(i18n::Key::tun_elevate_title));
  EXPECT_TRUE(shell.calls(desktop::ScriptedShell::Operation::RelaunchElevated).empty());
}

TEST_F(TrayTest, TunRightsGrantedInPlaceLetTheStartGoOnWithoutAQuit) {
  settings.TunMode = true;
  shell.setElevationRestartsProgram(false);
  startController();
  shell.answerNextQuestion(true);
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  EXPECT_TRUE(manager.Running());
  EXPECT_EQ(shell.calls(desktop::ScriptedShell::Operation::RelaunchElevated).size(), 1u);
  EXPECT_EQ(menu->quitCalls(), 0u);

  // Once granted, a restart asks nothing.
  ASSERT_TRUE(clickKey(i18n::Key::stop));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_stopped); })) << status();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  EXPECT_EQ(shell.calls(desktop::ScriptedShell::Operation::ConfirmYesNo).size(), 1u);
}

TEST_F(TrayTest, TunSwitchedOnWithRightsGrantedInPlaceStaysOnAndARefusedGrantTurnsItOff) {
  shell.setElevationRestartsProgram(false);
  shell.setResult(desktop::ScriptedShell::Operation::RelaunchElevated,
                  base::fail("grant network rights: the authentication was dismissed"));
  startController();
  shell.answerNextQuestion(true);
  ASSERT_TRUE(clickKey(i18n::Key::tun_mode));
  ASSERT_TRUE(waitNotified(T(i18n::Key::tun_elevate_fail) + "grant network rights: the authentication was dismissed",
                           /*error=*/true));
  EXPECT_FALSE(menu->state(item(i18n::Key::tun_mode)).checked);
  EXPECT_FALSE(shared->snapshot().TunMode);

  shell.setResult(desktop::ScriptedShell::Operation::RelaunchElevated, {});
  shell.answerNextQuestion(true);
  ASSERT_TRUE(clickKey(i18n::Key::tun_mode));
  ASSERT_TRUE(waitNotified(T(i18n::Key::tun_on)));
  EXPECT_TRUE(menu->state(item(i18n::Key::tun_mode)).checked);
  EXPECT_TRUE(shared->snapshot().TunMode);
  EXPECT_EQ(menu->quitCalls(), 0u);
}

TEST_F(TrayTest, EngineThatDiesOnItsOwnIsNoticedAndTheProxyRestored) {
  setSwitch("FAKE_ENGINE_EXIT_AFTER_MS", "1500");
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  ASSERT_TRUE(eventually([&] { return status().starts_with(T(i18n::Key::status_error)); }, std::chrono::seconds(10)))
      << status();
  EXPECT_EQ(menu->icon(), "ICON-OFF");
  EXPECT_NE(proxyStore->proxyEnable(), 1u);
  EXPECT_TRUE(eventually([&] {
    for (const auto& n : backend->shown()) {
      if (n.error && n.message.starts_with(T(i18n::Key::status_error))) return true;
    }
    return false;
  }));
}

TEST_F(TrayTest, EngineKilledFromOutsideIsReportedAtOnceWithTheEndOfItsLog) {
  auto pidFile = home() / "engine.pid";
  setSwitch("FAKE_ENGINE_PID_FILE", base::pathToUtf8(pidFile));
  proxyStore->set(0, "corp.example:8080", "intranet");
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  ASSERT_TRUE(eventually([&] { return proxyStore->proxyEnable() == 1u; }));
  int processId = 0;
  ASSERT_TRUE(eventually([&] { return (processId = std::atoi(readFile(pidFile).c_str())) > 0; }));
  ASSERT_EQ(menu->icon(), "ICON-ON");

  core::testing::killFromOutside(processId);
  auto report = [&]() -> std::optional<notify::Notification> {
    for (const auto& n : backend->shown()) {
      if (n.error && n.message.starts_with(T(i18n::Key::status_error))) return n;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return report().has_value(); })) << notifications();
  // The status, the icon and the user's proxy follow before the notification is sent.
  EXPECT_TRUE(status().starts_with(T(i18n::Key::status_error) + "sing-box exited with status")) << status();
  EXPECT_EQ(menu->find(T(i18n::Key::start)), &item(i18n::Key::start));
  EXPECT_TRUE(menu->state(item(i18n::Key::restart)).hidden);
  EXPECT_EQ(menu->icon(), "ICON-OFF");
  EXPECT_EQ(proxyStore->proxyEnable(), 0u);
  EXPECT_EQ(proxyStore->proxyServer(), "corp.example:8080");
  EXPECT_EQ(proxyStore->proxyOverride(), "intranet");
  EXPECT_FALSE(manager.Running());
  // The notification ends with the engine's last log line.
  std::string log = engineLog();
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  ASSERT_FALSE(log.empty());
  std::string lastLine = log.substr(log.rfind('\n') + 1);
  EXPECT_TRUE(report()->message.ends_with(lastLine)) << report()->message << "\n--- log ends with: " << lastLine;

  // A start afterwards works as before.
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
}

TEST_F(TrayTest, SystemProxyAndLogOnSwitchesFollowTheirStores) {
  settings.SystemProxy = false;
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  EXPECT_FALSE(proxyStore->proxyEnable().has_value());

  ASSERT_TRUE(clickKey(i18n::Key::system_proxy));
  ASSERT_TRUE(waitNotified(T(i18n::Key::sysproxy_on)));
  EXPECT_EQ(proxyStore->proxyServer(), "127.0.0.1:7890");
  EXPECT_TRUE(menu->state(item(i18n::Key::system_proxy)).checked);

  ASSERT_TRUE(clickKey(i18n::Key::autostart));
  ASSERT_TRUE(waitNotified(T(i18n::Key::autostart_on)));
  EXPECT_EQ(logonStore->entry("Tarnwick"), "\"" + base::pathToUtf8(programFile) + "\"");
  EXPECT_TRUE(menu->state(item(i18n::Key::autostart)).checked);
}

TEST_F(TrayTest, WithoutSystemStoresTheSwitchesSayNotSupportedAndChangeNothing) {
  systemProxy = std::make_unique<sysproxy::SystemProxy>(nullptr);
  autostart = std::make_unique<autostart::Autostart>(nullptr);
  settings.SystemProxy = false;
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::system_proxy));
  ASSERT_TRUE(eventually([&] {
    return notifications().find("error: " + T(i18n::Key::sysproxy_fail)) != std::string::npos;
  })) << notifications();
  EXPECT_FALSE(menu->state(item(i18n::Key::system_proxy)).checked);
  ASSERT_TRUE(clickKey(i18n::Key::autostart));
  ASSERT_TRUE(eventually([&] {
    return notifications().find("error: " + T(i18n::Key::autostart_fail)) != std::string::npos;
  })) << notifications();
  EXPECT_FALSE(menu->state(item(i18n::Key::autostart)).checked);
  EXPECT_FALSE(shared->snapshot().SystemProxy);
}

}  // namespace
}  // namespace tarnwick::tray::testing
