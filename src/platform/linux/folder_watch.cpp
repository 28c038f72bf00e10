/*
 * Watches one folder with inotify and passes each change to a callback on a background thread.
 * startMonitor creates a non-blocking inotify instance watching the folder, plus an eventfd, and
 * hands both to InotifyMonitor, whose constructor starts the reader thread. The thread turns each
 * event into a FolderEvent, made of the child's path and change bits, or into an error. It stops
 * when the callback returns false, when the folder goes away, or on a poll or read failure. It
 * also stops when the destructor writes to the eventfd and then joins it.
 */
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/files.h"

namespace tarnwick::platform {
namespace {

// IN_ONLYDIR makes adding the watch fail unless the path is a directory. The two SELF events tell
// of the watched folder itself ending.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

unsigned changesOf(std::uint32_t mask) {
  unsigned changes = 0;
  // A file moved in counts as created, and one moved out counts as renamed.
  if (mask & (IN_CREATE | IN_MOVED_TO)) changes |= kChangeCreate;
  if (mask & IN_MODIFY) changes |= kChangeWrite;
  if (mask & IN_DELETE) changes |= kChangeRemove;
  if (mask & IN_MOVED_FROM) changes |= kChangeRename;
  if (mask & IN_ATTRIB) changes |= kChangeAttributes;
  return changes;
}

base::Error lastError(std::string_view operation) {
  return base::Error::system(operation, std::error_code(errno, std::generic_category()));
}

// One inotify instance per folder, read by a thread of its own; an eventfd wakes the thread
// when the monitor is destroyed.
class InotifyMonitor : public FolderWatcher::Monitor {
 public:
  InotifyMonitor(int inotify, int wake, std::filesystem::path folder, FolderWatcher::Deliver deliver)
      : inotify_(inotify), wake_(wake), folder_(std::move(folder)), deliver_(std::move(deliver)) {
    // Started in the body, so every member the thread reads is already initialized.
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyMonitor() override {
    std::uint64_t one = 1;
    // The wake-up must be written before join, or the thread would wait in poll forever. The
    // descriptors are closed only after the thread has ended.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(inotify_);
    ::close(wake_);
  }

 private:
  void run() {
    // Aligned for struct inotify_event; large enough for many events per read.
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        deliver_(lastError("watch " + base::pathToUtf8(folder_)));
        return;
      }
      // The wake descriptor is checked first, so destruction wins even while events are still
      // pending.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      if (length < 0) {
        // EAGAIN can occur because the instance is non-blocking.
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver_(lastError("watch " + base::pathToUtf8(folder_)));
        return;
      }
      // Each record is a header followed by len bytes of padded name. The loop stops at a header
      // that is not whole.
      for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
        auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (!report(*event)) return;
      }
    }
  }

  // false when the watch is over.
  bool report(const inotify_event& event) {
    // An overflow is reported as an error, but watching goes on if the callback returns true.
    if (event.mask & IN_Q_OVERFLOW) {
      return deliver_(base::Error("watch " + base::pathToUtf8(folder_) + ": too many changes, some were lost"));
    }
    // IN_IGNORED arrives when the kernel drops the watch. No further events follow it, so the
    // thread ends.
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      deliver_(base::Error("watch " + base::pathToUtf8(folder_) + ": the folder was removed or moved"));
      return false;
    }
    unsigned changes = changesOf(event.mask);
    // Events with no name, which concern the folder itself, and events that map to no change bit
    // are skipped.
    if (event.len == 0 || changes == 0) return true;
    // The name is NUL-padded up to len, and strnlen drops the padding.
    std::string name(event.name, strnlen(event.name, event.len));
    return deliver_(FolderEvent{base::pathToUtf8(folder_ / name), changes});
  }

  int inotify_;
  int wake_;
  std::filesystem::path folder_;
  FolderWatcher::Deliver deliver_;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<FolderWatcher::Monitor>> FolderWatcher::startMonitor(const std::filesystem::path& folder,
                                                                                  Deliver deliver) {
  auto label = "watch " + base::pathToUtf8(folder);
  int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) return base::fail(lastError(label));
  if (::inotify_add_watch(inotify, folder.c_str(), kWatchMask) < 0) {
    auto error = lastError(label);
    ::close(inotify);
    return base::fail(std::move(error));
  }
  // The counter starts at 0, so poll sees this descriptor readable only after the destructor
  // writes to it.
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    auto error = lastError(label);
    ::close(inotify);
    return base::fail(std::move(error));
  }
  return std::unique_ptr<Monitor>(new InotifyMonitor(inotify, wake, folder, std::move(deliver)));
}

}  // namespace tarnwick::platform
