/*
 * Checks the desktop notification backend end to end against a notification server that runs on a
 * private session bus. Each test first lets the fixture confirm the bus is up. It then starts a
 * NotificationServer on the bus address and waits until the server is serving. Next it opens the
 * backend with openDesktopNotifications and drives it, either through a Notifier or by calling the
 * backend directly. The server records each call, so the assertions read server.received() only
 * after waitForCount reports enough arrivals.
 */
#include "notify/linux/desktop_notifications.h"

#include <gtest/gtest.h>

#include <future>

#include "base/files.h"
#include "support/notification_server.h"
#include "support/sandbox.h"
#include "support/session_bus.h"

namespace tarnwick::notify {
namespace {

using namespace std::chrono_literals;
using testing::NotificationServer;
using testing::SessionBus;

class DesktopNotificationsTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // An empty address means the bus did not come up. Every test here needs the bus, so the test
    // stops at this point and prints the bus log.
    ASSERT_FALSE(bus_.address().empty()) << bus_.log();
  }

  SessionBus bus_;
};

TEST_F(DesktopNotificationsTest, TheServerReceivesAppNameTitleBodyAndTheProgramsImage) {
  // The image is written before anything is shown, and the checks below expect its path as both
  // imagePath and appIcon.
  testing::writeFile(dataDir() / "icon.png", "png bytes");
  NotificationServer server(bus_.address());
  ASSERT_TRUE(server.waitUntilServing());
  auto backend = openDesktopNotifications(bus_.address());
  ASSERT_TRUE(backend) << backend.error().text();
  Notifier notifier(*backend);

  notifier.info("Tarnwick", "代理已启动");
  notifier.error("Tarnwick", "Start failed: config check failed");
  ASSERT_TRUE(server.waitForCount(2));

  auto received = server.received();
  std::string icon = base::pathToUtf8(dataDir() / "icon.png");
  // Arrival order is not checked, so the two bodies are compared as a set.
  std::set<std::string> bodies;
  for (const auto& notification : received) {
    EXPECT_EQ(notification.appName, "Tarnwick");
    EXPECT_EQ(notification.summary, "Tarnwick");
    EXPECT_EQ(notification.imagePath, icon);
    EXPECT_EQ(notification.appIcon, icon);
    // Shown for a while, then gone by itself.
    EXPECT_GT(notification.expireTimeout, 0);
    // The timeout must be positive and bounded, so each notification goes away on its own.
    EXPECT_LE(notification.expireTimeout, 10000);
    bodies.insert(notification.body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"代理已启动", "Start failed: config check failed"}));
}

TEST_F(DesktopNotificationsTest, WithoutAnImageNoImageIsNamed) {
  NotificationServer server(bus_.address());
  ASSERT_TRUE(server.waitUntilServing());
  auto backend = openDesktopNotifications(bus_.address());
  ASSERT_TRUE(backend) << backend.error().text();
  // No image was written to the data directory, so both image fields must arrive as empty strings.
  Notifier(*backend).show("Tarnwick", "no image", false);
  ASSERT_TRUE(server.waitForCount(1));
  EXPECT_EQ(server.received()[0].imagePath, "");
  EXPECT_EQ(server.received()[0].appIcon, "");
}

TEST_F(DesktopNotificationsTest, ShowReturnsWhileTheServerHasNotAnswered) {
  NotificationServer server(bus_.address());
  ASSERT_TRUE(server.waitUntilServing());
  auto backend = openDesktopNotifications(bus_.address());
  ASSERT_TRUE(backend) << backend.error().text();
  // While the server holds, calls reach it but get no answer until release. show can therefore
  // finish below only if it does not wait for the reply.
  server.hold();
  auto shown = std::async(std::launch::async, [&] {
    (*backend)->show(kAppName, Notification{"Tarnwick", "held", "", false});
  });
  // arrived counts calls that reached the server, while received lists only answered ones; that is
  // why received is still empty after this.
  ASSERT_TRUE(testing::waitFor([&] { return server.arrived() == 1; }));
  // The call is with the server, which has not answered, and the caller is already free.
  EXPECT_EQ(shown.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(server.received().empty());
  server.release();
  ASSERT_TRUE(server.waitForCount(1));
  EXPECT_EQ(server.received()[0].body, "held");
}

TEST_F(DesktopNotificationsTest, NoServerMeansNoBackendAndAReason) {
  // No server runs on the bus in this test, so opening fails with a reason naming the missing
  // server. An address pointing at a socket that does not exist fails earlier, with a reason
  // naming the session bus.
  auto backend = openDesktopNotifications(bus_.address());
  ASSERT_FALSE(backend);
  EXPECT_NE(backend.error().text().find("no notification server"), std::string::npos) << backend.error().text();

  auto unreachable = openDesktopNotifications("unix:path=" + (home() / "no-such-socket").string());
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().text().find("session bus"), std::string::npos) << unreachable.error().text();
}

}  // namespace
}  // namespace tarnwick::notify
