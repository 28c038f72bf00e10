/*
 * Checks the Notifier front end with backends that need no desktop. A RecordingBackend keeps every
 * notification it is handed, and a LogBackend writes each one to standard error. info and error
 * hand the work to another task, so those tests poll with waitFor. show has delivered by the time
 * it returns, so those tests read the backend at once. The icon comes from images in the sandbox
 * data directory, and the tests check how it is chosen and when it is skipped.
 */
#include "notify/notify.h"

#include <gtest/gtest.h>

#include <set>

#include "base/files.h"
#include "support/sandbox.h"

namespace tarnwick::notify {
namespace {

using testing::waitFor;
using testing::writeFile;

class NotifyTest : public testing::SandboxedTest {};

TEST_F(NotifyTest, InfoReturnsAtOnceAndShowsOnItsOwnTask) {
  auto backend = std::make_shared<RecordingBackend>();
  Notifier notifier(backend);
  notifier.info("Tarnwick", "one");
  notifier.error("Tarnwick", "two");
  // Both calls return before the backend is reached. The test therefore polls until two
  // notifications have arrived, and compares them as a set because their order is not fixed.
  ASSERT_TRUE(waitFor([&] { return backend->shown().size() == 2; }));
  auto shown = backend->shown();
  std::set<std::string> messages = {shown[0].message, shown[1].message};
  EXPECT_EQ(messages, (std::set<std::string>{"one", "two"}));
  for (const auto& n : shown) EXPECT_EQ(n.title, "Tarnwick");
}

TEST_F(NotifyTest, IconIsChosenOnceAtTheFirstNotification) {
  writeFile(dataDir() / "logo.png", "logo");
  auto backend = std::make_shared<RecordingBackend>();
  Notifier notifier(backend);
  // Only logo.png exists at this point. The icon.png written afterwards is ignored, because the
  // choice made at the first notification is kept.
  notifier.show("Tarnwick", "first", false);

  writeFile(dataDir() / "icon.png", "icon");
  notifier.show("Tarnwick", "second", false);

  auto shown = backend->shown();
  ASSERT_EQ(shown.size(), 2u);
  std::string logo = base::pathToUtf8(dataDir() / "logo.png");
  EXPECT_EQ(shown[0].iconPath, logo);
  EXPECT_EQ(shown[1].iconPath, logo);
}

TEST_F(NotifyTest, EmptyOrMissingImagesGiveNoIcon) {
  // A zero-length icon.png and a logo.png that is a directory are both passed over. This leaves
  // the icon path empty, while the error flag passed to show still arrives.
  writeFile(dataDir() / "icon.png", "");
  std::filesystem::create_directories(dataDir() / "logo.png");
  auto backend = std::make_shared<RecordingBackend>();
  Notifier notifier(backend);
  notifier.show("Tarnwick", "text", true);
  ASSERT_EQ(backend->shown().size(), 1u);
  EXPECT_EQ(backend->shown()[0].iconPath, "");
  EXPECT_TRUE(backend->shown()[0].error);
}

TEST_F(NotifyTest, LogBackendWritesTheNotificationAsOneLogLine) {
  Notifier notifier(std::make_shared<LogBackend>());
  ::testing::internal::CaptureStderr();
  notifier.show("Tarnwick", "已在运行", false);
  std::string log = ::testing::internal::GetCapturedStderr();
  // The notification must appear as a single newline-terminated line inside whatever else is
  // logged.
  EXPECT_NE(log.find("notify (Tarnwick): Tarnwick: 已在运行\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarnwick::notify
