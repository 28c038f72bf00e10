#include "desktop/click_channel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarnwick::desktop {

// One pending wait, shared by every channel it is enlisted on. Lock order: a channel's
// mutex before a waiter's.
struct ClickChannel::Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::size_t> taken;
  bool closed = false;
  bool stopped = false;
};

bool ClickChannel::offer() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  while (!waiting_.empty()) {
    Registration registration = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    std::lock_guard waiterLock(registration.waiter->mutex);
    // A waiter already served by another channel is only leaving; try the next one.
    if (registration.waiter->taken || registration.waiter->closed) continue;
    registration.waiter->taken = registration.index;
    registration.waiter->wake.notify_all();
    return true;
  }
  return false;
}

bool ClickChannel::receive(std::stop_token stop) {
  ClickChannel* self = this;
  return receiveAny(std::span<ClickChannel* const>(&self, 1), std::move(stop)).has_value();
}

void ClickChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& registration : waiting_) {
    std::lock_guard waiterLock(registration.waiter->mutex);
    registration.waiter->closed = true;
    registration.waiter->wake.notify_all();
  }
  waiting_.clear();
}

bool ClickChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool ClickChannel::hasReceiver() const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(waiting_, [](const Registration& registration) {
    std::lock_guard waiterLock(registration.waiter->mutex);
    return !registration.waiter->taken && !registration.waiter->closed;
  });
}

bool ClickChannel::enlist(const std::shared_ptr<Waiter>& waiter, std::size_t index) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    std::lock_guard waiterLock(waiter->mutex);
    waiter->closed = true;
    return false;
  }
  waiting_.push_back({waiter, index});
  return true;
}

void ClickChannel::withdraw(const Waiter* waiter) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiting_, [waiter](const Registration& registration) { return registration.waiter.get() == waiter; });
}

std::optional<std::size_t> receiveAny(std::span<ClickChannel* const> channels, std::stop_token stop) {
  auto waiter = std::make_shared<ClickChannel::Waiter>();
  for (std::size_t index = 0; index < channels.size(); ++index) {
    if (!channels[index]->enlist(waiter, index)) break;
  }
  {
    // The stop request is delivered under the waiter's own mutex, so it cannot fall between
    // the wait's test and its sleep (a receiver woken through condition_variable_any's own
    // stop-token wait once slept on under Wine). Registered before the lock is taken: a stop
    // already requested runs the callback right here.
    std::stop_callback onStop(stop, [&waiter] {
      std::lock_guard lock(waiter->mutex);
      waiter->stopped = true;
      waiter->wake.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->wake.wait(lock, [&] { return waiter->taken || waiter->closed || waiter->stopped; });
  }
  for (ClickChannel* channel : channels) channel->withdraw(waiter.get());
  // Read after withdrawing: a click that arrived while the wait was ending is still handed on.
  std::lock_guard lock(waiter->mutex);
  return waiter->taken;
}

}  // namespace tarnwick::desktop
