#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tarnwick::desktop {

// The clicks on one menu entry. A click reaches a receiver only if one is waiting at that
// moment; a click made while nobody waits is dropped, never queued, so a busy controller
// does not replay stale clicks later. Every call is thread-safe, and `offer` never blocks,
// so the menu layer's window thread can deliver clicks without waiting on the controller.
class ClickChannel {
 public:
  ClickChannel() = default;
  ClickChannel(const ClickChannel&) = delete;
  ClickChannel& operator=(const ClickChannel&) = delete;
  ~ClickChannel() = default;  // must outlive every wait on it

  // Hands one click to a waiting receiver (the one that has waited longest); false when
  // nobody was waiting or the channel is closed, and the click is gone.
  bool offer();

  // Waits for the next click: true for a click, false when the channel was closed or
  // `stop` was requested.
  bool receive(std::stop_token stop = {});

  // Ends every wait on this channel, now and later. The menu layer closes its entries'
  // channels when it ends, so tasks waiting for clicks finish.
  void close();
  bool closed() const;

  // Whether a receiver is waiting right now; lets a test click only once someone listens.
  bool hasReceiver() const;

 private:
  friend std::optional<std::size_t> receiveAny(std::span<ClickChannel* const>, std::stop_token);
  struct Waiter;
  struct Registration {
    std::shared_ptr<Waiter> waiter;
    std::size_t index;
  };
  // False when the channel is already closed (the waiter is then marked closed).
  bool enlist(const std::shared_ptr<Waiter>& waiter, std::size_t index);
  void withdraw(const Waiter* waiter);

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::vector<Registration> waiting_;
};

// Waits for the first click on any of `channels` and gives its position in the list;
// nothing when one of them is closed or `stop` was requested. The channels are enlisted
// afresh for every call, and a click taken by this wait is not seen by other receivers.
// With no channels it waits for `stop` alone.
std::optional<std::size_t> receiveAny(std::span<ClickChannel* const> channels, std::stop_token stop = {});

}  // namespace tarnwick::desktop
