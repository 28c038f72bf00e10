#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "engines/engines.h"
#include "platform/child_process.h"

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

class Manager {
 public:
  Manager() = default;
  // Stops a running engine and waits for the watcher tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Set by the caller before Start, while no Start or Stop runs.
  // "shoes" selects shoes; any other value, the empty one included, sing-box.
  std::string Engine;
  // An explicit engine executable; empty means the search of ResolveBinary.
  std::string CorePath;
  // The engine's working folder; empty means the folder of ConfigPath.
  std::string WorkDir;
  // The runtime configuration to run.
  std::string ConfigPath;
  // Recorded for the caller; the manager does not act on it.
  bool NeedPrivileges = false;
  // The limit for the configuration check before a start.
  std::chrono::milliseconds checkTimeLimit = kCheckTimeLimit;
  // An engine that exits this soon after its launch has failed to start.
  std::chrono::milliseconds startupGrace = engines::kStartupGrace;

  // Launches the engine; success without doing anything when it already runs. An engine
  // that exits within `startupGrace` of its launch is a failure, reported as soon as it
  // exits.
  base::Status Start();
  // Kills the engine; the error of that kill, or success.
  base::Status Stop();
  bool Running();
  // The executable to run.
  base::Result<std::filesystem::path> ResolveBinary();

  // "shoes" when Engine is exactly "shoes", else "sing-box".
  std::string engine() const;

 private:
  struct Launched;
  base::Status stopPrivileged();
  void watch(std::shared_ptr<Launched> launched);

  std::mutex mu;
  // Signalled by a watcher when its engine has ended.
  std::condition_variable engineEnded;
  std::shared_ptr<Launched> cmd;
  bool running = false;
  // An engine that runs outside this process's control; nothing sets these yet.
  bool privileged = false;
  int privilegedPID = 0;
  std::mutex watchersMutex;
  std::vector<std::thread> watchers;
};

// The engine's verdict on a configuration file; the error's text is its shortened reason.
base::Status CheckConfig(const std::filesystem::path& executable, const std::filesystem::path& config,
                         const std::filesystem::path& workDirectory,
                         std::chrono::milliseconds timeLimit = kCheckTimeLimit);
// The same for either engine; for shoes a rejected group key is repaired once in the file.
base::Status CheckConfigForEngine(std::string_view engineName, const std::filesystem::path& executable,
                                  const std::filesystem::path& config, const std::filesystem::path& workDirectory,
                                  std::chrono::milliseconds timeLimit = kCheckTimeLimit);

// Closes the job that ties launched engines to the program, which ends those still
// running. Later launches are no longer tied.
void CloseJob();

// Internal, visible for tests.
base::Status copyBinary(const std::filesystem::path& source, const std::filesystem::path& target);
void rotateLogIfNeeded(const std::filesystem::path& path, std::int64_t limit, std::int64_t keep);
std::string stripANSI(std::string_view text);
// Ties a launched engine to the job, creating the job on first use; failures are silent.
void assignToJob(const platform::ChildProcess* process);

}  // namespace tarnwick::core
