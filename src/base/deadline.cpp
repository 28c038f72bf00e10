/*
 * A watcher thread sleeps until the deadline unless finish sets done_ first. Only a wait that
 * times out marks expiry, and it then runs onExpiry outside the lock.
 */
#include "base/deadline.h"

#include <utility>

namespace tarnwick::base {

DeadlineWatch::DeadlineWatch(std::chrono::steady_clock::time_point deadline, std::function<void()> onExpiry)
    : onExpiry_(std::move(onExpiry)), thread_([this, deadline] { watch(deadline); }) {}

DeadlineWatch::~DeadlineWatch() { finish(); }

bool DeadlineWatch::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Read after the join, so expired_ is settled and onExpiry has already returned.
  return expired_;
}

void DeadlineWatch::watch(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline, [this] { return done_; })) return;
    expired_ = true;
  }
  if (onExpiry_) onExpiry_();
}

}  // namespace tarnwick::base
