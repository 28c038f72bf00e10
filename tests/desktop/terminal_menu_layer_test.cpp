#include "desktop/terminal/terminal_menu_layer.h"

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"

// The layer's way out, in-process on both systems. The menu itself is tested through a
// pseudo-terminal in terminal_menu_test.cpp.
namespace tarnwick::desktop::terminal {
namespace {

using testing::waitFor;

// The test's own standard input may be the developer's terminal; it stays unread.
const TerminalOptions kNoMenu{.menu = false};

TEST(TerminalMenuLayer, QuitEndsRunThroughTheExitCallbackAndEndsEveryWaitForClicks) {
  TerminalMenuLayer layer(kNoMenu);
  MenuItem* entry = nullptr;
  std::promise<void> built;
  std::thread receiver;
  bool exited = false;
  auto onReady = [&] {
    entry = &layer.AddMenuItem("Start", "");
    receiver = std::thread([&] { EXPECT_FALSE(entry->clicked().receive()); });
    built.set_value();
  };
  auto running = std::async(std::launch::async, [&] { layer.Run(onReady, [&] { exited = true; }); });
  ASSERT_EQ(built.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(waitFor([&] { return entry->clicked().hasReceiver(); }));

  layer.Quit();
  layer.Quit();  // only the first has an effect
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  running.get();
  EXPECT_TRUE(exited);
  receiver.join();
  EXPECT_TRUE(entry->clicked().closed());
}

TEST(TerminalMenuLayer, AStopSignalEndsRunThroughTheExitCallbackAndLeavesItsHandlingAsItWas) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TerminalMenuLayer layer(kNoMenu);
    bool exited = false;
    // Raised once the console catches the signals: the ready callback runs after that.
    auto running =
        std::async(std::launch::async, [&] { layer.Run([signal] { std::raise(signal); }, [&] { exited = true; }); });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    running.get();
    EXPECT_TRUE(exited);
    EXPECT_EQ(std::signal(signal, SIG_DFL), SIG_DFL);
  }
}

TEST(TerminalMenuLayer, NotificationsOutsideRunGoToTheLog) {
  TerminalMenuLayer layer;
  ::testing::internal::CaptureStderr();
  layer.printNotification("Tarnwick", "started", false);
  layer.printNotification("Start failed", "no engine", true);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("notification: Tarnwick: started\n"), std::string::npos) << log;
  EXPECT_NE(log.find("notification: error: Start failed: no engine\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarnwick::desktop::terminal
