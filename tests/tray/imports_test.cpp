// Imports and the reload after outside edits.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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
  const std::vector<std::string> afterDeletion{"node-a", "node-b"};
  // A deletion opens a 3 s window in which changes to the file are the program's own. With
  // the engine stopped nothing but the watcher refreshes the node menu, so an edit taken up
  // inside the window would show there.
  desktop::MenuItem* parent = menu->find(T(i18n::Key::menu_delete_node));
  auto slots = menu->tree().shownChildren(parent->id());
  ASSERT_TRUE(click(*menu->tree().item(slots[2].id)));
  ASSERT_TRUE(waitNotified(T(i18n::Key::node_deleted) + "node-c"));
  // The window opened before the notice, so it is over by then.
  const auto windowOver = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  ASSERT_EQ(shownUnder(T(i18n::Key::menu_delete_node)), afterDeletion);
  writeUserConfig({"node-a", "node-b", "node-x"}, "node-b");
  std::this_thread::sleep_until(windowOver);
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_delete_node)), afterDeletion) << "an edit inside the window was taken up";

  // Once the window has passed, an outside edit restarts the running engine.
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  writeUserConfig({"node-a", "node-y"}, "node-y");
  ASSERT_TRUE(waitNotified(T(i18n::Key::config_reloaded)));
  EXPECT_TRUE(manager.Running());
  EXPECT_NE(readFile(dataDir() / "runtime" / "config.runtime.json").find("node-y"), std::string::npos);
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
