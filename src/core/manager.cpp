/*
 * Runs the single engine process. Start resolves and checks the executable, rotates and opens the
 * log, launches the child with its output going to that log, ties the child to the program's job,
 * and starts a watcher thread that waits for it to exit. Both launched_ and the watcher share one
 * Launched record. Whichever of Stop and the watcher clears launched_ first under mutex_ handles
 * the shutdown, so one exit is never handled twice. Start waits up to startupGrace on
 * engineEnded_, so an engine that dies at once becomes Start's error rather than a call to the
 * unexpected-exit handler.
 */
#include "core/manager.h"

#include <atomic>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "core/manager_internal.h"
#include "engines/engines.h"
#include "paths/paths.h"
#include "platform/file_system.h"

namespace tarnwick::core {
namespace {

// Counts watcher threads that have been started and not yet joined or detached by finish.
std::atomic<std::size_t> watcherThreads{0};

}  // namespace

std::size_t watcherThreadCount() { return watcherThreads.load(); }

// One launched engine with the log file it writes to; the fields after `process` are
// guarded by the manager's lock.
struct Manager::Launched {
  std::unique_ptr<platform::ChildProcess> process;
  std::string engineName;
  platform::AppendFile logFile;
  // Start has told its caller that this engine runs.
  bool reportedStarted = false;
};

Manager::~Manager() {
  (void)Stop();
  // Stop has already taken watcher_ by now, so a thread left here was started afterwards, for
  // example by a handler's Start.
  std::thread watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = std::move(watcher_);
  }
  finish(std::move(watcher));
}

void Manager::finish(std::thread watcher) {
  if (!watcher.joinable()) return;
  // A thread cannot join itself: std::thread::join throws when called from the same thread. When a
  // handler's Start or Stop gets here on the watcher thread, the watcher is detached instead.
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();
  } else {
    watcher.join();
  }
  --watcherThreads;
}

void Manager::setUnexpectedExitHandler(UnexpectedExitHandler handler) {
  std::lock_guard lock(mutex_);
  unexpectedExitHandler_ = std::move(handler);
}

bool Manager::Running() {
  std::lock_guard lock(mutex_);
  return running_;
}

base::Status Manager::Start() {
  std::unique_lock lock(mutex_);
  // The watcher of an engine that has ended is joined before the next launch, so that
  // restarts never pile up threads.
  while (!running_ && watcher_.joinable()) {
    // mutex_ is released while joining, because a watcher still running the exit handler may need
    // it.
    std::thread previous = std::move(watcher_);
    lock.unlock();
    finish(std::move(previous));
    lock.lock();
  }
  if (running_) return {};

  auto resolved = ResolveBinary();
  if (!resolved) return base::fail(resolved.error());
  std::error_code absoluteError;
  std::filesystem::path executable = std::filesystem::absolute(*resolved, absoluteError);
  // When the path cannot be made absolute, the resolved path is used as it is.
  if (absoluteError) executable = *resolved;
  const std::string name(engines::engineName(Engine));
  base::log::printf("starting core (%s): %s", name, base::pathToUtf8(executable));

  if (ConfigPath.empty()) return base::fail("config path is empty");
  const std::filesystem::path config = base::pathFromUtf8(ConfigPath);
  std::error_code statError;
  // exists() is false for a failed status. The stat error, or "no such file" when there was none,
  // is wrapped into the message.
  if (!std::filesystem::exists(std::filesystem::status(config, statError))) {
    return base::fail(base::errorf(
        "config: %w",
        base::Error::system("stat " + ConfigPath,
                            statError ? statError : std::make_error_code(std::errc::no_such_file_or_directory))));
  }
  const std::filesystem::path workDirectory = WorkDir.empty() ? config.parent_path() : base::pathFromUtf8(WorkDir);

  // The check runs while mutex_ is held, so Running and Stop wait for it, for up to
  // checkTimeLimit.
  if (auto checked = CheckConfigForEngine(Engine, executable, config, workDirectory, checkTimeLimit); !checked) {
    return base::fail(base::errorf("config check failed: %w", checked.error()));
  }

  auto logs = paths::LogsDir();
  if (!logs) return base::fail(logs.error());
  if (auto created = platform::createDirectories(*logs, base::kFolderMode); !created)
    return base::fail(created.error());
  const std::filesystem::path logPath = *logs / kLogFileName;
  // Rotation comes before opening, so the append handle points at the fresh file.
  rotateLogIfNeeded(logPath, static_cast<std::int64_t>(kLogRotateLimit), static_cast<std::int64_t>(kLogKeepBytes));
  auto logFile = platform::AppendFile::open(logPath, base::kFileMode);
  if (!logFile) return base::fail(logFile.error());

  platform::ChildSpec invocation{.program = executable,
                                 .arguments = engines::runArguments(Engine, config, workDirectory),
                                 .workingDirectory = workDirectory,
                                 .hideWindow = true};
  auto process = platform::ChildProcess::launch(invocation, *logFile);
  if (!process) {
    logFile->close();
    return base::fail(base::errorf("start %s: %w", name, process.error()));
  }

  assignToJob(process->get());
  auto launched = std::make_shared<Launched>();
  launched->process = std::move(*process);
  launched->engineName = name;
  launched->logFile = std::move(*logFile);
  launched_ = launched;
  running_ = true;
  // The watcher holds its own shared_ptr, so Launched outlives the manager's reset of launched_.
  watcher_ = std::thread([this, launched] { watch(launched); });
  ++watcherThreads;

  // wait_for releases mutex_ while it waits, which lets the watcher clear launched_. A Stop during
  // the wait also changes launched_ and ends the wait, but it leaves running_ false, so the check
  // below treats that as an immediate exit too.
  const bool ended = engineEnded_.wait_for(lock, startupGrace, [&] { return launched_ != launched; });
  if (ended && !running_) {
    return base::fail(base::format("%s exited immediately; see %s", name, base::pathToUtf8(logPath)));
  }
  // Set under mutex_, which wait_for has taken back. The watcher therefore sees the flag either
  // unset, and stays silent, or set, and calls the handler.
  launched->reportedStarted = true;
  return {};
}

void Manager::watch(std::shared_ptr<Launched> launched) {
  const int status = launched->process->wait();
  UnexpectedExitHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Stop cleared launched_ first, so Stop owns the kill and the log, and no handler runs.
    if (launched_ != launched) return;  // Stop has already taken it
    running_ = false;
    launched_.reset();
    launched->logFile.close();
    engineEnded_.notify_all();
    // An engine that ends before Start has answered is Start's failure, not an exit.
    if (!launched->reportedStarted) return;
    // The handler is copied under the lock and called after the lock is released, so it may call
    // Start or Stop.
    handler = unexpectedExitHandler_;
  }
  base::log::printf("core (%s) exited with status %d", launched->engineName, status);
  if (handler) {
    handler(
        EngineExit{.status = status, .reason = base::format("%s exited with status %d", launched->engineName, status)});
  }
}

base::Status Manager::Stop() {
  std::unique_lock lock(mutex_);
  std::thread watcher = std::move(watcher_);
  if (!running_ || !launched_) {
    running_ = false;
    launched_.reset();
    lock.unlock();
    finish(std::move(watcher));
    return {};
  }
  // launched_ is taken and running_ cleared before unlocking, so a watcher whose wait returns
  // finds launched_ changed and returns without calling the handler.
  std::shared_ptr<Launched> launched = std::move(launched_);
  launched_.reset();
  running_ = false;
  // The log is moved out under the lock and closed outside it, after the kill.
  platform::AppendFile logFile = std::move(launched->logFile);
  lock.unlock();

  base::Status killed = launched->process->kill();
  // A second kill is tried only when the engine has not ended within kStopWait. Its result is
  // ignored, and Stop returns the first kill's status.
  if (!launched->process->waitFor(kStopWait)) (void)launched->process->kill();
  logFile.close();
  // Stop returns only after the watcher is done, including a handler that is already running.
  finish(std::move(watcher));
  return killed;
}

}  // namespace tarnwick::core
