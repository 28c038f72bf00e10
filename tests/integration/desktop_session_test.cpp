// The real program on a Linux desktop session: a private session bus with a notification
// server (and a tray host) written for the tests.
#include <gtest/gtest.h>

#include "support/notification_server.h"
#include "support/program_run.h"
#include "support/sandbox.h"
#include "support/session_bus.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::NotificationServer;
using testing::SessionBus;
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

}  // namespace
}  // namespace tarnwick
