/*
 * Tests ConfigWatcher on real files in a sandboxed home. The fixture creates the config file and
 * builds a watcher whose callback counts calls and stamps the time of the last one, then starts it
 * before any path is set. Tests write, rename or remove files and check the number of calls, using
 * staysAt to show no further call comes. TearDown closes the watcher, so Close must succeed even
 * when a test already closed it. cleanPath is checked on its own for the spellings that must
 * compare equal.
 */
#include "watch/config_watcher.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/sandbox.h"

namespace tarnwick::watch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::waitFor;

// Short enough for quick tests, long enough to tell a burst from separate changes.
constexpr auto kSettle = 300ms;

class ConfigWatcherTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    folder_ = home() / ".tarnwick";
    file_ = folder_ / "config.json";
    testing::writeFile(file_, "{}");
    auto watcher = ConfigWatcher::New(
        [this] {
          // Stored as a raw tick count, so an atomic of the clock's rep can be written on the
          // watcher's thread and read by the test without a lock.
          lastCall_ = Clock::now().time_since_epoch().count();
          ++calls_;
        },
        kSettle);
    // FAIL ends only SetUp; TearDown then skips the close because watcher_ stays empty.
    if (!watcher) FAIL() << watcher.error().text();
    watcher_ = std::move(*watcher);
    watcher_->Start();
  }
  void TearDown() override {
    if (watcher_) {
      EXPECT_TRUE(watcher_->Close().has_value());
    }
    watcher_.reset();
    SandboxedTest::TearDown();
  }

  void watchFile() { ASSERT_TRUE(watcher_->SetPath(base::pathToUtf8(file_)).has_value()); }
  // No call arrives within a few settling periods.
  bool staysAt(int calls) {
    // waitFor returning false means the count never changed for three settling periods, 900 ms
    // here.
    return !waitFor([&] { return calls_ != calls; }, kSettle * 3);
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::unique_ptr<ConfigWatcher> watcher_;
  std::atomic<int> calls_{0};
  std::atomic<Clock::rep> lastCall_{0};
};

TEST_F(ConfigWatcherTest, QuickWritesGiveOneCallAfterTheLast) {
  watchFile();
  Clock::time_point lastWrite;
  for (int i = 0; i < 3; ++i) {
    testing::writeFile(file_, "{\"n\": " + std::to_string(i) + "}");
    // Taken at the write itself: a pause that overruns on a loaded machine must not move it.
    lastWrite = Clock::now();
    std::this_thread::sleep_for(100ms);  // the burst: each write well inside the settling time
  }
  ASSERT_TRUE(waitFor([&] { return calls_ == 1; }));
  // The tick count is rebuilt into a time point. The call must come at least the settling time,
  // less 20 ms of slack, after the last write, which shows each write of the burst restarts the
  // wait.
  EXPECT_GE(Clock::time_point(Clock::duration(lastCall_.load())) - lastWrite, kSettle - 20ms);
  EXPECT_TRUE(staysAt(1));
}

TEST_F(ConfigWatcherTest, RenameOntoTheWatchedNameGivesOneCall) {
  watchFile();
  auto replacement = folder_ / "config.json.new";
  // The temporary name differs from the watched one, so this write alone must not give a call.
  testing::writeFile(replacement, "{\"replaced\": true}");
  std::filesystem::rename(replacement, file_);
  ASSERT_TRUE(waitFor([&] { return calls_ == 1; }));
  EXPECT_TRUE(staysAt(1));
  EXPECT_EQ(testing::readFile(file_), "{\"replaced\": true}");
}

TEST_F(ConfigWatcherTest, ChangesThatAreNotTheWatchedFileGiveNoCall) {
  // Before the first SetPath nothing is watched.
  testing::writeFile(file_, "{\"early\": 1}");
  EXPECT_TRUE(staysAt(0));

  watchFile();
  testing::writeFile(folder_ / "app.json", "{}");
  testing::writeFile(folder_ / "config-2.json", "{}");
  // Names that only start with the watched name, and a folder named like it, must not match, so
  // the whole name is compared.
  testing::writeFile(folder_ / "config.json.bak", "{}");
  std::filesystem::create_directories(folder_ / "config.json.d");
  EXPECT_TRUE(staysAt(0));

  // Deleting the file is no reason to reload; writing it again is.
  std::filesystem::remove(file_);
  EXPECT_TRUE(staysAt(0));
  testing::writeFile(file_, "{}");
  EXPECT_TRUE(waitFor([&] { return calls_ == 1; }));
}

TEST_F(ConfigWatcherTest, PathsAreComparedInTheirCleanForm) {
  // The sub folder never exists, so success shows the path is cleaned before its folder is looked
  // up.
  ASSERT_TRUE(watcher_->SetPath(base::pathToUtf8(folder_ / "sub" / ".." / "." / "config.json")).has_value());
  testing::writeFile(file_, "{\"n\": 1}");
  EXPECT_TRUE(waitFor([&] { return calls_ == 1; }));
}

TEST_F(ConfigWatcherTest, SetPathMovesTheWatchToTheNewFolder) {
  auto otherFolder = home() / "elsewhere";
  auto otherFile = otherFolder / "config-work.json";
  testing::writeFile(otherFile, "{}");
  watchFile();
  ASSERT_TRUE(watcher_->SetPath(base::pathToUtf8(otherFile)).has_value());

  testing::writeFile(file_, "{\"old\": 1}");
  EXPECT_TRUE(staysAt(0));
  testing::writeFile(otherFile, "{\"new\": 1}");
  EXPECT_TRUE(waitFor([&] { return calls_ == 1; }));

  // Another file of the same folder.
  auto sibling = otherFolder / "config-home.json";
  testing::writeFile(sibling, "{}");
  // The sibling is not watched yet, so writing it gives no call even though its folder is watched.
  EXPECT_TRUE(staysAt(1));
  ASSERT_TRUE(watcher_->SetPath(base::pathToUtf8(sibling)).has_value());
  testing::writeFile(otherFile, "{\"new\": 2}");
  EXPECT_TRUE(staysAt(1));
  testing::writeFile(sibling, "{\"n\": 1}");
  EXPECT_TRUE(waitFor([&] { return calls_ == 2; }));

  // SetPath fails for a folder that does not exist.
  EXPECT_FALSE(watcher_->SetPath(base::pathToUtf8(home() / "missing" / "config.json")).has_value());
}

TEST_F(ConfigWatcherTest, CloseCancelsThePendingCallAndEndsWatching) {
  watchFile();
  testing::writeFile(file_, "{\"n\": 1}");
  // The write is seen (nothing else could arm the timer) but has not settled yet.
  std::this_thread::sleep_for(kSettle / 3);
  ASSERT_TRUE(watcher_->Close().has_value());
  EXPECT_TRUE(staysAt(0));
  testing::writeFile(file_, "{\"n\": 2}");
  EXPECT_TRUE(staysAt(0));
  // A second Close still succeeds, while SetPath after Close fails.
  EXPECT_TRUE(watcher_->Close().has_value());
  EXPECT_FALSE(watcher_->SetPath(base::pathToUtf8(file_)).has_value());
}

TEST_F(ConfigWatcherTest, CallbackMayPointTheWatcherElsewhere) {
  auto next = folder_ / "config-next.json";
  testing::writeFile(next, "{}");
  std::atomic<int> calls{0};
  std::unique_ptr<ConfigWatcher> watcher;
  auto created = ConfigWatcher::New(
      [&] {
        EXPECT_TRUE(watcher->SetPath(base::pathToUtf8(next)).has_value());
        ++calls;
      },
      kSettle);
  ASSERT_TRUE(created.has_value());
  watcher = std::move(*created);
  watcher->Start();
  ASSERT_TRUE(watcher->SetPath(base::pathToUtf8(file_)).has_value());
  testing::writeFile(file_, "{\"n\": 1}");
  ASSERT_TRUE(waitFor([&] { return calls == 1; }));
  testing::writeFile(next, "{\"n\": 1}");
  EXPECT_TRUE(waitFor([&] { return calls == 2; }));
  EXPECT_TRUE(watcher->Close().has_value());
}

TEST(CleanPathTest, SpellingsOfOnePathMeet) {
  struct Case {
    std::string in;
    std::string out;
  };
#ifdef _WIN32
  // Forward slashes become backslashes, and the drive root keeps its separator.
  const Case cases[] = {
      {"C:\\a\\.\\b\\..\\config.json", "C:\\a\\config.json"},
      {"C:/a//b/", "C:\\a\\b"},
      {"C:\\", "C:\\"},
  };
#else
  // Dot segments and doubled or trailing separators are removed lexically, the root stays, and
  // case is kept.
  const Case cases[] = {
      {"/a/./b/../config.json", "/a/config.json"}, {"/a//b/", "/a/b"}, {"/", "/"}, {"rel/../x", "x"},
      {"/A/Config.json", "/A/Config.json"},
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnwick::watch
