#include "core/manager.h"

#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "engines/engines.h"
#include "paths/paths.h"
#include "platform/file_system.h"

namespace tarnwick::core {

// One launched engine with the log file it writes to; `logFile` is guarded by the
// manager's lock.
struct Manager::Launched {
  std::unique_ptr<platform::ChildProcess> process;
  platform::AppendFile logFile;
};

Manager::~Manager() {
  (void)Stop();
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(watchersMutex);
    finished.swap(watchers);
  }
  for (auto& watcher : finished) watcher.join();
}

bool Manager::Running() {
  std::lock_guard lock(mu);
  return running;
}

base::Status Manager::Start() {
  std::unique_lock lock(mu);
  if (running) return {};

  auto resolved = ResolveBinary();
  if (!resolved) return base::fail(resolved.error());
  std::error_code absoluteError;
  std::filesystem::path executable = std::filesystem::absolute(*resolved, absoluteError);
  if (absoluteError) executable = *resolved;
  const std::string name = engine();
  base::log::printf("starting core (%s): %s", name, base::pathToUtf8(executable));

  if (ConfigPath.empty()) return base::fail("config path is empty");
  const std::filesystem::path config = base::pathFromUtf8(ConfigPath);
  std::error_code statError;
  if (!std::filesystem::exists(std::filesystem::status(config, statError))) {
    return base::fail(base::errorf(
        "config: %w",
        base::Error::system("stat " + ConfigPath,
                            statError ? statError : std::make_error_code(std::errc::no_such_file_or_directory))));
  }
  const std::filesystem::path workDirectory = WorkDir.empty() ? config.parent_path() : base::pathFromUtf8(WorkDir);

  if (auto checked = CheckConfigForEngine(name, executable, config, workDirectory, checkTimeLimit); !checked) {
    return base::fail(base::errorf("config check failed: %w", checked.error()));
  }

  auto logs = paths::LogsDir();
  if (!logs) return base::fail(logs.error());
  if (auto created = platform::createDirectories(*logs, base::kFolderMode); !created)
    return base::fail(created.error());
  const std::filesystem::path logPath = *logs / kLogFileName;
  rotateLogIfNeeded(logPath, static_cast<std::int64_t>(kLogRotateLimit), static_cast<std::int64_t>(kLogKeepBytes));
  auto logFile = platform::AppendFile::open(logPath, base::kFileMode);
  if (!logFile) return base::fail(logFile.error());

  const engines::Engine kind = engines::engineFromName(name);
  platform::ChildSpec invocation{.program = executable,
                           .arguments = engines::runArguments(kind, config, workDirectory),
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
  launched->logFile = std::move(*logFile);
  cmd = launched;
  privileged = false;
  privilegedPID = 0;
  running = true;
  lock.unlock();

  {
    std::lock_guard watchersLock(watchersMutex);
    watchers.emplace_back([this, launched] { watch(launched); });
  }

  lock.lock();
  const bool ended = engineEnded.wait_for(lock, startupGrace, [&] { return cmd != launched; });
  if (ended && !running) {
    return base::fail(base::format("%s exited immediately; see %s", name, base::pathToUtf8(logPath)));
  }
  return {};
}

void Manager::watch(std::shared_ptr<Launched> launched) {
  launched->process->wait();
  std::lock_guard lock(mu);
  if (cmd != launched) return;  // Stop has already taken it
  running = false;
  cmd.reset();
  launched->logFile.close();
  engineEnded.notify_all();
}

base::Status Manager::stopPrivileged() {
  std::lock_guard lock(mu);
  running = false;
  privileged = false;
  privilegedPID = 0;
  cmd.reset();
  return {};
}

base::Status Manager::Stop() {
  std::unique_lock lock(mu);
  if (privileged || privilegedPID > 0) {
    lock.unlock();
    return stopPrivileged();
  }
  if (!running || !cmd) {
    running = false;
    cmd.reset();
    return {};
  }
  std::shared_ptr<Launched> launched = std::move(cmd);
  cmd.reset();
  running = false;
  platform::AppendFile logFile = std::move(launched->logFile);
  lock.unlock();

  base::Status killed = launched->process->kill();
  if (!launched->process->waitFor(kStopWait)) (void)launched->process->kill();
  logFile.close();
  return killed;
}

}  // namespace tarnwick::core
