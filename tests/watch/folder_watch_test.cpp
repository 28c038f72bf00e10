/*
 * Tests FolderWatcher against real folder changes. Collector drains the watcher's next() on a
 * thread of its own and keeps only FolderEvent items, while tests poll it with waitFor until an
 * expected path and change bits appear. The collector's destructor joins a thread that loops until
 * next() yields nothing, so each test calls close before the collector is destroyed. The number
 * given to create is the size of the event queue, which the last test overfills.
 */
#include "platform/folder_watch.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/sandbox.h"

namespace tarnwick::platform {
namespace {

using testing::waitFor;

// Collects what a watcher reports on a thread of its own.
class Collector {
 public:
  explicit Collector(FolderWatcher& watcher)
      : thread_([this, &watcher] {
          while (auto item = watcher.next()) {
            std::lock_guard lock(mutex_);
            // Other kinds of item the watcher delivers are dropped.
            if (auto* event = std::get_if<FolderEvent>(&*item)) events_.push_back(*event);
          }
        }) {}
  ~Collector() { thread_.join(); }

  // Whether some event on `path` has all of `changes`.
  bool saw(const std::filesystem::path& path, unsigned changes) {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
      // changes is a bit mask: with changes 0 the test (x & 0) == 0 always holds, so any event on
      // the path counts.
      if (event.path == base::pathToUtf8(path) && (event.changes & changes) == changes) return true;
    }
    return false;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<FolderEvent> events_;
  std::thread thread_;
};

class FolderWatcherTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    folder_ = home() / "watched";
    std::filesystem::create_directories(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(FolderWatcherTest, ReportsEachKindOfChangeUnderTheEntryPath) {
  auto watcher = FolderWatcher::create(50);
  ASSERT_TRUE(watcher.has_value());
  FolderWatcher& w = **watcher;
  {
    Collector collector(w);
    ASSERT_TRUE(w.add(folder_).has_value());

    const auto a = folder_ / "a.json";
    const auto b = folder_ / "b.json";
    testing::writeFile(a, "1");
    EXPECT_TRUE(waitFor([&] { return collector.saw(a, kChangeCreate); })) << "create";
    testing::writeFile(a, "22");
    EXPECT_TRUE(waitFor([&] { return collector.saw(a, kChangeWrite); })) << "write";
    std::filesystem::rename(a, b);
    // A rename shows up twice, as a rename of the old name and a create of the new one.
    EXPECT_TRUE(waitFor([&] { return collector.saw(a, kChangeRename); })) << "rename, old name";
    EXPECT_TRUE(waitFor([&] { return collector.saw(b, kChangeCreate); })) << "rename, new name";
    std::filesystem::remove(b);
    EXPECT_TRUE(waitFor([&] { return collector.saw(b, kChangeRemove); })) << "remove";

    // Entries of a sub-folder are not reported.
    std::filesystem::create_directories(folder_ / "sub");
    // Waiting for the sub-folder's own event first shows this level is still reported before the
    // deep file is checked.
    ASSERT_TRUE(waitFor([&] { return collector.saw(folder_ / "sub", kChangeCreate); }));
    testing::writeFile(folder_ / "sub" / "deep.json", "x");
    // Changes 0 matches any event on the deep file, so none at all may arrive within 300 ms.
    EXPECT_FALSE(
        waitFor([&] { return collector.saw(folder_ / "sub" / "deep.json", 0); }, std::chrono::milliseconds(300)));
    ASSERT_TRUE(w.close().has_value());
  }
}

TEST_F(FolderWatcherTest, RemovedFolderIsQuietAndUnknownFoldersAreErrors) {
  auto watcher = FolderWatcher::create(50);
  ASSERT_TRUE(watcher.has_value());
  FolderWatcher& w = **watcher;
  Collector collector(w);

  EXPECT_FALSE(w.add(home() / "missing").has_value());
  testing::writeFile(home() / "file.txt", "x");
  EXPECT_FALSE(w.add(home() / "file.txt").has_value());
  EXPECT_FALSE(w.remove(home() / "never-added").has_value());

  ASSERT_TRUE(w.add(folder_).has_value());
  // Adding the same folder under another spelling succeeds, and the single remove below is enough
  // to stop reports for it.
  ASSERT_TRUE(w.add(folder_ / ".").has_value());  // the same folder again
  ASSERT_TRUE(w.remove(folder_).has_value());
  testing::writeFile(folder_ / "a.json", "1");
  // After remove, a write in the folder gives no event.
  EXPECT_FALSE(waitFor([&] { return collector.count() > 0; }, std::chrono::milliseconds(300)));
  ASSERT_TRUE(w.close().has_value());
  // close may be called twice.
  ASSERT_TRUE(w.close().has_value());
}

TEST_F(FolderWatcherTest, FolderAddedByAThreadThatHasEndedIsStillWatched) {
  // A program adds folders from short-lived worker threads; the watch belongs to the
  // watcher, not to the thread that asked for it.
  auto watcher = FolderWatcher::create(50);
  ASSERT_TRUE(watcher.has_value());
  FolderWatcher& w = **watcher;
  Collector collector(w);
  base::Status added = base::fail("not added");
  // The thread is joined before the first change, so the watch must outlive the thread that added
  // it.
  std::thread([&] { added = w.add(folder_); }).join();
  ASSERT_TRUE(added.has_value()) << added.error().text();

  const auto file = folder_ / "a.json";
  testing::writeFile(file, "1");
  EXPECT_TRUE(waitFor([&] { return collector.saw(file, kChangeCreate); })) << "first change";
  testing::writeFile(file, "22");
  EXPECT_TRUE(waitFor([&] { return collector.saw(file, kChangeWrite); })) << "a later change";
  ASSERT_TRUE(w.close().has_value());
}

TEST_F(FolderWatcherTest, ABurstLargerThanTheQueueWaitsForTheReader) {
  auto watcher = FolderWatcher::create(4);
  ASSERT_TRUE(watcher.has_value());
  FolderWatcher& w = **watcher;
  ASSERT_TRUE(w.add(folder_).has_value());
  // Nobody reads while forty files appear; the queue holds four.
  for (int i = 0; i < 40; ++i) testing::writeFile(folder_ / ("f" + std::to_string(i)), "x");
  Collector collector(w);
  for (int i = 0; i < 40; ++i) {
    auto path = folder_ / ("f" + std::to_string(i));
    // Every file's create must arrive, so none is dropped for lack of queue space.
    EXPECT_TRUE(waitFor([&] { return collector.saw(path, kChangeCreate); })) << i;
  }
  ASSERT_TRUE(w.close().has_value());
}

}  // namespace
}  // namespace tarnwick::platform
