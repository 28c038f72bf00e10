#include "platform/folder_watch.h"

#include <windows.h>

#include <future>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

unsigned changesOf(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME: return kChangeCreate;
    case FILE_ACTION_REMOVED: return kChangeRemove;
    case FILE_ACTION_MODIFIED: return kChangeWrite;
    case FILE_ACTION_RENAMED_OLD_NAME: return kChangeRename;
    default: return 0;
  }
}

// One folder handle read with overlapped ReadDirectoryChangesW by a thread of its own; an
// event object ends the thread, which cancels the pending read. Every read, the first
// included, is issued by that thread: Windows cancels a thread's pending reads when the
// thread ends, and `add` is often called from a worker that ends soon after. The first read
// is pending before the folder counts as watched: the system records changes only while a
// read is pending, and a change made right after `add` returns must not be lost.
class DirectoryMonitor : public FolderWatcher::Monitor {
 public:
  DirectoryMonitor(HANDLE folderHandle, std::filesystem::path folder, FolderWatcher::Deliver deliver)
      : folderHandle_(folderHandle), folder_(std::move(folder)), deliver_(std::move(deliver)), buffer_(16 * 1024) {}

  ~DirectoryMonitor() override {
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();
    }
    if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
    if (stop_ != nullptr) CloseHandle(stop_);
    CloseHandle(folderHandle_);
  }

  // Starts the thread and waits until its first read is pending.
  base::Status start() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr || overlapped_.hEvent == nullptr) return base::fail(win32::systemError(label()));
    std::promise<DWORD> firstRead;
    auto armed = firstRead.get_future();
    thread_ = std::thread([this, firstRead = std::move(firstRead)]() mutable {
      if (!arm()) {
        firstRead.set_value(GetLastError());
        return;
      }
      firstRead.set_value(ERROR_SUCCESS);
      run();
    });
    if (DWORD code = armed.get(); code != ERROR_SUCCESS) {
      thread_.join();
      return base::fail(win32::systemError(label(), code));
    }
    return {};
  }

 private:
  std::string label() const { return "watch " + base::pathToUtf8(folder_); }

  bool arm() {
    ResetEvent(overlapped_.hEvent);
    return ReadDirectoryChangesW(folderHandle_, buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)),
                                 FALSE, kNotifyFilter, nullptr, &overlapped_, nullptr) != 0;
  }

  void run() {
    for (;;) {
      HANDLE waits[2] = {overlapped_.hEvent, stop_};
      DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      DWORD bytes = 0;
      if (woken != WAIT_OBJECT_0) {
        CancelIoEx(folderHandle_, &overlapped_);
        GetOverlappedResult(folderHandle_, &overlapped_, &bytes, TRUE);
        return;
      }
      if (!GetOverlappedResult(folderHandle_, &overlapped_, &bytes, FALSE)) {
        DWORD code = GetLastError();
        if (code != ERROR_OPERATION_ABORTED) deliver_(win32::systemError(label(), code));
        return;
      }
      // Copied out first, so that the next read can be pending while these are delivered.
      std::vector<DWORD> records(buffer_.begin(), buffer_.begin() + (bytes + sizeof(DWORD) - 1) / sizeof(DWORD));
      if (!arm()) {
        deliver_(win32::systemError(label()));
        return;
      }
      if (bytes == 0) {
        if (!deliver_(base::Error(label() + ": too many changes, some were lost"))) return;
        continue;
      }
      if (!report(reinterpret_cast<const char*>(records.data()), bytes)) return;
    }
  }

  // false when the watch is over.
  bool report(const char* records, DWORD bytes) {
    DWORD offset = 0;
    for (;;) {
      if (offset + sizeof(FILE_NOTIFY_INFORMATION) > bytes) return true;
      auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records + offset);
      unsigned changes = changesOf(record->Action);
      std::wstring_view name(record->FileName, record->FileNameLength / sizeof(WCHAR));
      if (changes != 0 && !name.empty()) {
        auto path = folder_ / std::filesystem::path(std::wstring(name));
        if (!deliver_(FolderEvent{base::pathToUtf8(path), changes})) return false;
      }
      if (record->NextEntryOffset == 0) return true;
      offset += record->NextEntryOffset;
    }
  }

  HANDLE folderHandle_;
  HANDLE stop_ = nullptr;
  OVERLAPPED overlapped_{};
  std::filesystem::path folder_;
  FolderWatcher::Deliver deliver_;
  // DWORD elements keep the records aligned as the system writes them.
  std::vector<DWORD> buffer_;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<FolderWatcher::Monitor>> FolderWatcher::startMonitor(const std::filesystem::path& folder,
                                                                                  Deliver deliver) {
  auto label = "watch " + base::pathToUtf8(folder);
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return base::fail(win32::systemError(label));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return base::fail(base::Error::system(label, std::make_error_code(std::errc::not_a_directory)));
  }
  HANDLE folderHandle =
      CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (folderHandle == INVALID_HANDLE_VALUE) return base::fail(win32::systemError(label));
  auto monitor = std::make_unique<DirectoryMonitor>(folderHandle, folder, std::move(deliver));
  if (auto started = monitor->start(); !started) return base::fail(started.error());
  return std::unique_ptr<Monitor>(std::move(monitor));
}

}  // namespace tarnwick::platform
