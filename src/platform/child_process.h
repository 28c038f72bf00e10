#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

// A file opened for appending, to receive a child's output. Closing it here does not
// disturb a child that writes to it.
class AppendFile {
 public:
  // Opens `path` for appending, creating it with `mode`.
  static base::Result<AppendFile> open(const std::filesystem::path& path, unsigned mode);

  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  bool isOpen() const;
  void close();

  // The system's handle (a file descriptor on Linux, a HANDLE on Windows), for the
  // launcher.
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  std::intptr_t handle_ = -1;
};

// A long-running program.
struct ChildSpec {
  std::filesystem::path program{};
  std::vector<std::string> arguments{};
  std::filesystem::path workingDirectory{};  // empty: the caller's
  bool hideWindow = true;                    // CREATE_NO_WINDOW and a hidden window on Windows
};

// A launched child. Its standard output and standard error are appended to a file and
// its standard input is empty. On Linux the child leads a process group of its own and
// the kernel sends it SIGKILL when this process ends, however it ends; on Windows the same
// is had by assigning it to a KillOnCloseJob. All members are safe to call from several
// threads at once.
class ChildProcess {
 public:
  static base::Result<std::unique_ptr<ChildProcess>> launch(const ChildSpec& invocation, const AppendFile& output);

  // A child still running is killed and waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int id() const;

  // Blocks until the child has ended and gives its exit status (on Linux 128 + the
  // signal number for a child that a signal ended).
  int wait();
  // True once the child has ended, waiting at most `timeout` for it.
  bool waitFor(std::chrono::milliseconds timeout);
  // The exit status once the child has ended.
  std::optional<int> exitCode() const;

  // Hard termination (SIGKILL to its process group on Linux, TerminateProcess on Windows).
  // A child that has already ended is left alone and the result is success.
  base::Status kill();

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  friend class KillOnCloseJob;
};

// Ends every child assigned to it when it is closed; on Windows also when this process
// ends, as it is a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
class KillOnCloseJob {
 public:
  static base::Result<KillOnCloseJob> create();

  KillOnCloseJob() = default;
  KillOnCloseJob(KillOnCloseJob&& other) noexcept;
  KillOnCloseJob& operator=(KillOnCloseJob&& other) noexcept;
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;
  // Closes the job, which ends its children.
  ~KillOnCloseJob();

  // Windows opens the process by its id with PROCESS_SET_QUOTA | PROCESS_TERMINATE |
  // PROCESS_SET_INFORMATION and assigns it; Linux records it.
  base::Status assign(const ChildProcess& child);
  void close();
  bool isOpen() const;

 private:
  struct Members;
  std::unique_ptr<Members> members_;
};

}  // namespace tarnwick::platform
