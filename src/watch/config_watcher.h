#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "platform/folder_watch.h"

// Notices when the active configuration file changes on disk and, once a burst of changes
// has settled, calls back so that the tray can reload it.
namespace tarnwick::watch {

// How long the file must stay quiet before the callback runs.
inline constexpr std::chrono::milliseconds kSettleDelay{800};
// Changes the notifier holds while the event loop is busy.
inline constexpr std::size_t kEventQueueCapacity = 50;

// Watches the folder that holds the file rather than the file, so that a file replaced by
// renaming another onto its name is still noticed. Reacts to creation, writing and renaming
// of that one path only.
class ConfigWatcher {
 public:
  using Callback = std::function<void()>;

  // `settle` is the quiet time before the callback; tests shorten it.
  static base::Result<std::unique_ptr<ConfigWatcher>> New(Callback callback,
                                                          std::chrono::milliseconds settle = kSettleDelay);
  ~ConfigWatcher();
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

  // Points the watcher at `path` (a full file path), leaving the previous file's folder.
  base::Status SetPath(const std::string& file);
  // Starts the event loop on a thread of its own. Later calls do nothing.
  void Start();
  // Ends the loop, cancels a pending call and closes the notifier. Later calls do nothing.
  base::Status Close();

 private:
  ConfigWatcher(std::unique_ptr<platform::FolderWatcher> notifier, Callback callback, std::chrono::milliseconds settle);

  void loop();
  void timerLoop();
  // (Re)arms the delayed call.
  void debounce();

  std::mutex mutex_;
  std::unique_ptr<platform::FolderWatcher> notifier_;
  // Cleaned; empty until the first SetPath.
  std::string path_;
  const Callback callback_;
  const std::chrono::milliseconds settle_;

  // When the pending delayed call is due; run by timerThread_. Guarded by mutex_, like
  // closed_.
  std::optional<std::chrono::steady_clock::time_point> timer_;
  bool closed_ = false;
  std::condition_variable timerChanged_;
  std::thread timerThread_;
  std::thread loopThread_;
};

// The form two spellings of one path share: "." and ".." resolved, separators single and
// native, no trailing separator. Compared as strings, case included.
std::string cleanPath(std::string_view path);

}  // namespace tarnwick::watch
