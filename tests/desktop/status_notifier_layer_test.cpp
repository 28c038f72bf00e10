/*
 * Exercises StatusNotifierLayer against a private session bus and a test tray host that acts as
 * the StatusNotifierWatcher and reads the menu over the dbusmenu interface. The fixture connects
 * the layer in SetUp. runWithMenu then starts Run on its own thread through RunningLayer, builds
 * the menu inside the ready callback and waits until the host sees a registration. The tests read
 * properties and layout, send clicks and event groups, change entries from the test thread and
 * watch for signals, and end the layer by Quit or SIGTERM. The factory tests call
 * openStatusNotifierLayer without the fixture to see which bus states yield a layer.
 */
#include "desktop/linux/status_notifier_layer.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <map>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "seed/seed.h"
#include "support/sandbox.h"
#include "support/session_bus.h"
#include "support/tray_host.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;
using testing::HostMenuEntry;
using testing::HostSignals;
using testing::SessionBus;
using testing::TrayHost;

// The layer's `Run` on a thread of its own, ended (Quit, join) when the object goes.
class RunningLayer {
 public:
  // The thread starts at once; onReady runs on that thread inside Run's ready callback, before the
  // promise is fulfilled, so a true waitForReady means the callback's work is done.
  RunningLayer(StatusNotifierLayer& layer, std::function<void()> onReady = {}) : layer_(layer) {
    thread_ = std::thread([this, onReady = std::move(onReady)] {
      layer_.Run(
          [this, onReady] {
            if (onReady) onReady();
            // Fulfilled only after onReady, so whatever the callback stored is visible to the
            // thread that sees the future become ready.
            ready_.set_value();
          },
          [this] { exited_ = true; });
    });
  }
  // Destruction stops the run loop and joins, so a test that fails early does not leave the thread
  // running past the fixture.
  ~RunningLayer() { stop(); }
  // A std::promise hands out its future once, so this may be called only once; the wait gives up
  // after ten seconds and reports false.
  bool waitForReady() { return ready_.get_future().wait_for(10s) == std::future_status::ready; }
  void stop() {
    // Makes stop idempotent: after the first join the thread is no longer joinable, so the
    // destructor after an explicit stop does nothing.
    if (!thread_.joinable()) return;
    layer_.Quit();
    thread_.join();
  }
  bool exited() const { return exited_; }

 private:
  StatusNotifierLayer& layer_;
  std::promise<void> ready_;
  // Atomic because the exit callback writes it on the run thread while tests read it from theirs.
  std::atomic<bool> exited_{false};
  std::thread thread_;
};

class StatusNotifierLayerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh bus, host and layer; the host is made watching before the layer
  // connects, so the layer has a watcher to register with.
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << bus_.log();
    host_ = std::make_unique<TrayHost>(bus_.address());
    ASSERT_TRUE(host_->waitUntilWatching());
    // On failure the result's error text is printed and the test stops before anything touches
    // layer_.
    auto layer = StatusNotifierLayer::connect({.busAddress = bus_.address()});
    ASSERT_TRUE(layer) << layer.error().text();
    layer_ = std::move(*layer);
  }

  // Runs the layer with the tray's kind of menu built in the ready callback, as the
  // controller builds it, and waits until the host has the item.
  void runWithMenu() {
    // The menu is built on the layer's own thread, and the member pointers keep the items that the
    // Add calls return by reference, for later clicks and changes.
    running_ = std::make_unique<RunningLayer>(*layer_, [this] {
      status_ = &layer_->AddMenuItem("Status: Stopped", "");
      // These Disable and Hide calls set up the states the layout test expects: Status disabled
      // and spare present but invisible.
      layer_->Disable(*status_);
      start_ = &layer_->AddMenuItem("Start", "");
      nodes_ = &layer_->AddMenuItem("Nodes", "");
      nodeA_ = &layer_->AddSubMenuItemCheckbox(*nodes_, "node_a", "", true);
      nodeB_ = &layer_->AddSubMenuItemCheckbox(*nodes_, "node-b", "", false);
      spare_ = &layer_->AddSubMenuItem(*nodes_, "spare", "");
      layer_->Hide(*spare_);
      layer_->AddSeparator();
      quit_ = &layer_->AddMenuItem("Quit", "");
    });
    ASSERT_TRUE(running_->waitForReady());
    // Waits until the watcher reports a registration and keeps the service name by which the host
    // queries the item.
    auto service = host_->waitForRegistration();
    ASSERT_TRUE(service);
    service_ = *service;
  }

  // Finds an entry by label beneath root; on a miss it records a non-fatal failure and returns a
  // static empty entry, so the caller never dereferences null.
  const HostMenuEntry& entry(const HostMenuEntry& root, std::string_view label) {
    const HostMenuEntry* found = root.find(label);
    if (found == nullptr) {
      ADD_FAILURE() << "no entry " << label;
      static const HostMenuEntry none;
      return none;
    }
    return *found;
  }

  SessionBus bus_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<StatusNotifierLayer> layer_;
  std::unique_ptr<RunningLayer> running_;
  std::string service_;
  MenuItem* status_ = nullptr;
  MenuItem* start_ = nullptr;
  MenuItem* nodes_ = nullptr;
  MenuItem* nodeA_ = nullptr;
  MenuItem* nodeB_ = nullptr;
  MenuItem* spare_ = nullptr;
  MenuItem* quit_ = nullptr;
};

// Checks the item's properties as the host reads them: a menu-only item whose menu lives at
// /MenuBar.
TEST_F(StatusNotifierLayerTest, RegistersAsAMenuOnlyItemWithTheWatcher) {
  runWithMenu();
  EXPECT_EQ(service_, layer_->busName());
  EXPECT_TRUE(service_.starts_with("org.kde.StatusNotifierItem-")) << service_;
  EXPECT_TRUE(host_->boolProperty(service_, "ItemIsMenu"));
  EXPECT_EQ(host_->menuPath(service_), "/MenuBar");
  EXPECT_EQ(host_->stringProperty(service_, "Category"), "ApplicationStatus");
  EXPECT_EQ(host_->stringProperty(service_, "Id"), "tarnwick");
  EXPECT_EQ(host_->stringProperty(service_, "Title"), "Tarnwick");
  EXPECT_EQ(host_->stringProperty(service_, "Status"), "Active");
  EXPECT_EQ(host_->menuVersion(service_), 3u);
}

TEST_F(StatusNotifierLayerTest, LayoutCarriesTitlesMarksDisabledHiddenEntriesAndSubMenus) {
  runWithMenu();
  auto layout = host_->layout(service_);
  const auto& root = layout.root;
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.childrenDisplay, "submenu");
  // Five top-level children: the four items added at top level plus the separator; spare sits
  // under Nodes, not here.
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[0].label, "Status: Stopped");
  EXPECT_FALSE(root.children[0].enabled);
  EXPECT_EQ(root.children[1].label, "Start");
  EXPECT_TRUE(root.children[1].enabled);
  EXPECT_EQ(root.children[1].toggleType, "");
  EXPECT_EQ(root.children[2].label, "Nodes");
  EXPECT_EQ(root.children[2].childrenDisplay, "submenu");
  EXPECT_EQ(root.children[3].type, "separator");
  EXPECT_EQ(root.children[4].label, "Quit");
  // Layout ids are the layer's own item ids, so an id the host sends maps straight back to a
  // MenuItem.
  EXPECT_EQ(root.children[4].id, static_cast<int>(quit_->id()));

  const auto& nodes = root.children[2].children;
  ASSERT_EQ(nodes.size(), 3u);
  // An underscore in a title is literal, not a mnemonic.
  EXPECT_EQ(nodes[0].label, "node__a");
  // Checkbox entries carry a checkmark toggle, with state 1 for node_a (added checked) and 0 for
  // node-b (added unchecked).
  EXPECT_EQ(nodes[0].toggleType, "checkmark");
  EXPECT_EQ(nodes[0].toggleState, 1);
  EXPECT_EQ(nodes[1].label, "node-b");
  EXPECT_EQ(nodes[1].toggleState, 0);
  EXPECT_EQ(nodes[2].label, "spare");
  // A hidden entry stays in the layout marked invisible rather than being removed, so its place is
  // kept.
  EXPECT_FALSE(nodes[2].visible);
  EXPECT_TRUE(nodes[1].visible);

  // A depth limit leaves the sub-menus out; a sub-menu can be read on its own.
  auto shallow = host_->layout(service_, 0, 1);
  ASSERT_EQ(shallow.root.children.size(), 5u);
  // Depth 1 from root 0 gives the top level only, so Nodes comes back without children.
  EXPECT_TRUE(shallow.root.children[2].children.empty());
  // Depth -1 from the Nodes id reads its whole subtree on its own.
  auto sub = host_->layout(service_, static_cast<int>(nodes_->id()), -1);
  EXPECT_EQ(sub.root.children.size(), 3u);
}

// What hosts built on libdbusmenu ask besides the layout: properties of several entries at
// once, one property, and whether to refresh before showing.
TEST_F(StatusNotifierLayerTest, PropertyReadsAgreeWithTheLayout) {
  runWithMenu();
  // 999 names no entry; it is asked for to check that unknown ids are left out of the reply
  // instead of failing the call.
  gint32 ids[] = {static_cast<gint32>(status_->id()), static_cast<gint32>(nodeA_->id()), 999};
  // The ^as format takes a null-terminated array of strings.
  const char* names[] = {"label", "enabled", "toggle-state", nullptr};
  GVariant* reply = host_->menuCall(
      service_, "GetGroupProperties",
      g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32)), names),
      "(a(ia{sv}))");
  ASSERT_NE(reply, nullptr);
  // Each property is kept as its printed GVariant text, so strings appear quoted and booleans as
  // true or false.
  std::map<int, std::map<std::string, std::string>> seen;
  GVariantIter* entries = nullptr;
  g_variant_get(reply, "(a(ia{sv}))", &entries);
  gint32 id = 0;
  GVariantIter* properties = nullptr;
  while (g_variant_iter_loop(entries, "(ia{sv})", &id, &properties)) {
    const char* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_iter_loop frees the previous key and value on each step, so nothing inside the
    // loop needs unreffing.
    while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      seen[id][key] = text;
      g_free(text);
    }
  }
  g_variant_iter_free(entries);
  g_variant_unref(reply);
  // Only the entries that exist, and only the properties asked for.
  ASSERT_EQ(seen.size(), 2u);
  // Status was asked for toggle-state too but returns none, while the checkbox node_a does.
  EXPECT_EQ(seen[ids[0]], (std::map<std::string, std::string>{{"label", "'Status: Stopped'"}, {"enabled", "false"}}));
  EXPECT_EQ(seen[ids[1]],
            (std::map<std::string, std::string>{{"label", "'node__a'"}, {"enabled", "true"}, {"toggle-state", "1"}}));

  reply = host_->menuCall(service_, "GetProperty", g_variant_new("(is)", ids[1], "toggle-type"), "(v)");
  ASSERT_NE(reply, nullptr);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "checkmark");
  g_variant_unref(value);
  g_variant_unref(reply);
  std::string error;
  // A single-property read of an unknown id is a D-Bus error, unlike the group read above, which
  // just skips it.
  EXPECT_EQ(host_->menuCall(service_, "GetProperty", g_variant_new("(is)", 999, "label"), "(v)", &error), nullptr);
  EXPECT_FALSE(error.empty());

  reply = host_->menuCall(service_, "AboutToShow", g_variant_new("(i)", 0), "(b)");
  ASSERT_NE(reply, nullptr);
  gboolean needUpdate = TRUE;
  g_variant_get(reply, "(b)", &needUpdate);
  // For the root the layer reports no need to refresh before the menu is shown.
  EXPECT_FALSE(needUpdate);
  g_variant_unref(reply);
}

TEST_F(StatusNotifierLayerTest, AnEventGroupDeliversItsClicksAndNamesUnknownEntries) {
  runWithMenu();
  // receive blocks on its own thread; waiting for hasReceiver makes sure the click is sent only
  // after someone listens, since unheard clicks are dropped.
  auto waiter = std::async(std::launch::async, [this] { return quit_->clicked().receive(); });
  ASSERT_TRUE(testing::waitFor([&] { return quit_->clicked().hasReceiver(); }));
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  // The group mixes an opened event, a click on unknown id 4242 and a real click on Quit; only
  // 4242 comes back in the error list.
  g_variant_builder_add(&events, "(isvu)", 0, "opened", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 4242, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", static_cast<gint32>(quit_->id()), "clicked", g_variant_new_int32(0), 0u);
  GVariant* reply = host_->menuCall(service_, "EventGroup", g_variant_new("(a(isvu))", &events), "(ai)");
  ASSERT_NE(reply, nullptr);
  GVariant* errors = g_variant_get_child_value(reply, 0);
  gsize count = 0;
  const gint32* unknown = static_cast<const gint32*>(g_variant_get_fixed_array(errors, &count, sizeof(gint32)));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(unknown[0], 4242);
  g_variant_unref(errors);
  g_variant_unref(reply);
  // Quit's click arrives despite the unknown entry before it in the same group, and receive
  // returns true for a delivered click.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST_F(StatusNotifierLayerTest, AClickReachesOnlyTheClickedEntrysReceiver) {
  runWithMenu();
  // receiveAny waits on all three channels and returns the index of the one that fired, here 1 for
  // nodeB.
  std::array<ClickChannel*, 3> channels{&start_->clicked(), &nodeB_->clicked(), &quit_->clicked()};
  auto waiter = std::async(std::launch::async, [&] { return receiveAny(channels); });
  ASSERT_TRUE(testing::waitFor([&] { return nodeB_->clicked().hasReceiver(); }));
  ASSERT_TRUE(host_->click(service_, static_cast<int>(nodeB_->id())));
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::optional<std::size_t>(1));
}

TEST_F(StatusNotifierLayerTest, ClicksNobodyWaitsForOrThatCannotBeMadeAreDropped) {
  runWithMenu();
  // Nobody waits: the click on Start is gone, not kept for the next receiver.
  ASSERT_FALSE(start_->clicked().hasReceiver());
  // The click is accepted on the bus yet lost: were it kept, receiveAny below would return 0 for
  // Start instead of 3 for Quit.
  ASSERT_TRUE(host_->click(service_, static_cast<int>(start_->id())));
  // Disabled, hidden and unknown entries report nothing.
  std::array<ClickChannel*, 4> channels{&start_->clicked(), &status_->clicked(), &spare_->clicked(), &quit_->clicked()};
  auto waiter = std::async(std::launch::async, [&] { return receiveAny(channels); });
  ASSERT_TRUE(testing::waitFor([&] { return quit_->clicked().hasReceiver(); }));
  // The calls themselves succeed for disabled and hidden entries; only the unknown id 999 makes
  // the click fail.
  EXPECT_TRUE(host_->click(service_, static_cast<int>(status_->id())));
  EXPECT_TRUE(host_->click(service_, static_cast<int>(spare_->id())));
  EXPECT_FALSE(host_->click(service_, 999));
  ASSERT_TRUE(host_->click(service_, static_cast<int>(quit_->id())));
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  // Index 3 is Quit, so none of the earlier clicks reached any channel.
  EXPECT_EQ(waiter.get(), std::optional<std::size_t>(3));
}

TEST_F(StatusNotifierLayerTest, ChangesFromOtherThreadsReachTheHostAsSignals) {
  runWithMenu();
  // A snapshot of the signal counters, so later checks can tell that new property-update signals
  // arrived.
  auto before = host_->signals();

  // These calls run on the test thread while Run loops on another; the host sees their effect only
  // through signals.
  layer_->SetTitle(*start_, "Stop");
  layer_->Uncheck(*nodeA_);
  layer_->Hide(*quit_);
  auto id = [](MenuItem* item) { return static_cast<int>(item->id()); };
  // The predicate is polled until all three updates are seen, whichever signals carried them.
  ASSERT_TRUE(host_->waitForSignals([&](const HostSignals& seen) {
    return seen.updatedEntries.contains(id(start_)) && seen.updatedEntries.at(id(start_)).label == "Stop" &&
           seen.updatedEntries.contains(id(nodeA_)) && seen.updatedEntries.at(id(nodeA_)).toggleState == 0 &&
           seen.updatedEntries.contains(id(quit_)) && !seen.updatedEntries.at(id(quit_)).visible;
  })) << "properties never updated";
  EXPECT_GT(host_->signals().itemsPropertiesUpdated, before.itemsPropertiesUpdated);

  // Showing and retitling a hidden entry brings it back.
  layer_->SetTitle(*spare_, "node-c");
  // SetTitle alone on the hidden spare makes it visible again, as the update for its id shows.
  ASSERT_TRUE(host_->waitForSignals([&](const HostSignals& seen) {
    return seen.updatedEntries.contains(id(spare_)) && seen.updatedEntries.at(id(spare_)).visible;
  }));

  // A new entry changes the layout and its revision.
  auto oldRevision = host_->layout(service_).revision;
  // Adding an entry under Nodes raises the layout revision; the wait compares against the revision
  // read just before.
  MenuItem& added = layer_->AddSubMenuItem(*nodes_, "node-d", "");
  ASSERT_TRUE(host_->waitForSignals([&](const HostSignals& seen) { return seen.lastRevision > oldRevision; }));
  auto layout = host_->layout(service_);
  // A fresh layout is at least as new as the last revision the signals carried.
  EXPECT_GE(layout.revision, host_->signals().lastRevision);
  const auto& nodes = entry(layout.root, "Nodes");
  ASSERT_EQ(nodes.children.size(), 4u);
  // The new entry goes last under Nodes, after the three built at start, the hidden one included.
  EXPECT_EQ(nodes.children[3].id, static_cast<int>(added.id()));
  EXPECT_EQ(entry(layout.root, "Stop").id, id(start_));
  EXPECT_EQ(entry(layout.root, "node-c").visible, true);
}

TEST_F(StatusNotifierLayerTest, IconAndTooltipChangesAreSignalledAndReadable) {
  runWithMenu();
  auto before = host_->signals();
  seed::Load();
  layer_->SetIcon(seed::Get(seed::kIconIco));
  layer_->SetTooltip("Tarnwick — running");
  ASSERT_TRUE(host_->waitForSignals(
      [&](const HostSignals& seen) { return seen.newIcon > before.newIcon && seen.newToolTip > before.newToolTip; }));
  auto pixmaps = host_->iconPixmaps(service_);
  // The icon yields four pixmaps, 16, 22, 32 and 48 pixels square, at four bytes per pixel: 16 ×
  // 16 × 4 is 1024 bytes.
  ASSERT_EQ(pixmaps.size(), 4u);
  int expected[] = {16, 22, 32, 48};
  for (std::size_t i = 0; i < pixmaps.size(); ++i) {
    EXPECT_EQ(pixmaps[i].width, expected[i]);
    EXPECT_EQ(pixmaps[i].argb.size(), static_cast<std::size_t>(expected[i] * expected[i] * 4));
  }
  EXPECT_EQ(host_->tooltipTitle(service_), "Tarnwick — running");

  // Another icon replaces the pixels.
  auto running = pixmaps[0].argb;
  layer_->SetIcon(seed::Get(seed::kIconOffIco));
  // The second SetIcon must raise the icon-signal count past the one after the first, hence
  // before.newIcon + 1.
  ASSERT_TRUE(host_->waitForSignals([&](const HostSignals& seen) { return seen.newIcon > before.newIcon + 1; }));
  EXPECT_NE(host_->iconPixmaps(service_)[0].argb, running);
}

TEST_F(StatusNotifierLayerTest, RegistersAgainWhenTheWatcherComesBack) {
  runWithMenu();
  // Destroying the host takes the watcher off the bus; the new host then starts watching afresh.
  host_.reset();  // the panel goes away...
  host_ = std::make_unique<TrayHost>(bus_.address());
  ASSERT_TRUE(host_->waitUntilWatching());
  // ...and the new one learns of the item without the program doing anything.
  auto service = host_->waitForRegistration();
  ASSERT_TRUE(service);
  EXPECT_EQ(*service, layer_->busName());
  EXPECT_EQ(entry(host_->layout(*service).root, "Start").id, static_cast<int>(start_->id()));
}

TEST_F(StatusNotifierLayerTest, QuitEndsRunClosesTheChannelsAndLeavesTheBus) {
  runWithMenu();
  // A receiver blocked in receive when Quit comes must wake with false rather than wait forever.
  auto waiter = std::async(std::launch::async, [this] { return start_->clicked().receive(); });
  ASSERT_TRUE(testing::waitFor([&] { return start_->clicked().hasReceiver(); }));
  // stop returns only after Run has returned, so exited is already set when it is read.
  running_->stop();
  EXPECT_TRUE(running_->exited());
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  // The item's name went with the layer, so the panel drops it.
  EXPECT_TRUE(testing::waitFor([&] { return !host_->nameHasOwner(service_); }));
  // With the name gone the click cannot be delivered, and the host reports failure.
  EXPECT_FALSE(host_->click(service_, static_cast<int>(start_->id())));
}

// A session that ends sends SIGTERM: the layer ends as with Quit, the exit callback runs and
// the item leaves the panel.
TEST_F(StatusNotifierLayerTest, AStopSignalEndsRunTheWayQuitDoes) {
  runWithMenu();
  ::kill(::getpid(), SIGTERM);
  // The signal goes to the whole test process; Run must end and the exit callback set exited
  // within ten seconds.
  ASSERT_TRUE(testing::waitFor([&] { return running_->exited(); }, 10s));
  EXPECT_TRUE(testing::waitFor([&] { return !host_->nameHasOwner(service_); }));
}

TEST_F(StatusNotifierLayerTest, QuitBeforeRunMakesRunReturnAtOnce) {
  // Quit before Run is remembered, so Run returns at once; the ready callback is left empty.
  layer_->Quit();
  bool exited = false;
  auto finished = std::async(std::launch::async, [&] { layer_->Run({}, [&] { exited = true; }); });
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  // The exit callback still runs even though Run ends before doing any work.
  EXPECT_TRUE(exited);
}

TEST(StatusNotifierFactoryTest, GivesTheLayerOnlyWhenAWatcherIsOnTheBus) {
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.log();
  auto without = openStatusNotifierLayer({.busAddress = bus.address()});
  // Without a watcher on the bus the factory returns an error naming StatusNotifierWatcher instead
  // of a layer.
  ASSERT_FALSE(without);
  EXPECT_NE(without.error().text().find("StatusNotifierWatcher"), std::string::npos) << without.error().text();

  TrayHost host(bus.address());
  ASSERT_TRUE(host.waitUntilWatching());
  auto with = openStatusNotifierLayer({.busAddress = bus.address()});
  ASSERT_TRUE(with) << with.error().text();
  // The factory hands back a more general layer type; the cast checks that it is a
  // StatusNotifierLayer.
  EXPECT_NE(dynamic_cast<StatusNotifierLayer*>(with->get()), nullptr);
}

TEST(StatusNotifierFactoryTest, AWatcherWithoutAPanelToShowItemsIsNoTray) {
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.log();
  // The host is made with false as its second argument, and the factory then refuses it with a "no
  // host" error.
  TrayHost lonelyWatcher(bus.address(), false);
  ASSERT_TRUE(lonelyWatcher.waitUntilWatching());
  auto layer = openStatusNotifierLayer({.busAddress = bus.address()});
  ASSERT_FALSE(layer);
  EXPECT_NE(layer.error().text().find("no host"), std::string::npos) << layer.error().text();
}

TEST(StatusNotifierFactoryTest, ExplainsABusThatCannotBeReached) {
  // The socket path lies in a directory this test never creates, so connecting fails and the error
  // names the session bus.
  auto dir = std::filesystem::temp_directory_path() / "tarnwick-no-bus";
  auto layer = openStatusNotifierLayer({.busAddress = "unix:path=" + (dir / "missing-socket").string()});
  ASSERT_FALSE(layer);
  EXPECT_NE(layer.error().text().find("session bus"), std::string::npos) << layer.error().text();
}

}  // namespace
}  // namespace tarnwick::desktop
