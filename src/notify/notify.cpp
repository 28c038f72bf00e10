/*
 * Builds Notification values and hands them to a Backend. info and error each run show on a
 * detached thread of its own, and show fills in the icon path, chosen at most once per notifier.
 * Copies of a Notifier share one State, so the copy a thread holds sees the same backend and icon
 * choice.
 */
#include "notify/notify.h"

#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "paths/paths.h"

namespace tarnwick::notify {

void LogBackend::show(std::string_view appName, const Notification& notification) {
  base::log::printf("notify (%s): %s: %s", appName, notification.title, notification.message);
}

// The app name is dropped; only the notification is kept.
void RecordingBackend::show(std::string_view, const Notification& notification) {
  std::lock_guard lock(mutex_);
  shown_.push_back(notification);
}

std::vector<Notification> RecordingBackend::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

struct Notifier::State {
  std::shared_ptr<Backend> backend;
  std::once_flag iconOnce;
  std::string iconPath;
};

namespace {

std::string findIcon() {
  auto dataDir = paths::HomeDir();
  if (!dataDir) return {};
  // Prefers icon.png. A missing, non-regular or empty file, or a filesystem error, moves on to
  // logo.png; when neither qualifies the path is empty.
  for (const char* name : {"icon.png", "logo.png"}) {
    auto candidate = *dataDir / name;
    std::error_code code;
    if (std::filesystem::is_regular_file(candidate, code) && std::filesystem::file_size(candidate, code) > 0 && !code) {
      return base::pathToUtf8(candidate);
    }
  }
  return {};
}

}  // namespace

Notifier::Notifier(std::shared_ptr<Backend> backend) : state_(std::make_shared<State>()) {
  state_->backend = std::move(backend);
}

std::string Notifier::iconPath() {
  // Concurrent first calls wait for the one search; later calls reuse its result, even an empty
  // one.
  std::call_once(state_->iconOnce, [this] { state_->iconPath = findIcon(); });
  return state_->iconPath;
}

void Notifier::show(std::string_view title, std::string_view message, bool isError) {
  Notification notification{std::string(title), std::string(message), iconPath(), isError};
  state_->backend->show(kAppName, notification);
}

void Notifier::post(std::string_view title, std::string_view message, bool isError) {
  // The task keeps this notifier's state alive, so the notifier may go away before it runs.
  Notifier self = *this;
  // Title and message are copied into the task, so the caller's views may end once post returns.
  // Separate posts run on separate threads, in no set order.
  std::thread([self, title = std::string(title), message = std::string(message), isError]() mutable {
    self.show(title, message, isError);
  }).detach();
}

void Notifier::info(std::string_view title, std::string_view message) { post(title, message, false); }
void Notifier::error(std::string_view title, std::string_view message) { post(title, message, true); }

}  // namespace tarnwick::notify
