#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "platform/linux/spawn_support.h"

namespace tarnwick::platform {
namespace {

base::Error systemError(std::string_view operation) {
  return base::Error::system(operation, std::error_code(errno, std::generic_category()));
}

// The kernel's parent-death signal follows the thread that forked, not the process: a
// child forked by a short-lived task would be killed when that task ends. So every child
// is forked by this one thread, which lives as long as the process.
class LauncherThread {
 public:
  static LauncherThread& instance() {
    static LauncherThread* launcher = new LauncherThread();  // never destroyed: its thread never ends
    return *launcher;
  }

  void run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    bool done = false;
    queue_.push_back([&] {
      work();
      std::lock_guard finished(mutex_);
      done = true;
      doneSignal_.notify_all();
    });
    workSignal_.notify_one();
    doneSignal_.wait(lock, [&] { return done; });
  }

 private:
  LauncherThread() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        workSignal_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable workSignal_;
  std::condition_variable doneSignal_;
  std::deque<std::function<void()>> queue_;
};

// A descriptor number above the standard three, so that dup2 onto 0, 1 and 2 never
// overwrites a source still needed.
int aboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Tells the parent why the child could not become the program, and ends it.
[[noreturn]] void failInChild(int errorPipe) {
  int error = errno;
  while (::write(errorPipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const posix::Command& command, const char* workingDirectory, int input, int output,
                            int errorPipe, pid_t parent) {
  auto fail = [errorPipe] { failInChild(errorPipe); };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) fail();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) fail();
  if (workingDirectory != nullptr && ::chdir(workingDirectory) != 0) fail();
  // Nothing else of this process's open files reaches the engine.
  if (errorPipe > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(errorPipe - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(errorPipe + 1), ~0u, 0u);
  ::execve(command.path.c_str(), command.argv.data(), environ);
  failInChild(errorPipe);
}

}  // namespace

// ----- AppendFile

base::Result<AppendFile> AppendFile::open(const std::filesystem::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::fail(systemError("open " + base::pathToUtf8(path)));
  AppendFile file;
  file.handle_ = fd;
  return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::isOpen() const { return handle_ >= 0; }

void AppendFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

// ----- ChildProcess

// The process id stays this child's until it is reaped, so kill() and the reaping are
// serialised by `mutex`: a signal can never reach a process that reused the id.
struct ChildProcess::State {
  pid_t pid = 0;
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> exitCode;
  std::thread reaper;

  void reap() {
    siginfo_t info{};
    // Waits without reaping, so the id stays reserved until the lock is held.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = posix::exitCodeFromStatus(status);
    ended.notify_all();
  }
};

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(const ChildSpec& invocation,
                                                                 const AppendFile& output) {
  if (!output.isOpen())
    return base::fail("start " + base::pathToUtf8(invocation.program) + ": output file is not open");
  auto prepared = posix::prepareCommand(invocation.program, invocation.arguments);
  if (!prepared) return base::fail(prepared.error());
  const posix::Command& command = **prepared;
  const std::string workingDirectory = invocation.workingDirectory.native();

  int input = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (input < 0) return base::fail(systemError("open /dev/null"));
  int outputCopy = aboveStandard(::fcntl(static_cast<int>(output.nativeHandle()), F_DUPFD_CLOEXEC, 3));
  if (outputCopy < 0) {
    ::close(input);
    return base::fail(systemError("dup"));
  }
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    ::close(input);
    ::close(outputCopy);
    return base::fail(systemError("pipe"));
  }

  pid_t pid = -1;
  int forkError = 0;
  const pid_t parent = ::getpid();
  LauncherThread::instance().run([&] {
    pid = ::fork();
    if (pid == 0) {
      execChild(command, workingDirectory.empty() ? nullptr : workingDirectory.c_str(), input, outputCopy, errorPipe[1],
                parent);
    }
    if (pid < 0) forkError = errno;
  });
  ::close(errorPipe[1]);
  ::close(input);
  ::close(outputCopy);
  if (pid < 0) {
    ::close(errorPipe[0]);
    return base::fail(posix::startError(invocation.program, forkError));
  }

  // The pipe closes without data when exec succeeded; otherwise it carries the reason.
  int childError = 0;
  ssize_t got;
  while ((got = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(errorPipe[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return base::fail(posix::startError(invocation.program, childError != 0 ? childError : ECHILD));
  }

  auto state = std::make_shared<State>();
  state->pid = pid;
  state->reaper = std::thread([raw = state.get()] { raw->reap(); });
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  (void)kill();
  if (state_->reaper.joinable()) state_->reaper.join();
}

int ChildProcess::id() const { return state_->pid; }

int ChildProcess::wait() {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->exitCode.has_value(); });
  return *state_->exitCode;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [&] { return state_->exitCode.has_value(); });
}

std::optional<int> ChildProcess::exitCode() const {
  std::lock_guard lock(state_->mutex);
  return state_->exitCode;
}

base::Status ChildProcess::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->exitCode) return {};
  // The group first, so that whatever the child started ends too.
  ::kill(-state_->pid, SIGKILL);
  if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) {
    return base::fail(systemError("kill " + std::to_string(state_->pid)));
  }
  return {};
}

// ----- KillOnCloseJob

struct KillOnCloseJob::Members {
  std::mutex mutex;
  std::vector<std::weak_ptr<ChildProcess::State>> children;
};

base::Result<KillOnCloseJob> KillOnCloseJob::create() {
  KillOnCloseJob job;
  job.members_ = std::make_unique<Members>();
  return job;
}

KillOnCloseJob::KillOnCloseJob(KillOnCloseJob&& other) noexcept = default;

KillOnCloseJob& KillOnCloseJob::operator=(KillOnCloseJob&& other) noexcept {
  if (this != &other) {
    close();
    members_ = std::move(other.members_);
  }
  return *this;
}

KillOnCloseJob::~KillOnCloseJob() { close(); }

base::Status KillOnCloseJob::assign(const ChildProcess& child) {
  if (!members_) return base::fail("assign to job: the job is closed");
  std::lock_guard lock(members_->mutex);
  std::erase_if(members_->children, [](const auto& entry) { return entry.expired(); });
  members_->children.push_back(child.state_);
  return {};
}

void KillOnCloseJob::close() {
  if (!members_) return;
  std::vector<std::shared_ptr<ChildProcess::State>> alive;
  {
    std::lock_guard lock(members_->mutex);
    for (const auto& entry : members_->children) {
      if (auto state = entry.lock()) alive.push_back(std::move(state));
    }
  }
  for (const auto& state : alive) {
    std::lock_guard lock(state->mutex);
    if (state->exitCode) continue;
    ::kill(-state->pid, SIGKILL);
    ::kill(state->pid, SIGKILL);
  }
  members_.reset();
}

bool KillOnCloseJob::isOpen() const { return members_ != nullptr; }

}  // namespace tarnwick::platform
