#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::base {

// Ends a blocking call at a deadline when the call's own limits cover single waits only:
// unless `finish` comes first, `onExpiry` runs on the watch's own thread at `deadline` and
// closes or stops whatever the call waits on, which makes it return. Used by the Windows
// HTTP client and the controller API client.
class DeadlineWatch {
 public:
  DeadlineWatch(std::chrono::steady_clock::time_point deadline, std::function<void()> onExpiry);
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;
  ~DeadlineWatch();

  // Ends the watch; true when the deadline came first, in which case `onExpiry` has run to
  // its end.
  bool finish();

 private:
  void watch(std::chrono::steady_clock::time_point deadline);

  std::function<void()> onExpiry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  // Last, so that it starts once everything it reads exists.
  std::thread thread_;
};

}  // namespace tarnwick::base
