/*
 * Checks RecordingMenuLayer, an in-memory menu layer. It keeps its entries as a tree with ids,
 * renders them as indented text, records icon and tooltip changes, and delivers clicks through
 * each entry's ClickChannel only when a person could click that entry. Tests that expect a click
 * start a receive on another thread and wait until hasReceiver is true before clicking;
 * clickWhenReceiving waits for the receiver itself. The Run tests check the lifecycle. The ready
 * callback runs on a task other than Run's thread, and Quit ends Run. The exit callback then runs
 * on Run's thread, and every channel is closed afterwards.
 */
#include "desktop/recording_menu_layer.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// A small menu in the shape of the tray's: a status line, a sub-menu with check boxes,
// a separator and a quit entry.
class RecordingMenuLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second argument is the entry's tooltip, as state(*status_).tooltip shows in the first
    // test.
    status_ = &menu_.AddMenuItem("Stopped", "status");
    menu_.Disable(*status_);
    start_ = &menu_.AddMenuItem("Start", "");
    nodes_ = &menu_.AddMenuItem("Nodes", "");
    nodeA_ = &menu_.AddSubMenuItemCheckbox(*nodes_, "node-a", "", true);
    nodeB_ = &menu_.AddSubMenuItemCheckbox(*nodes_, "node-b", "", false);
    menu_.AddSeparator();
    quit_ = &menu_.AddMenuItem("Quit", "");
  }

  RecordingMenuLayer menu_;
  MenuItem* status_ = nullptr;
  MenuItem* start_ = nullptr;
  MenuItem* nodes_ = nullptr;
  MenuItem* nodeA_ = nullptr;
  MenuItem* nodeB_ = nullptr;
  MenuItem* quit_ = nullptr;
};

TEST_F(RecordingMenuLayerTest, KeepsTheTreeInCreationOrderWithIdsFromOne) {
  // Entries render in creation order. Sub-menu entries are indented two spaces under their parent,
  // and disabled ones are marked.
  EXPECT_EQ(menu_.render(),
            "Stopped (disabled)\n"
            "Start\n"
            "Nodes\n"
            "  [x] node-a\n"
            "  [ ] node-b\n"
            "---\n"
            "Quit\n");
  // Ids count from 1 in creation order across all levels: Stopped 1, Start 2, Nodes 3, node-a 4,
  // node-b 5.
  EXPECT_EQ(status_->id(), 1u);
  EXPECT_EQ(nodeB_->id(), 5u);
  // The separator took id 6.
  EXPECT_EQ(quit_->id(), 7u);
  EXPECT_EQ(nodeA_->parent(), nodes_);
  EXPECT_EQ(menu_.state(*status_).tooltip, "status");
  EXPECT_TRUE(menu_.state(*nodeB_).checkable);
  EXPECT_FALSE(menu_.state(*start_).checkable);
}

TEST_F(RecordingMenuLayerTest, AHiddenEntryComesBackAtItsFormerPlaceWithItsSubMenu) {
  // Hiding Nodes also drops its sub-entries from the render. Showing it again restores them in
  // their original place, whatever the order of the Show calls.
  menu_.Hide(*nodes_);
  menu_.Hide(*start_);
  EXPECT_EQ(menu_.render(), "Stopped (disabled)\n---\nQuit\n");
  menu_.Show(*nodes_);
  menu_.Show(*start_);
  EXPECT_EQ(menu_.render(), "Stopped (disabled)\nStart\nNodes\n  [x] node-a\n  [ ] node-b\n---\nQuit\n");
}

TEST_F(RecordingMenuLayerTest, ChangingAHiddenEntryShowsItAgain) {
  // The unary + turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type to deduce.
  for (auto change :
       {+[](RecordingMenuLayer&m, MenuItem&i) { m.SetTitle(i, "Stop"); },
        +[](RecordingMenuLayer&m, MenuItem&i) { m.Check(i); }, +[](RecordingMenuLayer&m, MenuItem&i) { m.Uncheck(i); },
        +[](RecordingMenuLayer&m, MenuItem&i) { m.Disable(i); }}) {
    // The entry is hidden again on each round, because the previous round's change showed it.
    menu_.Hide(*nodeB_);
    ASSERT_TRUE(menu_.state(*nodeB_).hidden);
    change(menu_, *nodeB_);
    EXPECT_FALSE(menu_.state(*nodeB_).hidden);
  }
}

TEST_F(RecordingMenuLayerTest, RecordsTitlesMarksIconAndTooltip) {
  menu_.SetTitle(*start_, "Stop");
  menu_.Uncheck(*nodeA_);
  menu_.Check(*nodeB_);
  menu_.SetIcon("ICO-on");
  menu_.SetIcon("ICO-off");
  menu_.SetTooltip("Tarnwick: stopped");
  EXPECT_EQ(menu_.render(), "Stopped (disabled)\nStop\nNodes\n  [ ] node-a\n  [x] node-b\n---\nQuit\n");
  EXPECT_EQ(menu_.icon(), "ICO-off");
  EXPECT_EQ(menu_.iconChanges(), 2u);
  EXPECT_EQ(menu_.tooltip(), "Tarnwick: stopped");
  EXPECT_EQ(menu_.find("Stop"), start_);
  EXPECT_EQ(menu_.find("Start"), nullptr);
}

TEST_F(RecordingMenuLayerTest, ClicksReachOnlyEntriesAPersonCouldClick) {
  std::stop_source stop;
  // receiveAny answers with an index into this array, so a click on node-b yields 1 and a click on
  // Quit yields 3.
  std::array<ClickChannel*, 4> watched{&status_->clicked(), &nodeB_->clicked(), &start_->clicked(), &quit_->clicked()};
  // The stop token is never requested here, so each receive ends only when a click arrives.
  auto next = [&] { return std::async(std::launch::async, [&] { return receiveAny(watched, stop.get_token()); }); };

  auto received = next();
  // Clicks are tried only after the receiver is listening, so a refused click cannot be mistaken
  // for one sent before anyone listened.
  ASSERT_TRUE(waitFor([&] { return quit_->clicked().hasReceiver(); }));
  EXPECT_FALSE(menu_.click(*status_)) << "disabled";
  menu_.Hide(*nodes_);
  EXPECT_FALSE(menu_.click(*nodeB_)) << "inside a hidden sub-menu";
  menu_.Show(*nodes_);
  menu_.Hide(*start_);
  EXPECT_FALSE(menu_.click("Start")) << "hidden";
  EXPECT_FALSE(menu_.click("No such entry"));
  // None of the four refused clicks arrived: the receive is still pending 50 ms later.
  EXPECT_EQ(received.wait_for(50ms), std::future_status::timeout);

  EXPECT_TRUE(menu_.click("node-b"));
  EXPECT_EQ(received.get(), std::optional<std::size_t>(1));

  received = next();
  // clickWhenReceiving waits until the fresh receive is listening, and only then clicks.
  EXPECT_TRUE(menu_.clickWhenReceiving(*quit_));
  EXPECT_EQ(received.get(), std::optional<std::size_t>(3));
}

TEST_F(RecordingMenuLayerTest, ClickWhenReceivingWaitsForAReceiverThatComesLater) {
  std::promise<bool> received;
  auto clicked = std::async(std::launch::async, [&] { return menu_.clickWhenReceiving(*start_); });
  // The sleep lets clickWhenReceiving start waiting while no receiver exists, so the late thread's
  // receive is what releases it.
  std::this_thread::sleep_for(50ms);
  std::thread late([&] { received.set_value(start_->clicked().receive()); });
  EXPECT_TRUE(clicked.get());
  late.join();
  EXPECT_TRUE(received.get_future().get());
}

TEST(RecordingMenuLayerRun, BlocksUntilQuitWithReadyOnItsOwnTaskAndExitOnTheRunThread) {
  RecordingMenuLayer menu;
  std::promise<std::thread::id> readyThread;
  std::thread::id exitThread;
  std::atomic<bool> slotTaskEnded{false};
  std::thread slotTask;
  std::promise<std::thread::id> runThread;

  std::thread runner([&] {
    runThread.set_value(std::this_thread::get_id());
    menu.Run(
        [&] {
          readyThread.set_value(std::this_thread::get_id());
          auto& entry = menu.AddMenuItem("Quit", "");
          // A task waiting for clicks, as the controller's loop does.
          slotTask = std::thread([&entry, &slotTaskEnded] {
            // receive returns false once the channel is closed, and only that ends this loop.
            while (entry.clicked().receive()) {
            }
            slotTaskEnded = true;
          });
        },
        [&] { exitThread = std::this_thread::get_id(); });
  });
  auto runId = runThread.get_future().get();
  EXPECT_NE(readyThread.get_future().get(), runId);
  ASSERT_TRUE(menu.waitForReady());
  EXPECT_FALSE(menu.quitRequested());
  ASSERT_TRUE(waitFor([&] { return menu.find("Quit")->clicked().hasReceiver(); }));

  menu.Quit();
  // A second Quit is harmless, and quitCalls counts both calls.
  menu.Quit();
  runner.join();
  EXPECT_EQ(exitThread, runId);
  EXPECT_EQ(menu.quitCalls(), 2u);
  // Run closed every channel on its way out, so the waiting task ended.
  slotTask.join();
  EXPECT_TRUE(slotTaskEnded);
  // Once Run has ended, clicks are refused.
  EXPECT_FALSE(menu.click("Quit"));
  // An entry added after the end is closed from the start.
  EXPECT_TRUE(menu.AddMenuItem("Late", "").clicked().closed());
}

TEST(RecordingMenuLayerRun, AQuitFromTheReadyCallbackEndsRun) {
  RecordingMenuLayer menu;
  bool exited = false;
  // Run returns on this thread after a Quit from the ready callback. The exit callback has run by
  // then and readiness has been signalled, so waitForReady succeeds even with a zero timeout.
  menu.Run([&] { menu.Quit(); }, [&] { exited = true; });
  EXPECT_TRUE(exited);
  EXPECT_TRUE(menu.waitForReady(0ms));
}

}  // namespace
}  // namespace tarnwick::desktop
