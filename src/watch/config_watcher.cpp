#include "watch/config_watcher.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "base/files.h"

namespace tarnwick::watch {
namespace {

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::filesystem::path folderOf(const std::string& cleanedFile) {
  auto folder = base::pathFromUtf8(cleanedFile).parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  auto text = base::pathToUtf8(base::pathFromUtf8(path).lexically_normal());
  // "a/b/" and "a/b" name the same entry; a root such as "/" or "C:\" keeps its separator.
  while (text.size() > 1 && isSeparator(text.back()) && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

ConfigWatcher::ConfigWatcher(std::unique_ptr<platform::FolderWatcher> notifier, Callback callback,
                             std::chrono::milliseconds settle)
    : w(std::move(notifier)), callback(std::move(callback)), settle(settle) {
  timerThread = std::thread([this] { timerLoop(); });
}

base::Result<std::unique_ptr<ConfigWatcher>> ConfigWatcher::New(Callback callback, std::chrono::milliseconds settle) {
  auto notifier = platform::FolderWatcher::create(kEventQueueCapacity);
  if (!notifier) return base::fail(notifier.error());
  return std::unique_ptr<ConfigWatcher>(new ConfigWatcher(std::move(*notifier), std::move(callback), settle));
}

ConfigWatcher::~ConfigWatcher() {
  (void)Close();
  // Only when the callback itself destroys the watcher is this the timer's own thread.
  if (timerThread.joinable()) timerThread.detach();
}

base::Status ConfigWatcher::SetPath(const std::string& file) {
  std::lock_guard lock(mu);
  if (closed) return base::fail("config watcher: closed");
  if (!path.empty()) (void)w->remove(folderOf(path));
  path = cleanPath(file);
  return w->add(folderOf(path));
}

void ConfigWatcher::Start() {
  std::lock_guard lock(mu);
  if (closed || loopThread.joinable()) return;
  loopThread = std::thread([this] { loop(); });
}

base::Status ConfigWatcher::Close() {
  {
    std::lock_guard lock(mu);
    if (closed) return {};
    closed = true;
    timer.reset();
  }
  timerChanged.notify_all();
  // Closing the notifier wakes the event loop, which then ends.
  auto status = w->close();
  if (loopThread.joinable()) loopThread.join();
  if (timerThread.joinable() && timerThread.get_id() != std::this_thread::get_id()) timerThread.join();
  return status;
}

void ConfigWatcher::loop() {
  while (auto item = w->next()) {
    // Errors of the notifier (lost events, a vanished folder) are not the tray's concern.
    auto* event = std::get_if<platform::FolderEvent>(&*item);
    if (event == nullptr) continue;
    std::string watched;
    {
      std::lock_guard lock(mu);
      watched = path;
    }
    constexpr unsigned kRelevant = platform::kChangeCreate | platform::kChangeWrite | platform::kChangeRename;
    if (watched.empty() || (event->changes & kRelevant) == 0) continue;
    if (cleanPath(event->path) == watched) debounce();
  }
}

void ConfigWatcher::debounce() {
  {
    std::lock_guard lock(mu);
    if (closed) return;
    timer = std::chrono::steady_clock::now() + settle;
  }
  timerChanged.notify_all();
}

void ConfigWatcher::timerLoop() {
  std::unique_lock lock(mu);
  while (!closed) {
    if (!timer) {
      timerChanged.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *timer) {
      timerChanged.wait_until(lock, *timer);
      continue;
    }
    timer.reset();
    // The callback runs without the lock, so it may call SetPath or Close.
    lock.unlock();
    if (callback) callback();
    lock.lock();
  }
}

}  // namespace tarnwick::watch
