/*
 * Runs each spawned task on its own jthread, all sharing one stop token. sleep is the stop-aware
 * wait that tasks use between steps. requestStop and stopAndJoin end those waits and refuse new
 * tasks from then on.
 */
#include "tray/tasks.h"

#include <utility>
#include <vector>

namespace tarnwick::tray {

void TaskGroup::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  reap();
  // Set when the task returns, so reap joins only finished threads and never blocks on live ones.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto token = stop_.get_token();
  tasks_.push_back(Task{std::jthread([task = std::move(task), token, done] {
                          task(token);
                          done->store(true);
                        }),
                        done});
}

void TaskGroup::after(std::chrono::milliseconds delay, std::function<void()> task) {
  spawn([this, delay, task = std::move(task)](std::stop_token stop) {
    if (sleep(stop, delay)) task();
  });
}

bool TaskGroup::sleep(std::stop_token stop, std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // The predicate is always false, so only a stop request on `stop` ends the wait early. A plain
  // timeout returns true.
  return !wake_.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void TaskGroup::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::requestStop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  stop_.request_stop();
  wake_.notify_all();
}

void TaskGroup::stopAndJoin() {
  requestStop();
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    // A task that calls this from its own thread is detached instead, since a thread cannot join
    // itself.
    if (task.thread.joinable() && task.thread.get_id() != std::this_thread::get_id())
      task.thread.join();
    else if (task.thread.joinable())
      task.thread.detach();
  }
}

}  // namespace tarnwick::tray
