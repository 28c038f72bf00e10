/*
 * Collects change reports from per-folder monitors into one bounded queue that a consumer drains
 * with `next`. Each monitor calls `deliver`, which waits while the queue is full. `next` pops an
 * item and wakes any waiting monitor. `mutex_` guards the queue and `closed_`, with `changed_`
 * signalling both ways. `monitorsMutex_` orders `add`, `remove` and `close`, and guards
 * `watches_`. Each watch's cancel flag is shared with its monitor's callback, so removing one
 * folder releases only that monitor's blocked delivery.
 */
#include "platform/folder_watch.h"

#include <utility>

#include "base/files.h"
#include "base/format.h"

namespace tarnwick::platform {
namespace {

// Gives one key for spellings of the same folder: "/tmp/./x/" normalises to "/tmp/x/" and loses
// its trailing slash to become "/tmp/x". The size check keeps a lone "/" as the root.
std::string folderKey(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  auto text = base::pathToUtf8(normal);
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace

// A capacity of zero is raised to 1. Otherwise `queue_.size() < capacity_` would never hold, and
// every delivery would wait until close.
FolderWatcher::FolderWatcher(std::size_t queueCapacity) : capacity_(queueCapacity == 0 ? 1 : queueCapacity) {}

base::Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(std::size_t queueCapacity) {
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(queueCapacity));
}

FolderWatcher::~FolderWatcher() { (void)close(); }

base::Status FolderWatcher::add(const std::filesystem::path& folder) {
  std::lock_guard monitors(monitorsMutex_);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return base::fail("folder watch: closed");
  }
  auto key = folderKey(folder);
  // A folder already watched under the same key succeeds without starting a second monitor.
  if (watches_.contains(key)) return {};
  // The flag is shared with the callback, so it outlives the erased `Watch` for as long as the
  // monitor holds the callback.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto monitor = startMonitor(base::pathFromUtf8(key),
                              [this, cancelled](FolderWatchItem item) { return deliver(std::move(item), *cancelled); });
  if (!monitor) return base::fail(monitor.error());
  watches_.emplace(key, Watch{cancelled, std::move(*monitor)});
  return {};
}

base::Status FolderWatcher::remove(const std::filesystem::path& folder) {
  std::lock_guard monitors(monitorsMutex_);
  auto key = folderKey(folder);
  auto watch = watches_.find(key);
  if (watch == watches_.end()) return base::fail(base::format("folder watch: %q is not watched", key));
  {
    // A monitor waiting for room in the queue gives up rather than block its own removal.
    std::lock_guard lock(mutex_);
    *watch->second.cancelled = true;
  }
  // Waking the waiters before erasing lets a `deliver` blocked on a full queue see the flag and
  // return false before its monitor is destroyed.
  changed_.notify_all();
  watches_.erase(watch);
  return {};
}

std::optional<FolderWatchItem> FolderWatcher::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  if (closed_) return std::nullopt;
  auto item = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  // Popping frees one slot, which may let a `deliver` waiting on a full queue go ahead.
  changed_.notify_all();
  return item;
}

base::Status FolderWatcher::close() {
  std::lock_guard monitors(monitorsMutex_);
  {
    std::lock_guard lock(mutex_);
    // A repeat call returns early only once no watches remain.
    if (closed_ && watches_.empty()) return {};
    closed_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  // Monitors are destroyed only after `closed_` is set and waiters are woken, so any blocked
  // `deliver` has already been told to stop.
  watches_.clear();
  return {};
}

bool FolderWatcher::deliver(FolderWatchItem item, const std::atomic<bool>& cancelled) {
  std::unique_lock lock(mutex_);
  // False tells the monitor to stop: either the whole watcher closed or this folder was removed.
  // Items queued before that stay queued unless `close` cleared them.
  changed_.wait(lock, [&] { return closed_ || cancelled || queue_.size() < capacity_; });
  if (closed_ || cancelled) return false;
  queue_.push_back(std::move(item));
  lock.unlock();
  changed_.notify_all();
  return true;
}

}  // namespace tarnwick::platform
