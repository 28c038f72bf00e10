// Starting and stopping the engine, the system proxy and the switches.
#include "base/files.h"
#include "i18n/i18n.h"
#include "tray_fixture.h"

namespace tarnwick::tray::testing {
namespace {

using i18n::T;
using i18n::TName;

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
  // node-b is the fixture configuration's default, so the refreshed menu checks the second entry.
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_nodes))[1], "[x] node-b");
}

TEST_F(TrayTest, StopRestoresTheUsersProxy) {
  // The user's own setting (proxy off, a server and an override list) is stored first, so stopping
  // must put back all three values, not merely switch the proxy off.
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
  // Two cases: a 150-byte reason must be cut to 80 bytes plus the ellipsis, and a short reason is
  // shown whole.
  for (const Case& c : {Case{std::string(150, 'x'), true}, Case{"short reason", false}}) {
    SCOPED_TRACE(c.reason);
    setSwitch("FAKE_ENGINE_CHECK_FAIL", c.reason);
    startController();
    ASSERT_TRUE(clickKey(i18n::Key::start));
    ASSERT_TRUE(eventually([&] { return status().starts_with(T(i18n::Key::status_error)); })) << status();
    // Strips the error prefix so only the reason's own length is measured.
    std::string shown = status().substr(T(i18n::Key::status_error).size());
    if (c.cut) {
      // "…" is three bytes in UTF-8, so the cut reason is expected to be 83 bytes long.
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
    // Each case stops its controller so the next one starts fresh with its own failure switch;
    // startController gets a new menu layer from stopController.
    stopController();
  }
}

TEST_F(TrayTest, TunElevationAnsweredNoLeavesTheEngineStopped) {
  settings.TunMode = true;
  startController();
  // Tun mode asks once for elevation; answering no must leave the engine stopped and must never
  // relaunch the program elevated.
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

TEST_F(TrayTest, EngineThatDiesOnItsOwnIsNoticedAndTheProxyRestored) {
  setSwitch("FAKE_ENGINE_EXIT_AFTER_MS", "1500");
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  ASSERT_TRUE(eventually([&] { return status().starts_with(T(i18n::Key::status_error)); }, std::chrono::seconds(10)))
      << status();
  EXPECT_EQ(menu->icon(), "ICON-OFF");
  // Not equal to 1 accepts either a proxy switched off or no value at all.
  EXPECT_NE(proxyStore->proxyEnable(), 1u);
  EXPECT_TRUE(eventually([&] {
    for (const auto& n : backend->shown()) {
      if (n.error && n.message.starts_with(T(i18n::Key::status_error))) return true;
    }
    return false;
  }));
}

TEST_F(TrayTest, SystemProxyAndLogOnSwitchesFollowTheirStores) {
  settings.SystemProxy = false;
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  // With the system proxy switched off in settings, starting never writes the store, so it holds
  // no value.
  EXPECT_FALSE(proxyStore->proxyEnable().has_value());

  ASSERT_TRUE(clickKey(i18n::Key::system_proxy));
  ASSERT_TRUE(waitNotified(T(i18n::Key::sysproxy_on)));
  EXPECT_EQ(proxyStore->proxyServer(), "127.0.0.1:7890");
  EXPECT_TRUE(menu->state(item(i18n::Key::system_proxy)).checked);

  ASSERT_TRUE(clickKey(i18n::Key::autostart));
  ASSERT_TRUE(waitNotified(T(i18n::Key::autostart_on)));
  // The log-on entry named "Tarnwick" holds the quoted path that the fixture's program lookup
  // returns.
  EXPECT_EQ(logonStore->entry("Tarnwick"), "\"" + base::pathToUtf8(programFile) + "\"");
  EXPECT_TRUE(menu->state(item(i18n::Key::autostart)).checked);
}

TEST_F(TrayTest, WithoutSystemStoresTheSwitchesSayNotSupportedAndChangeNothing) {
  // Both services are built without a store, so each switch reports an error notification, stays
  // unchecked and leaves the saved setting off.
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
