/*
 * Runs a command beside the test with posix_spawn, in a new process group of its own, with stdin
 * from /dev/null and both stdout and stderr written to one file. stop, exitStatus and the
 * destructor signal that whole group through the negative pid. stop and exitStatus reap the child
 * and set pid_ to -1, which turns the destructor into a no-op. mappedFiles lists the distinct
 * paths in a process's /proc maps.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/sandbox.h"

// Passed to posix_spawn so the child inherits the test's current environment.
extern char** environ;

namespace tarnwick::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::filesystem::path& outputFile)
    : outputFile_(outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order, so stderr is duplicated from the already opened output file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group id 0 makes the child lead a new group whose id equals its pid, which is what kill(-pid_,
  // …) relies on.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A copy, because argv needs mutable char* that stay valid through posix_spawn.
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so command[0] must be a path. On failure pid_ stays -1 and
  // started() is false.
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  // Polls a non-blocking waitpid until the child is reaped; ended stays false if grace passes
  // first.
  bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, grace);
  // The rest of the group (helpers the program started) goes with it.
  ::kill(-pid_, SIGKILL);
  // The SIGKILL above makes this blocking wait return.
  if (!ended) ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::optional<int> ChildProcess::exitStatus() {
  if (exitStatus_ || pid_ <= 0) return exitStatus_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  // A signal-ended child reports -1.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The rest of its group, if any, goes with it.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
  return exitStatus_;
}

std::string ChildProcess::output() const { return readFile(outputFile_); }

std::vector<std::string> mappedFiles(int pid) {
  std::vector<std::string> files;
  std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
  // address perms offset device inode path: the path, when there is one, starts at "/".
  for (std::string line; std::getline(maps, line);) {
    // For example "… r-xp 00000000 08:01 1234 /usr/lib/libc.so.6" yields "/usr/lib/libc.so.6";
    // lines such as "[heap]" have no '/' and are skipped.
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    // A linear search keeps the first-seen order and drops repeats, such as the several mappings
    // of one library.
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace tarnwick::testing
