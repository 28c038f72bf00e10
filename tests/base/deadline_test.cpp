#include "base/deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::base {
namespace {

using namespace std::chrono_literals;

TEST(DeadlineWatch, FinishedBeforeTheDeadlineNeverCallsBack) {
  std::atomic<int> calls = 0;
  auto started = std::chrono::steady_clock::now();
  {
    DeadlineWatch watch(started + 10min, [&] { ++calls; });
    EXPECT_FALSE(watch.finish());
    // A second finish (and the destructor) change nothing.
    EXPECT_FALSE(watch.finish());
  }
  EXPECT_EQ(calls, 0);
  // Finishing wakes the watch at once instead of waiting for the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5min);
}

TEST(DeadlineWatch, ReleasesABlockedCallAtTheDeadlineFromItsOwnThread) {
  std::mutex mutex;
  std::condition_variable released;
  bool stop = false;
  std::thread::id caller;
  int calls = 0;
  DeadlineWatch watch(std::chrono::steady_clock::now() + 50ms, [&] {
    std::lock_guard lock(mutex);
    caller = std::this_thread::get_id();
    ++calls;
    stop = true;
    released.notify_all();
  });
  {
    // The "blocking call": waits until the watch stops it, with a wide safety limit.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(released.wait_for(lock, 60s, [&] { return stop; }));
  }
  EXPECT_TRUE(watch.finish());
  EXPECT_TRUE(watch.finish());
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(caller, std::this_thread::get_id());
}

TEST(DeadlineWatch, FinishWaitsUntilTheCallbackHasRunToItsEnd) {
  std::atomic<bool> entered = false;
  std::atomic<bool> ended = false;
  DeadlineWatch watch(std::chrono::steady_clock::now(), [&] {
    entered = true;
    std::this_thread::sleep_for(100ms);
    ended = true;
  });
  auto limit = std::chrono::steady_clock::now() + 60s;
  while (!entered && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(entered);
  EXPECT_TRUE(watch.finish());
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tarnwick::base
