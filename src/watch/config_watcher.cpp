#include "watch/config_watcher.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "base/files.h"
#include "platform/system_facts.h"

namespace tarnwick::watch {
namespace {

std::filesystem::path folderOf(const std::string& cleanedFile) {
  auto folder = base::pathFromUtf8(cleanedFile).parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  auto text = base::pathToUtf8(base::pathFromUtf8(path).lexically_normal());
  // "a/b/" and "a/b" name the same entry; a root such as "/" or "C:\" keeps its separator.
  while (text.size() > 1 && platform::isPathSeparator(text.back()) && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

ConfigWatcher::ConfigWatcher(std::unique_ptr<platform::FolderWatcher> notifier, Callback callback,
                             std::chrono::milliseconds settle)
    : notifier_(std::move(notifier)), callback_(std::move(callback)), settle_(settle) {
  timerThread_ = std::thread([this] { timerLoop(); });
}

base::Result<std::unique_ptr<ConfigWatcher>> ConfigWatcher::New(Callback callback, std::chrono::milliseconds settle) {
  auto notifier = platform::FolderWatcher::create(kEventQueueCapacity);
  if (!notifier) return base::fail(notifier.error());
  return std::unique_ptr<ConfigWatcher>(new ConfigWatcher(std::move(*notifier), std::move(callback), settle));
}

ConfigWatcher::~ConfigWatcher() {
  (void)Close();
  // Only when the callback itself destroys the watcher is this the timer's own thread.
  if (timerThread_.joinable()) timerThread_.detach();
}

base::Status ConfigWatcher::SetPath(const std::string& file) {
  std::lock_guard lock(mutex_);
  if (closed_) return base::fail("config watcher: closed");
  if (!path_.empty()) (void)notifier_->remove(folderOf(path_));
  path_ = cleanPath(file);
  return notifier_->add(folderOf(path_));
}

void ConfigWatcher::Start() {
  std::lock_guard lock(mutex_);
  if (closed_ || loopThread_.joinable()) return;
  loopThread_ = std::thread([this] { loop(); });
}

base::Status ConfigWatcher::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
    timer_.reset();
  }
  timerChanged_.notify_all();
  // Closing the notifier wakes the event loop, which then ends.
  auto status = notifier_->close();
  if (loopThread_.joinable()) loopThread_.join();
  if (timerThread_.joinable() && timerThread_.get_id() != std::this_thread::get_id()) timerThread_.join();
  return status;
}

void ConfigWatcher::loop() {
  while (auto item = notifier_->next()) {
    // Errors of the notifier (lost events, a vanished folder) are not the tray's concern.
    auto* event = std::get_if<platform::FolderEvent>(&*item);
    if (event == nullptr) continue;
    std::string watched;
    {
      std::lock_guard lock(mutex_);
      watched = path_;
    }
    constexpr unsigned kRelevant = platform::kChangeCreate | platform::kChangeWrite | platform::kChangeRename;
    if (watched.empty() || (event->changes & kRelevant) == 0) continue;
    if (cleanPath(event->path) == watched) debounce();
  }
}

void ConfigWatcher::debounce() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    timer_ = std::chrono::steady_clock::now() + settle_;
  }
  timerChanged_.notify_all();
}

void ConfigWatcher::timerLoop() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    if (!timer_) {
      timerChanged_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *timer_) {
      timerChanged_.wait_until(lock, *timer_);
      continue;
    }
    timer_.reset();
    // The callback runs without the lock, so it may call SetPath or Close.
    lock.unlock();
    if (callback_) callback_();
    lock.lock();
  }
}

}  // namespace tarnwick::watch
