#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnwick::tray {

// The controller's background tasks: each runs on a thread of its own, and all of them are
// asked to stop and joined when the group ends, so no task outlives the services it uses.
// Finished threads are reaped when the next task starts.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { stopAndJoin(); }

  void spawn(std::function<void(std::stop_token)> task);
  // Runs `task` after `delay`, unless the group stops first.
  void after(std::chrono::milliseconds delay, std::function<void()> task);
  // Waits up to `delay`; false when the group was asked to stop meanwhile.
  bool sleep(std::stop_token stop, std::chrono::milliseconds delay);

  void requestStop();
  void stopAndJoin();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::stop_source stop_;
  std::list<Task> tasks_;
  bool stopped_ = false;
};

}  // namespace tarnwick::tray
