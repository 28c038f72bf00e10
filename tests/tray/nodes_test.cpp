// The node, configuration and subscription sub-menus.
#include "config/subscriptions.h"
#include "i18n/i18n.h"
#include "tray_fixture.h"

namespace tarnwick::tray::testing {
namespace {

using i18n::T;
using i18n::TF;
using tarnwick::testing::readFile;

// Returns the "default" of the outbound tagged "proxy" in the saved file, or an empty string when
// no outbound carries that tag or the selector names no default.
std::string selectorDefault(const std::filesystem::path& file) {
  auto document = base::Json::parse(readFile(file), nullptr, false);
  for (const auto& outbound : document["outbounds"]) {
    if (outbound.value("tag", "") == "proxy") return outbound.value("default", "");
  }
  return {};
}

TEST_F(TrayTest, NodeClickWhileRunningSwitchesThroughTheApiAndRemembersTheChoice) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  // Waiting until the engine log shows the controller's GET /proxies means the node menu has been
  // refreshed from the running engine before the click, so the switch is expected to go through
  // the controller's PUT.
  ASSERT_TRUE(eventually([&] { return engineLog().find("controller: GET /proxies") != std::string::npos; }));
  auto runs = engineLog();
  ASSERT_TRUE(clickTitle("node-c"));
  ASSERT_TRUE(waitNotified(T(i18n::Key::node_switched) + "node-c"));
  EXPECT_NE(engineLog().find("controller: PUT /proxies/proxy"), std::string::npos) << engineLog();
  // The fixture's configuration lists node-a, node-b and node-c with node-b chosen, so after
  // choosing node-c index 2 carries the check and index 1 has lost it.
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_nodes))[2], "[x] node-c");
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_nodes))[1], "node-b");
  // The choice is also written into config.json as the selector's default, besides being sent to
  // the running engine.
  EXPECT_EQ(selectorDefault(dataDir() / "config.json"), "node-c");
  EXPECT_TRUE(manager.Running());
}

// With no engine running, choosing a node only rewrites the selector's default in the file; the
// engine must stay stopped.
TEST_F(TrayTest, NodeClickWhileStoppedWritesTheDefaultAndStartsNothing) {
  startController();
  ASSERT_TRUE(clickTitle("node-a"));
  ASSERT_TRUE(waitNotified(T(i18n::Key::node_switched) + "node-a"));
  EXPECT_EQ(selectorDefault(dataDir() / "config.json"), "node-a");
  EXPECT_FALSE(manager.Running());
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_nodes))[0], "[x] node-a");
}

TEST_F(TrayTest, DeletingANodeWhileRunningRemovesItAndRestarts) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  desktop::MenuItem* deleteParent = menu->find(T(i18n::Key::menu_delete_node));
  ASSERT_NE(deleteParent, nullptr);
  // The delete sub-menu holds one slot per node in file order, so slot 0 is node-a.
  auto slots = menu->tree().shownChildren(deleteParent->id());
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_TRUE(click(*menu->tree().item(slots[0].id)));
  // The notification ends with the restart text because removing a node from a running
  // configuration restarts the engine.
  ASSERT_TRUE(waitNotified(T(i18n::Key::node_deleted) + "node-a" + T(i18n::Key::imported_restart)));
  EXPECT_EQ(readFile(dataDir() / "config.json").find("node-a"), std::string::npos);
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_delete_node)), (std::vector<std::string>{"node-b", "node-c"}));
  EXPECT_TRUE(manager.Running());
}

TEST_F(TrayTest, ChoosingAnotherConfigurationMakesItActiveAndOpensIt) {
  // A second configuration whose single node other-1 is also its default, written beside the
  // fixture's config.json.
  writeUserConfig({"other-1"}, "other-1", "config-work.json");
  startController();
  ASSERT_TRUE(clickTitle("config-work.json"));
  ASSERT_TRUE(eventually([&] { return shared->snapshot().ActiveConfig == "config-work.json"; }));
  // Listed by name: "config-work.json" sorts before "config.json".
  EXPECT_TRUE(eventually([&] { return shownUnder(T(i18n::Key::configs))[0] == "[x] config-work.json"; }));
  EXPECT_EQ(shownUnder(T(i18n::Key::configs))[1], "config.json");
  // Making it active reloads the node menu from the new file, so its only node shows checked.
  EXPECT_TRUE(eventually([&] { return shownUnder(T(i18n::Key::menu_nodes))[0] == "[x] other-1"; }));
  auto opened = shell.calls(desktop::ScriptedShell::Operation::OpenInNotepad);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].target.ends_with("config-work.json"));
}

// Only config.json exists, so the delete sub-menu has exactly one slot and deleting it leaves no
// configuration to run.
TEST_F(TrayTest, DeletingTheOnlyActiveConfigurationWhileRunningLeavesTheEngineStopped) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return manager.Running(); }));
  desktop::MenuItem* parent = menu->find(T(i18n::Key::menu_delete_config));
  ASSERT_NE(parent, nullptr);
  auto slots = menu->tree().shownChildren(parent->id());
  ASSERT_EQ(slots.size(), 1u);
  ASSERT_TRUE(click(*menu->tree().item(slots[0].id)));
  ASSERT_TRUE(waitNotified(T(i18n::Key::cfg_deleted) + "config.json"));
  EXPECT_FALSE(manager.Running());
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "config.json"));
  // With no configuration left, the configs sub-menu shows only the placeholder and the import and
  // delete entries.
  EXPECT_EQ(shownUnder(T(i18n::Key::configs)),
            (std::vector<std::string>{T(i18n::Key::no_config), T(i18n::Key::import_config),
                                      T(i18n::Key::menu_delete_config)}));
}

TEST_F(TrayTest, DeletingASubscriptionRemovesItsNodes) {
  ASSERT_TRUE(config::SaveSubscriptions({
      {"My provider", "https://sub.example/a", {"node-a", "node-c"}},
      {"", "https://sub.example/" + std::string(60, 'z'), {}},
  }));
  startController();
  auto shown = shownUnder(T(i18n::Key::menu_delete_sub));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "My provider");
  // An unnamed subscription is listed by its URL cut to 40 characters (the 20-character prefix
  // plus 20 z) followed by an ellipsis.
  EXPECT_EQ(shown[1], ("https://sub.example/" + std::string(20, 'z') + "…"));

  ASSERT_TRUE(clickTitle("My provider"));
  // Deleting "My provider" reports its two nodes as removed, leaving node-b and the one other
  // subscription.
  ASSERT_TRUE(waitNotified(TF(i18n::Key::sub_deleted_nodes, "My provider", 2)));
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_delete_node)), (std::vector<std::string>{"node-b"}));
  EXPECT_EQ(shownUnder(T(i18n::Key::menu_delete_sub)).size(), 1u);
}

}  // namespace
}  // namespace tarnwick::tray::testing
