/*
 * Runs a program to completion, capturing its output, and also finds executables on the search
 * path. runProcess builds the exec path with posix::prepareCommand and sets up pipes and spawn
 * actions. It starts the child in its own process group and reads both pipes together with poll
 * until they end or the deadline passes. It then reaps the child, or on time-out kills its group,
 * so no zombie is left. Pipe, FileActions and SpawnAttributes release their resources on every
 * early return.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/linux/spawn_support.h"

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a read that sees no output looks whether the program has ended; a program can
// end while something it started still holds the other end of the pipe.
constexpr int kExitCheckMilliseconds = 100;

// Owns a posix_spawn file-actions object from init to destroy; copying is deleted so it is never
// destroyed twice.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Owns a posix_spawnattr_t in the same way as FileActions.
class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A pipe whose ends are closed when it goes out of scope, or earlier by hand.
struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;

  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeReadEnd();
    closeWriteEnd();
  }

  base::Status open() {
    int ends[2];
    // O_CLOEXEC keeps other programs started by this process from inheriting these ends. Only the
    // dup2 onto 1 and 2 in the child survives exec.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return base::fail(base::Error::system("pipe", std::error_code(errno, std::generic_category())));
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return {};
  }
  void closeReadEnd() { closeEnd(readEnd); }
  void closeWriteEnd() { closeEnd(writeEnd); }

 private:
  // Resetting to -1 makes a second close, by hand or from the destructor, do nothing.
  static void closeEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Keeps at most cap bytes in total. For example, with cap 10, out at 8 and 5 new bytes, only 2
// bytes are appended; later calls append nothing.
void appendCapped(std::string& out, const char* data, std::size_t size, std::size_t cap) {
  if (out.size() >= cap) return;
  out.append(data, std::min(size, cap - out.size()));
}

// Reads what is left in the pipe without waiting for more.
void drainAvailable(int fd, std::string& out, std::size_t cap) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Once the descriptor is non-blocking, a read that finds the pipe empty returns -1 with EAGAIN
  // and ends the loop. End of data returns 0 and also ends it.
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      appendCapped(out, buffer, static_cast<std::size_t>(n), cap);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

int reap(pid_t pid) {
  int status = 0;
  // Retries only when a signal interrupts the wait; any other failure leaves status 0, which maps
  // to exit code 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return posix::exitCodeFromStatus(status);
}

// A negative pid signals the whole process group the child leads; the second call reaches the
// child itself as well.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

// Standard input is /dev/null, and error output shares the output pipe unless separateErrorOutput
// is set. Output beyond maxOutputBytes is read and discarded. A time-out is reported as an error,
// not as an exit code.
base::Result<ProcessOutput> runProcess(const ProcessSpec& invocation,
                                       std::optional<std::chrono::milliseconds> timeLimit) {
  auto prepared = posix::prepareCommand(invocation.program, invocation.arguments);
  if (!prepared) return base::fail(prepared.error());
  const posix::Command& command = **prepared;

  Pipe output;
  Pipe error;
  // The error pipe is opened only when asked for; otherwise its ends stay -1 and closing them does
  // nothing.
  if (auto opened = output.open(); !opened) return base::fail(opened.error());
  if (invocation.separateErrorOutput) {
    if (auto opened = error.open(); !opened) return base::fail(opened.error());
  }

  // Closing every descriptor from 3 up leaves the child only the three standard streams.
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), output.writeEnd, 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), invocation.separateErrorOutput ? error.writeEnd : output.writeEnd,
                                     2);
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // An empty working directory adds no chdir, so the child starts in this process's folder.
  std::string workingDirectory = invocation.workingDirectory.native();
  if (!workingDirectory.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());

  // Its own process group, so that a time-out ends whatever the program started too; and
  // a clean signal state, whatever this process blocks or ignores.
  SpawnAttributes attributes;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t allSignals;
  sigfillset(&allSignals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setsigmask(attributes.get(), &noSignals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &allSignals);

  pid_t pid = 0;
  int spawnError =
      ::posix_spawn(&pid, command.path.c_str(), actions.get(), attributes.get(), command.argv.data(), environ);
  // The parent must drop its write ends: while it holds one, a read on that pipe never sees end of
  // data.
  output.closeWriteEnd();
  error.closeWriteEnd();
  if (spawnError != 0) return base::fail(posix::startError(invocation.program, spawnError));

  std::optional<Clock::time_point> deadline;
  if (timeLimit) deadline = Clock::now() + *timeLimit;
  auto remainingMilliseconds = [&]() -> long long {
    // With no time limit the poll wait is just the exit-check interval, and the loop never times
    // out.
    if (!deadline) return kExitCheckMilliseconds;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  };

  ProcessOutput result;
  // Both pipes are read as data arrives, so a program that fills one while we wait on the
  // other never blocks.
  struct Stream {
    int fd;
    std::string* text;
  };
  // The error stream appears only when it is kept separate, so streams holds at most two entries,
  // matching the size of entries below.
  std::vector<Stream> streams{{output.readEnd, &result.output}};
  if (invocation.separateErrorOutput) streams.push_back({error.readEnd, &result.errorOutput});

  std::optional<int> exitCode;
  bool timedOut = false;
  char buffer[16384];
  while (!streams.empty()) {
    long long remaining = remainingMilliseconds();
    if (remaining <= 0) {
      timedOut = true;
      break;
    }
    pollfd entries[2]{};
    for (std::size_t i = 0; i < streams.size(); ++i) entries[i] = {streams[i].fd, POLLIN, 0};
    // The wait is capped at 100 ms so that a child that exits while a descendant keeps the pipe
    // open is still noticed.
    int ready = ::poll(entries, static_cast<nfds_t>(streams.size()),
                       static_cast<int>(std::min<long long>(remaining, kExitCheckMilliseconds)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Nothing to read within the interval, so check without blocking whether the child has ended;
    // if so, take what remains in the pipes and stop.
    if (ready == 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exitCode = posix::exitCodeFromStatus(status);
        for (const Stream& stream : streams) drainAvailable(stream.fd, *stream.text, invocation.maxOutputBytes);
        break;
      }
      continue;
    }
    // Walked backwards so that a stream that has ended can be dropped on the way.
    for (std::size_t i = streams.size(); i-- > 0;) {
      // POLLHUP counts here too: the read then returns 0 and the stream is dropped.
      if (entries[i].revents == 0) continue;
      ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        appendCapped(*streams[i].text, buffer, static_cast<std::size_t>(n), invocation.maxOutputBytes);
        continue;
      }
      // Any other error is treated like end of data for this stream.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));  // end of this stream
    }
  }
  output.closeReadEnd();
  error.closeReadEnd();

  // The output has ended; the program may still be running.
  while (!exitCode && !timedOut) {
    // Without a deadline, a blocking wait is enough.
    if (!deadline) {
      exitCode = reap(pid);
      break;
    }
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      exitCode = posix::exitCodeFromStatus(status);
    } else if (done < 0 && errno != EINTR) {
      // waitpid failing for a reason other than a signal gives up with exit code -1 instead of
      // looping.
      exitCode = -1;
    } else if (remainingMilliseconds() <= 0) {
      timedOut = true;
    } else {
      ::poll(nullptr, 0, 10);
    }
  }

  // timedOut is set only when a deadline exists, so *timeLimit below is always engaged.
  if (timedOut) {
    killGroup(pid);
    // Reaping after the kill leaves no zombie behind.
    reap(pid);
    return base::fail(posix::timeoutError(invocation.program, *timeLimit));
  }
  // Every way out of the loops above sets either exitCode or timedOut, so exitCode holds a value
  // here.
  result.exitCode = *exitCode;
  return result;
}

base::Result<std::filesystem::path> currentExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminating NUL, so the returned length bounds the string.
  ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length < 0) {
    return base::fail(base::Error::system("readlink /proc/self/exe", std::error_code(errno, std::generic_category())));
  }
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

std::optional<std::filesystem::path> findOnSearchPath(const std::string& name) {
  // A name holding a slash is a path, not a name to look up, and gets no result.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return std::nullopt;
  for (std::string_view folder : base::split(searchPath, ':')) {
    // An empty PATH entry means the current folder, so "/bin::/usr/bin" also searches ".".
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : std::string(folder)) / name;
    struct stat info {};
    // Only a regular file this process may execute counts; folders and unexecutable files are
    // skipped.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
