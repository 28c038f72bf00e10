// The menu, the status display, the language and the ways out.
#include <algorithm>

#include "config/app_settings.h"
#include "i18n/i18n.h"
#include "tray_fixture.h"

namespace tarnwick::tray::testing {
namespace {

using i18n::T;
using i18n::TName;
using tarnwick::testing::readFile;

TEST_F(TrayTest, ReadyMenuHasEveryEntryAndSlotWithTheStoppedStatus) {
  startController();
  // The entries include the hidden slots. A slot counts as unused when it has the dash title and
  // is hidden.
  auto entries = menu->tree().entries();
  std::size_t hiddenSlots =
      std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.title == "—" && e.hidden; });
  std::size_t separators = std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.separator; });
  // 42 fixed entries (two separators) and 136 slots; three node slots and their three
  // deletion slots and one configuration slot with its deletion slot are in use.
  EXPECT_EQ(entries.size(), 42u + 136u);
  EXPECT_EQ(separators, 2u);
  // 136 slots minus the 3 + 3 + 1 + 1 in use leaves 128 hidden.
  EXPECT_EQ(hiddenSlots, 136u - 3 - 3 - 1 - 1);

  EXPECT_EQ(status(), T(i18n::Key::status_stopped));
  // The status line is a disabled entry, and restart is hidden while the engine is stopped.
  EXPECT_TRUE(menu->state(item(i18n::Key::status_stopped)).disabled);
  EXPECT_TRUE(menu->state(item(i18n::Key::restart)).hidden);
  EXPECT_EQ(menu->icon(), "ICON-OFF");
  EXPECT_EQ(menu->tooltip(), TName(i18n::Key::tooltip_stopped));
  // Shown children in menu order: the selected node carries "[x] ", followed by the import and
  // delete entries.
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_nodes)),
            (std::vector<std::string>{"node-a", "[x] node-b", "node-c", T(i18n::Key::import_clipboard),
                                      T(i18n::Key::menu_delete_node)}));
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_delete_node)), (std::vector<std::string>{"node-a", "node-b", "node-c"}));
  EXPECT_EQ(shownUnder(T(i18n::Key::configs)), (std::vector<std::string>{"[x] config.json", T(i18n::Key::import_config),
                                                                         T(i18n::Key::menu_delete_config)}));
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_delete_sub)), (std::vector<std::string>{T(i18n::Key::sub_none)}));
  EXPECT_EQ(shownUnder(T(i18n::Key::language)),
            (std::vector<std::string>{T(i18n::Key::lang_zh), "[x] " + T(i18n::Key::lang_en)}));
  EXPECT_TRUE(waitNotified(TName(i18n::Key::app_running)));
}

TEST_F(TrayTest, TunModeWinsOverTheSystemProxyAtReady) {
  // Both switches are on at startup. TUN mode stays checked, the system proxy is unchecked, and
  // that change is saved to app.json.
  settings.TunMode = true;
  settings.SystemProxy = true;
  startController();
  EXPECT_FALSE(menu->state(item(i18n::Key::system_proxy)).checked);
  EXPECT_TRUE(menu->state(item(i18n::Key::tun_mode)).checked);
  EXPECT_NE(readFile(dataDir() / "app.json").find("\"system_proxy\": false"), std::string::npos)
      << readFile(dataDir() / "app.json");
}

TEST_F(TrayTest, SwitchingLanguageRetitlesAndReplacesAnErrorStatus) {
  // The fake engine's check is made to fail, so Start ends with an error status.
  setSwitch("FAKE_ENGINE_CHECK_FAIL", "broken");
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status().starts_with(T(i18n::Key::status_error)); })) << status();

  ASSERT_TRUE(clickKey(i18n::Key::lang_zh));
  // T now gives Chinese titles, so the lookups below find the retitled entries. English is set
  // back at the end for later tests.
  i18n::Set("zh");
  // The marks move last.
  ASSERT_TRUE(eventually([&] {
    auto* chinese = menu->find(T(i18n::Key::lang_zh));
    return chinese != nullptr && menu->state(*chinese).checked;
  }));
  // The error status is replaced by the plain stopped status in the new language.
  EXPECT_EQ(status(), T(i18n::Key::status_stopped));
  EXPECT_TRUE(menu->find(T(i18n::Key::quit)) != nullptr);
  EXPECT_TRUE(menu->state(*menu->find(T(i18n::Key::restart))).hidden);
  EXPECT_TRUE(menu->state(*menu->find(T(i18n::Key::lang_zh))).checked);
  EXPECT_FALSE(menu->state(*menu->find(T(i18n::Key::lang_en))).checked);
  EXPECT_NE(readFile(dataDir() / "app.json").find("\"language\": \"zh\""), std::string::npos);
  i18n::Set("en");
}

TEST_F(TrayTest, QuitStopsTheEngineRestoresTheProxyAndEndsTheProcessSoon) {
  // The user's own proxy, present before Start; Quit must put it back.
  proxyStore->set(1, "corp.example:8080", "intranet");
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  // Running, with the system proxy pointed at the engine's local address.
  ASSERT_TRUE(eventually([&] { return manager.Running() && proxyStore->proxyServer() == "127.0.0.1:7890"; }));

  // The time of the click. exits->atMs records when the exit call came, so the difference is the
  // delay before exit.
  std::int64_t clicked = nowMs();
  ASSERT_TRUE(clickKey(i18n::Key::quit));
  ASSERT_TRUE(eventually([&] { return exits->calls.load() > 0; }));
  EXPECT_FALSE(manager.Running());
  EXPECT_EQ(proxyStore->proxyServer(), "corp.example:8080");
  EXPECT_EQ(proxyStore->proxyEnable(), 1u);
  EXPECT_TRUE(menu->quitRequested());
  // The exit timer is armed for 300 ms after the engine has stopped.
  EXPECT_GE(exits->atMs - clicked, 300);
}

TEST_F(TrayTest, QuitEndsTheProcessEvenWhenTheMenuLayerDoesNotReturn) {
  // A menu layer whose quit call does not return; the exit still has to come from the timer.
  menu = std::make_unique<StuckMenuLayer>();
  startController();
  std::int64_t clicked = nowMs();
  ASSERT_TRUE(clickKey(i18n::Key::quit));
  ASSERT_TRUE(eventually([&] { return exits->calls.load() > 0; }));
  // The layer's quit was attempted exactly once.
  EXPECT_EQ(static_cast<StuckMenuLayer&>(*menu).stuckQuits(), 1);
  std::int64_t took = exits->atMs - clicked;
  EXPECT_GE(took, 300);
  // Wide room for a loaded machine; the point is that it does not wait for the layer.
  EXPECT_LT(took, 3000);
  // Exactly one exit call, even though the layer never returned.
  EXPECT_EQ(exits->calls.load(), 1);
}

}  // namespace
}  // namespace tarnwick::tray::testing
