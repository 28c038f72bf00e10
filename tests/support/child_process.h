#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A program running beside the test (Linux): its output goes to a file, and it runs in a
// process group of its own that is ended, children included, when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& command, const std::filesystem::path& outputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The process id while it runs (-1 once it has ended and been reaped).
  int pid() const { return pid_; }
  // Asks the process group to end (SIGTERM), so programs that leave sockets and lock files
  // remove them; what still runs after `grace` is killed. The destructor kills at once.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  std::string output() const;
  // The exit status once the process has ended by itself (or -1 when a signal ended it);
  // nothing while it runs. Does not wait.
  std::optional<int> exitStatus();

 private:
  int pid_ = -1;
  std::optional<int> exitStatus_;
  std::filesystem::path outputFile_;
};

// The files a running process has mapped (its executable and the shared libraries it has
// loaded), one entry per file, from /proc/<pid>/maps; empty when the process is gone.
std::vector<std::string> mappedFiles(int pid);

}  // namespace tarnwick::testing
