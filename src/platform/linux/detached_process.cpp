/*
 * Starts a program that keeps running without this process. posix::prepareCommand resolves the
 * program path and argv. posix_spawn then runs the program with its standard streams on /dev/null,
 * every descriptor from 3 upward closed, and a session of its own. A detached thread reaps it when
 * it ends. Batch files are refused on Linux, and their text encoding passes UTF-8 through
 * unchanged.
 */
#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/linux/spawn_support.h"

namespace tarnwick::platform {

base::Status startDetached(const ProcessSpec& invocation) {
  auto prepared = posix::prepareCommand(invocation.program, invocation.arguments);
  if (!prepared) return base::fail(prepared.error());
  const posix::Command& command = **prepared;

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // An empty working directory leaves the child in this process's current folder.
  std::string workingDirectory = invocation.workingDirectory.native();
  if (!workingDirectory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  // A session of its own: no terminal hang-up or group signal meant for this process
  // reaches it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The empty mask unblocks every signal in the child. The full set given to setsigdefault resets
  // each signal that this process ignores or handles back to its default action.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t allSignals;
  sigfillset(&allSignals);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setsigmask(&attributes, &noSignals);
  ::posix_spawnattr_setsigdefault(&attributes, &allSignals);

  pid_t pid = 0;
  // environ passes this process's environment on unchanged. posix_spawn reports failure through
  // its return value rather than errno.
  int spawnError = ::posix_spawn(&pid, command.path.c_str(), &actions, &attributes, command.argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // The attributes and file actions are already destroyed at this point, so this early return
  // leaks neither.
  if (spawnError != 0) return base::fail(posix::startError(invocation.program, spawnError));

  // Collects the exit status if the program ends while this process still runs, so that
  // it does not linger as a zombie.
  std::thread([pid] {
    int status = 0;
    // Blocks until the child ends and retries only when a signal interrupts the wait. The thread
    // exists solely to free the child's process-table entry.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// The second path is ignored, since every call fails here.
base::Status startBatchFile(const std::filesystem::path& script, const std::filesystem::path&) {
  return base::fail("run " + script.filename().string() + ": batch files need Windows");
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The conversion is the identity and never fails.
base::Result<std::string> toBatchFileEncoding(std::string_view utf8) { return std::string(utf8); }

}  // namespace tarnwick::platform
