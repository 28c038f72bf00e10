#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"

namespace tarnwick::platform {

// What happened to an entry of a watched folder. An entry renamed within the folder shows
// as `rename` under its old name and `create` under its new one.
enum FolderChange : unsigned {
  kChangeCreate = 1u << 0,
  kChangeWrite = 1u << 1,
  kChangeRemove = 1u << 2,
  kChangeRename = 1u << 3,
  kChangeAttributes = 1u << 4,
};

struct FolderEvent {
  // The watched folder joined with the entry's name.
  std::string path;
  // FolderChange bits.
  unsigned changes = 0;
  bool operator==(const FolderEvent&) const = default;
};

// One report of a notifier: an event, or an error such as lost events.
using FolderWatchItem = std::variant<FolderEvent, base::Error>;

// Reports changes inside folders (not their sub-folders). Events wait in a queue of limited
// room; when it is full the system's own queue holds the rest until `next` takes some.
class FolderWatcher {
 public:
  static base::Result<std::unique_ptr<FolderWatcher>> create(std::size_t queueCapacity);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Starts watching `folder`; watching it again is not an error.
  base::Status add(const std::filesystem::path& folder);
  // Stops watching `folder`; an error when it is not watched.
  base::Status remove(const std::filesystem::path& folder);

  // Waits for the next report; nothing once the watcher is closed.
  std::optional<FolderWatchItem> next();

  // Ends every watch and wakes `next`. Later calls do nothing.
  base::Status close();

  // Watching one folder on this system: reports go to `deliver`, which blocks while the
  // queue is full and returns false once the watcher is closing.
  class Monitor {
   public:
    virtual ~Monitor() = default;
  };
  using Deliver = std::function<bool(FolderWatchItem)>;

 private:
  explicit FolderWatcher(std::size_t queueCapacity);
  bool deliver(FolderWatchItem item, const std::atomic<bool>& cancelled);

  static base::Result<std::unique_ptr<Monitor>> startMonitor(const std::filesystem::path& folder, Deliver deliver);

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FolderWatchItem> queue_;
  bool closed_ = false;
  struct Watch {
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::unique_ptr<Monitor> monitor;
  };
  std::map<std::string, Watch> watches_;
  // Held while folders are added or removed, so monitors start and stop one at a time.
  std::mutex monitorsMutex_;
};

}  // namespace tarnwick::platform
