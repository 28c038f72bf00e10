// Imports and the reload after outside edits.
#include <algorithm>

#include "i18n/i18n.h"
#include "tray_fixture.h"

namespace tarnwick::tray::testing {
namespace {

using i18n::T;
using i18n::TF;
using tarnwick::testing::readFile;

constexpr std::string_view kLinkOne = "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example1";
constexpr std::string_view kLinkTwo = "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.2:8888#Example2";

TEST_F(TrayTest, TwoLinksImportedWhileStoppedAreListed) {
  startController();
  setClipboard(std::string(kLinkOne) + "\n" + std::string(kLinkTwo) + "\n");
  ASSERT_TRUE(clickKey(i18n::Key::import_clipboard));
  ASSERT_TRUE(waitNotified(TF(i18n::Key::imported_n, 2) + T(i18n::Key::imported_start)));
  // The node menu is refreshed just after the notice.
  auto listed = [&](const std::string& name) {
    auto nodes = shownUnder(T(i18n::Key::menu_nodes));
    // The import makes the last new node the selector's choice.
    return std::ranges::any_of(nodes, [&](const std::string& node) { return node == name || node == "[x] " + name; });
  };
  EXPECT_TRUE(eventually([&] { return listed("Example1") && listed("Example2"); }))
      << ::testing::PrintToString(shownUnder(T(i18n::Key::menu_nodes)));
  EXPECT_FALSE(manager.Running());
}

TEST_F(TrayTest, OneLinkImportedWhileRunningRestartsTheEngine) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  setClipboard(std::string(kLinkOne));
  ASSERT_TRUE(clickKey(i18n::Key::import_clipboard));
  ASSERT_TRUE(waitNotified(T(i18n::Key::imported) + "Example1" + T(i18n::Key::imported_restart)));
  EXPECT_TRUE(manager.Running());
  EXPECT_NE(readFile(dataDir() / "runtime" / "config.runtime.json").find("Example1"), std::string::npos);
}

TEST_F(TrayTest, ImportWhileAnotherConfigurationIsActiveGoesToTheDefaultOne) {
  writeUserConfig({"other-1"}, "other-1", "config-work.json");
  settings.ActiveConfig = "config-work.json";
  startController();
  setClipboard(std::string(kLinkOne));
  ASSERT_TRUE(clickKey(i18n::Key::import_clipboard));
  ASSERT_TRUE(waitNotified(T(i18n::Key::imported) + "Example1" + T(i18n::Key::imported_start)));
  EXPECT_EQ(shared->snapshot().ActiveConfig, "config.json");
  EXPECT_NE(readFile(dataDir() / "config.json").find("Example1"), std::string::npos);
  EXPECT_EQ(readFile(dataDir() / "config-work.json").find("Example1"), std::string::npos);
  EXPECT_EQ(shownUnder(T(i18n::Key::configs))[1], "[x] config.json");
}

TEST_F(TrayTest, EmptyClipboardIsReported) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::import_clipboard));
  EXPECT_TRUE(waitNotified(T(i18n::Key::import_empty), true));
}

TEST_F(TrayTest, OutsideEditRestartsTheEngineButNotInsideASuppressionWindow) {
  timings.watchSettle = std::chrono::milliseconds(200);
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  // A deletion opens a 3 s window: an edit right after it is ignored.
  desktop::MenuItem* parent = menu->find(T(i18n::Key::menu_delete_node));
  auto slots = menu->tree().shownChildren(parent->id());
  ASSERT_TRUE(click(*menu->tree().item(slots[2].id)));
  ASSERT_TRUE(waitNotified(T(i18n::Key::node_deleted) + "node-c" + T(i18n::Key::imported_restart)));
  writeUserConfig({"node-a", "node-b", "node-x"}, "node-b");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(notified(T(i18n::Key::config_reloaded)));

  // Once the window has passed, an outside edit restarts the engine.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  writeUserConfig({"node-a", "node-y"}, "node-y");
  ASSERT_TRUE(waitNotified(T(i18n::Key::config_reloaded)));
  EXPECT_TRUE(manager.Running());
  EXPECT_TRUE(eventually([&] {
    return shownUnder(T(i18n::Key::menu_delete_node)) == std::vector<std::string>{"node-a", "node-y"};
  }));
}

TEST_F(TrayTest, ConfigurationFilePickedByTheUserBecomesActive) {
  writeUserConfig({"picked-1"}, "picked-1", "../picked.json");
  startController();
  shell.answerNextPick(home() / "picked.json");
  ASSERT_TRUE(clickKey(i18n::Key::import_config));
  ASSERT_TRUE(eventually([&] { return shared->snapshot().ActiveConfig != "config.json"; }));
  std::string active = shared->snapshot().ActiveConfig;
  EXPECT_TRUE(std::filesystem::exists(dataDir() / active));
  EXPECT_TRUE(eventually([&] { return shownUnder(T(i18n::Key::menu_nodes))[0] == "[x] picked-1"; }));
  EXPECT_TRUE(eventually([&] {
    return notifications().find(TF(i18n::Key::cfg_import_ok, active)) != std::string::npos;
  })) << notifications();
}

}  // namespace
}  // namespace tarnwick::tray::testing
