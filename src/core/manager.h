#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "engines/engines.h"

// The one engine process of the program: finding the executable, checking the runtime
// file, launching the engine hidden with its output in a rotating log, watching it and
// stopping it.
namespace tarnwick::core {

// The core log in the logs folder, its one backup beside it, and when it is rotated.
inline constexpr std::string_view kLogFileName = "core.log";
inline constexpr std::uint64_t kLogRotateLimit = 5242880;  // 5 MiB
inline constexpr std::uint64_t kLogKeepBytes = 1048576;    // 1 MiB
// Check messages longer than this many bytes are cut and end with "…".
inline constexpr std::size_t kCheckMessageLimit = 400;
// How long a configuration check may take before it counts as failed.
inline constexpr std::chrono::milliseconds kCheckTimeLimit = std::chrono::seconds(30);
// How long Stop waits for a killed engine before killing it once more.
inline constexpr std::chrono::milliseconds kStopWait = std::chrono::seconds(2);

// How an engine that nobody stopped came to an end.
struct EngineExit {
  // The engine's exit status (on Linux 128 + the signal number when a signal ended it).
  int status = 0;
  // One line for the user, naming the engine and the status.
  std::string reason;
};

class Manager {
 public:
  using UnexpectedExitHandler = std::function<void(const EngineExit&)>;

  Manager() = default;
  // Stops a running engine and waits for its watcher.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Set by the caller before Start, while no Start or Stop runs.
  engines::Engine Engine = engines::Engine::SingBox;
  // An explicit engine executable; empty means the search of ResolveBinary.
  std::string CorePath;
  // The engine's working folder; empty means the folder of ConfigPath.
  std::string WorkDir;
  // The runtime configuration to run.
  std::string ConfigPath;
  // The limit for the configuration check before a start.
  std::chrono::milliseconds checkTimeLimit = kCheckTimeLimit;
  // An engine that exits this soon after its launch has failed to start.
  std::chrono::milliseconds startupGrace = engines::kStartupGrace;

  // Launches the engine; success without doing anything when it already runs. An engine
  // that exits within `startupGrace` of its launch is a failure, reported as soon as it
  // exits.
  base::Status Start();
  // Kills the engine and waits for its watcher; the error of that kill, or success.
  base::Status Stop();
  bool Running();
  // The executable to run.
  base::Result<std::filesystem::path> ResolveBinary();

  // Called once, on the engine's watcher thread and without the manager's lock, when an
  // engine that Start reported as started ends without a Stop; so the handler may call
  // Running, Start or Stop. Stop and the destructor wait for a handler that is running.
  void setUnexpectedExitHandler(UnexpectedExitHandler handler);

 private:
  struct Launched;
  void watch(std::shared_ptr<Launched> launched);
  // Joins a watcher that has been taken out of watcher_; a handler that stops or starts the
  // engine runs on the watcher itself, which is then let go instead.
  static void finish(std::thread watcher);

  std::mutex mutex_;
  // Signalled by a watcher when its engine has ended.
  std::condition_variable engineEnded_;
  std::shared_ptr<Launched> launched_;
  bool running_ = false;
  // The watcher of the latest launch; it ends with that engine.
  std::thread watcher_;
  UnexpectedExitHandler unexpectedExitHandler_;
};

// The engine's verdict on a configuration file; the error's text is its shortened reason.
base::Status CheckConfig(const std::filesystem::path& executable, const std::filesystem::path& config,
                         const std::filesystem::path& workDirectory,
                         std::chrono::milliseconds timeLimit = kCheckTimeLimit);
// The same for either engine; for shoes a rejected group key is repaired once in the file.
base::Status CheckConfigForEngine(engines::Engine engine, const std::filesystem::path& executable,
                                  const std::filesystem::path& config, const std::filesystem::path& workDirectory,
                                  std::chrono::milliseconds timeLimit = kCheckTimeLimit);

// Closes the job that ties launched engines to the program, which ends those still
// running. Later launches are no longer tied.
void CloseJob();

}  // namespace tarnwick::core
