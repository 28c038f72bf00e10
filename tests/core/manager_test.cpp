/*
 * Drives a Manager from the EngineTest fixture through starting, stopping and watching an engine
 * program that the fixture installs into the sandbox home. Results are checked through the
 * engine's log, its controller port and process ids it writes to a file. Each test sets CorePath
 * and ConfigPath before calling Start, and chooses the engine's behaviour through setSwitch
 * environment switches named FAKE_ENGINE_*. Exit reports arrive through setUnexpectedExitHandler
 * on a watcher thread. That is why anything the handler fills is held through a shared pointer and
 * guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/files.h"
#include "core/manager_internal.h"
#include "engine_fixture.h"
#include "engines/engines.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarnwick::core::testing {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::readFile;
using tarnwick::testing::waitFor;

class ManagerTest : public EngineTest {};

TEST_F(ManagerTest, StartsRunsAndStopsTheEngine) {
  // CorePath and ConfigPath are UTF-8 strings, so the paths returned by the fixture are converted
  // with pathToUtf8 first.
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  // The true argument is passed in the tests that later read a controller port from the log and
  // query it.
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig(true));

  ASSERT_TRUE(manager.Start().has_value());
  EXPECT_TRUE(manager.Running());
  // controllerPort reads the port from the engine log; 0 means no port was found there yet.
  std::uint16_t port = controllerPort(logPath());
  ASSERT_NE(port, 0);
  EXPECT_TRUE(answers(port));
  // A second start while running launches nothing.
  ASSERT_TRUE(manager.Start().has_value());
  // The start line is awaited before counting it, because the engine writes it in its own time.
  EXPECT_TRUE(waitFor([&] { return readFile(logPath()).find("sing-box started") != std::string::npos; }));
  std::string log = readFile(logPath());
  // The first and last occurrence of the start line are at the same position only if it appears
  // once, which proves the second Start launched no second engine.
  EXPECT_EQ(log.find("sing-box started"), log.rfind("sing-box started"));

  ASSERT_TRUE(manager.Stop().has_value());
  EXPECT_FALSE(manager.Running());
  // Polled rather than checked once, so the test does not depend on the controller closing before
  // Stop returns.
  EXPECT_TRUE(waitFor([&] { return !answers(port); }));
  // Stopping a manager that is already stopped still succeeds.
  EXPECT_TRUE(manager.Stop().has_value());

  // And again after a stop.
  std::size_t logged = readFile(logPath()).size();
  ASSERT_TRUE(manager.Start().has_value());
  // Passing the earlier log size makes controllerPort look only at text written after it, so the
  // port of the first run is not picked up again.
  port = controllerPort(logPath(), logged);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(answers(port));
  ASSERT_TRUE(manager.Stop().has_value());
}

TEST_F(ManagerTest, RunsTheEngineWithItsOwnCommandLineInTheConfigFolder) {
  manager.Engine = engines::Engine::Shoes;
  manager.CorePath = base::pathToUtf8(installEngine("shoes", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeShoesConfig("type", true));
  ASSERT_TRUE(manager.Start().has_value());
  // shoes' controller asks for the secret of the file.
  httplib::Client client("127.0.0.1", controllerPort(logPath()));
  EXPECT_TRUE(waitFor([&] {
    // The bearer value must match the secret written into the shoes config, or the controller
    // refuses the request and the wait times out.
    auto response = client.Get("/proxies", {{"Authorization", "Bearer quorvane"}});
    return response && response->status == 200 && response->body.find("\"proxy\"") != std::string::npos;
  }));
}

TEST_F(ManagerTest, AnEngineThatExitsAtOnceFailsTheStart) {
  setSwitch("FAKE_ENGINE_EXIT_AT_ONCE", "1");
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  // A loaded machine may take longer than the real grace just to start the stand-in; the
  // failure is reported as soon as it exits, so a long grace costs nothing here.
  manager.startupGrace = std::chrono::seconds(20);
  auto started = manager.Start();
  ASSERT_FALSE(started.has_value());
  // The failure text is the engine name, the words "exited immediately; see " and the full log
  // path, so a user is pointed at the engine's own output.
  EXPECT_EQ(started.error().text(), "sing-box exited immediately; see " + base::pathToUtf8(logPath()));
  EXPECT_FALSE(manager.Running());
  // The engine's own message lands in the log, showing that its output is sent there even when the
  // start fails.
  EXPECT_NE(readFile(logPath()).find("exiting at once"), std::string::npos);
  // Stop after a failed start has nothing to stop and still succeeds.
  EXPECT_TRUE(manager.Stop().has_value());
}

TEST_F(ManagerTest, NoticesAnEngineThatEndsLater) {
  // The engine runs for 700 ms and then exits by itself; Running turns false with no Stop call, so
  // the manager must notice the exit on its own.
  setSwitch("FAKE_ENGINE_EXIT_AFTER_MS", "700");
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  ASSERT_TRUE(manager.Start().has_value());
  EXPECT_TRUE(waitFor([&] { return !manager.Running(); }));
  EXPECT_TRUE(manager.Stop().has_value());
}

// What the unexpected-exit handler saw; shared with the handler, which may outlive a
// test's locals on the watcher thread.
struct ExitRecord {
  std::mutex mutex;
  std::vector<EngineExit> exits;
  // Kept in step with exits: entry i belongs to report i.
  std::vector<bool> runningSeen;  // Running() as the handler saw it

  // Locks because the handler may be appending on the watcher thread at the same time.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return exits.size();
  }
};

// The handler holds the manager by reference, so the manager must outlive it. The record is shared
// between the handler and the caller, so it stays valid however long the handler lives.
std::shared_ptr<ExitRecord> recordExits(Manager& manager) {
  auto record = std::make_shared<ExitRecord>();
  manager.setUnexpectedExitHandler([&manager, record](const EngineExit& exit) {
    // Asking the manager from inside the handler must not deadlock.
    bool running = manager.Running();
    std::lock_guard lock(record->mutex);
    record->exits.push_back(exit);
    record->runningSeen.push_back(running);
  });
  return record;
}

// Ends a process from outside, as a user or the system would.
void killFromOutside(int processId) {
#ifdef _WIN32
  // /F forces the end, matching the SIGKILL used elsewhere.
  platform::ProcessSpec invocation{.program = "taskkill", .arguments = {"/F", "/PID", std::to_string(processId)}};
#else
  platform::ProcessSpec invocation{.program = "kill", .arguments = {"-KILL", std::to_string(processId)}};
#endif
  // Waits up to 20 s for the kill tool itself to finish.
  auto killed = platform::runProcess(invocation, std::chrono::seconds(20));
  ASSERT_TRUE(killed.has_value()) << killed.error().text();
  // An exit code of 0 means the tool reported that the process was ended; its output is shown
  // otherwise.
  ASSERT_EQ(killed->exitCode, 0) << killed->output;
}

TEST_F(ManagerTest, AnEngineThatEndsUnstoppedIsReportedOnceWithItsStatus) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  auto pidFile = home() / "engine.pid";
  // With this switch the engine writes its process id into pidFile, which is how the test finds
  // the process to kill.
  setSwitch("FAKE_ENGINE_PID_FILE", base::pathToUtf8(pidFile));
  auto record = recordExits(manager);

  struct Case {
    const char* name;
    bool killed;  // else the engine leaves by itself with status 0
  };
  // Both cases share one manager and one record, so each case compares against the count it found
  // before starting. The killed case must come first: the exit switch set for the second case
  // stays set afterwards.
  for (const Case& c : {Case{"killed", true}, Case{"left by itself", false}}) {
    SCOPED_TRACE(c.name);
    // Removes the id written by an earlier run so the wait below cannot pick up a stale process
    // id.
    std::filesystem::remove(pidFile);
    if (!c.killed) setSwitch("FAKE_ENGINE_EXIT_AFTER_MS", "1500");
    const std::size_t before = record->count();
    ASSERT_TRUE(manager.Start().has_value());
    if (c.killed) {
      int processId = 0;
      // atoi yields 0 for an empty or not yet written file, so the loop keeps polling until a
      // positive id appears.
      ASSERT_TRUE(waitFor([&] { return (processId = std::atoi(readFile(pidFile).c_str())) > 0; }, 20s));
      killFromOutside(processId);
    }
    ASSERT_TRUE(waitFor([&] { return record->count() > before; }, 20s));
    // Stop waits for the watcher, so a second report would have arrived by now.
    EXPECT_TRUE(manager.Stop().has_value());
    std::lock_guard lock(record->mutex);
    // Exactly one more report than before: one exit, reported once.
    ASSERT_EQ(record->exits.size(), before + 1);
    const EngineExit& exit = record->exits.back();
    if (!c.killed) {
      EXPECT_EQ(exit.status, 0);
    } else {
#ifndef _WIN32
      // The expected status encodes a death by signal as 128 plus the signal number, 137 for
      // SIGKILL's 9.
      EXPECT_EQ(exit.status, 128 + 9);  // SIGKILL
#endif
      // On Windows the killer chooses the status: taskkill's differs between Windows and Wine.
    }
    EXPECT_NE(exit.reason.find("sing-box"), std::string::npos) << exit.reason;
    // The reason text must carry both the engine name and the numeric status, for example 137
    // after a kill.
    EXPECT_NE(exit.reason.find(std::to_string(exit.status)), std::string::npos) << exit.reason;
    // By the time the handler runs, the manager already reports itself as not running.
    EXPECT_FALSE(record->runningSeen.back());
  }
}

TEST_F(ManagerTest, StopsAndFailedStartsAreNotReportedAsExits) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  auto record = recordExits(manager);
  // Three clean start and stop rounds must produce no reports.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(manager.Start().has_value());
    ASSERT_TRUE(manager.Stop().has_value());
  }
  setSwitch("FAKE_ENGINE_EXIT_AT_ONCE", "1");
  // A long grace makes sure the engine's immediate exit is seen during Start, so it becomes a
  // start failure rather than a later exit.
  manager.startupGrace = std::chrono::seconds(20);
  EXPECT_FALSE(manager.Start().has_value());
  EXPECT_TRUE(manager.Stop().has_value());
  // Neither the stops nor the failed start reached the handler.
  EXPECT_EQ(record->count(), 0u);
}

TEST_F(ManagerTest, TheExitHandlerMayStartTheEngineAgain) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  auto pidFile = home() / "engine.pid";
  setSwitch("FAKE_ENGINE_PID_FILE", base::pathToUtf8(pidFile));
  auto restarted = std::make_shared<std::atomic<int>>(0);
  // The handler runs on the watcher thread and calls Start from there. This tests that a restart
  // from inside a report neither deadlocks nor loses the new engine.
  manager.setUnexpectedExitHandler([this, restarted](const EngineExit&) {
    // Start's result is true on success, so only successful restarts are counted.
    if (manager.Start()) ++*restarted;
  });
  ASSERT_TRUE(manager.Start().has_value());
  int first = 0;
  ASSERT_TRUE(waitFor([&] { return (first = std::atoi(readFile(pidFile).c_str())) > 0; }, 20s));
  // Removed before the kill so that the id read below can only come from the restarted engine.
  std::filesystem::remove(pidFile);
  killFromOutside(first);
  ASSERT_TRUE(waitFor([&] { return restarted->load() == 1; }, 20s));
  EXPECT_TRUE(manager.Running());
  int second = 0;
  ASSERT_TRUE(waitFor([&] { return (second = std::atoi(readFile(pidFile).c_str())) > 0; }, 20s));
  EXPECT_NE(second, first);
  ASSERT_TRUE(manager.Stop().has_value());
  // Still exactly one restart: the final Stop did not count as an unexpected exit.
  EXPECT_EQ(restarted->load(), 1);
  // The restart from inside the handler leaves at most one watcher thread behind.
  EXPECT_LE(watcherThreadCount(), 1u);
}

// Threads of this process as the system lists them; 0 where the system has no such list.
std::size_t systemThreadCount() {
  std::error_code error;
  // The non-throwing overload sets error where /proc/self/task does not exist, for example on
  // systems without procfs.
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  // Returning 0 makes the later comparison against the baseline trivially true, since both counts
  // are then 0.
  if (error) return 0;
  std::size_t count = 0;
  // Each entry in /proc/self/task is one thread of this process, so the count is just the number
  // of entries.
  for (const auto& task : tasks) {
    (void)task;
    ++count;
  }
  return count;
}

TEST_F(ManagerTest, ManyRestartsLeaveAtMostOneWatcher) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  // Half of the engines leave by themselves and are followed by a new start without a Stop.
  setSwitch("FAKE_ENGINE_EXIT_AFTER_MS", "150");
  // The 10 ms grace lets Start return well before the engine's 150 ms exit, so most starts
  // succeed.
  manager.startupGrace = 10ms;
  // One cycle first, so that threads the launcher keeps for the whole run are counted.
  (void)manager.Start();
  ASSERT_TRUE(manager.Stop().has_value());
  // The baseline is taken after one full cycle, so it already includes threads created once and
  // kept for the rest of the run.
  const std::size_t threadsBefore = systemThreadCount();
  ASSERT_EQ(watcherThreadCount(), 0u);

  // Even cycles end with Stop and must leave no watcher. Odd cycles let the engine exit by itself
  // and leave up to one watcher, which the next Start must take over without adding another.
  for (int cycle = 0; cycle < 50; ++cycle) {
    // A start may find that this short-lived engine has already gone; that is not counted.
    (void)manager.Start();
    if (cycle % 2 == 0) {
      ASSERT_TRUE(manager.Stop().has_value());
      EXPECT_EQ(watcherThreadCount(), 0u) << "cycle " << cycle;
    } else {
      ASSERT_TRUE(waitFor([&] { return !manager.Running(); }, 20s)) << "cycle " << cycle;
      EXPECT_LE(watcherThreadCount(), 1u) << "cycle " << cycle;
    }
  }
  ASSERT_TRUE(manager.Stop().has_value());
  EXPECT_EQ(watcherThreadCount(), 0u);
  // After 50 cycles the process has no more threads than at the baseline.
  EXPECT_LE(systemThreadCount(), threadsBefore);
}

TEST_F(ManagerTest, EngineOutlivesTheTaskThatStartedIt) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig(true));
  base::Status started;
  // Start runs on a thread that ends right after it. The engine must keep running after that
  // thread is gone.
  std::thread([&] { started = manager.Start(); }).join();
  ASSERT_TRUE(started.has_value()) << started.error().text();
  // waitFor returning false means Running stayed true for the full 800 ms.
  EXPECT_FALSE(waitFor([&] { return !manager.Running(); }, 800ms));
  EXPECT_TRUE(answers(controllerPort(logPath())));
}

TEST_F(ManagerTest, FailsBeforeLaunchingOnBadSettings) {
  auto engine = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  struct Case {
    const char* name;
    std::string configPath;
    std::string expected;
  };
  auto missing = base::pathToUtf8(home() / "missing.json");
  for (const Case& c : {Case{"empty config path", "", "config path is empty"},
                        Case{"missing config", missing, "config: stat " + missing}}) {
    manager.CorePath = engine;
    manager.ConfigPath = c.configPath;
    auto started = manager.Start();
    ASSERT_FALSE(started.has_value()) << c.name;
    // rfind with position 0 is true only when the text starts with the expected words, so only the
    // prefix is checked and trailing detail such as a system message may vary.
    EXPECT_EQ(started.error().text().rfind(c.expected, 0), 0u) << c.name << ": " << started.error().text();
    EXPECT_FALSE(manager.Running()) << c.name;
  }
  // No log file exists, which shows that both failures happened before any engine was launched.
  EXPECT_FALSE(std::filesystem::exists(logPath()));
}

TEST_F(ManagerTest, CheckFailuresStopTheStartWithTheEnginesReason) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  // Only the first line of the engine's check output reaches the error. The engine adds
  // "FATAL[0000] " before it, and the manager adds "config check failed: " in front.
  setSwitch("FAKE_ENGINE_CHECK_FAIL", "outbound[0]: unknown type\nsecond line");
  auto started = manager.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), "config check failed: FATAL[0000] outbound[0]: unknown type");
  EXPECT_FALSE(manager.Running());

  // A check that never ends is given up after its time limit.
  platform::unsetEnvironmentVariable("FAKE_ENGINE_CHECK_FAIL");
  setSwitch("FAKE_ENGINE_CHECK_HANG", "1");
  // This limit is what the error text reports, as "did not finish within 500ms".
  manager.checkTimeLimit = 500ms;
  started = manager.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().text().find("did not finish within 500ms"), std::string::npos) << started.error().text();
  EXPECT_EQ(started.error().text().rfind("config check failed: ", 0), 0u);
  EXPECT_FALSE(manager.Running());
}

TEST_F(ManagerTest, RotatesABigLogBeforeLaunching) {
  manager.CorePath = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
  // The log is exactly at the rotation limit, so Start must rotate it. The last three bytes are
  // marked END so the kept tail can be located afterwards.
  std::string big(kLogRotateLimit, 'a');
  big.replace(big.size() - 3, 3, "END");
  tarnwick::testing::writeFile(logPath(), big);
  ASSERT_TRUE(manager.Start().has_value());
  // The engine writes its first line in its own time; a loaded machine may need longer
  // than the start test.
  ASSERT_TRUE(
      waitFor([&] { return readFile(logPath()).find("sing-box started", kLogKeepBytes) != std::string::npos; }));
  ASSERT_TRUE(manager.Stop().has_value());
  auto backup = logPath();
  backup += ".1";
  // The backup is the whole old log, byte for byte in size.
  EXPECT_EQ(std::filesystem::file_size(backup), kLogRotateLimit);
  std::string log = readFile(logPath());
  ASSERT_GT(log.size(), kLogKeepBytes);
  // The kept tail is the last kLogKeepBytes of the old log, so its final three bytes END sit just
  // before kLogKeepBytes in the new log.
  EXPECT_EQ(log.substr(kLogKeepBytes - 3, 3), "END");
  EXPECT_NE(log.find("sing-box started", kLogKeepBytes), std::string::npos);
}

// ----- ResolveBinary

TEST_F(ManagerTest, CorePathMustNameAUsableFile) {
  // A usable engine in the bin folder shows that an unusable CorePath is rejected and never
  // replaced by the bin copy.
  installEngine("sing-box", dataDir() / "bin");
  auto folder = home() / "a folder";
  auto empty = home() / "empty-engine";
  std::filesystem::create_directories(folder);
  tarnwick::testing::writeFile(empty, "");
  // A folder, an empty file and a missing path all fail with the same message naming the given
  // path.
  for (const auto& path : {folder, empty, home() / "missing"}) {
    manager.CorePath = base::pathToUtf8(path);
    auto resolved = manager.ResolveBinary();
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().text(), "core_path not found: " + base::pathToUtf8(path));
    // A valid config makes sure that Start fails because of the binary and not because of the
    // config.
    manager.ConfigPath = base::pathToUtf8(writeSingBoxConfig());
    auto started = manager.Start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text(), "core_path not found: " + base::pathToUtf8(path));
  }
}

TEST_F(ManagerTest, FindsTheEngineInTheBinFolder) {
  auto installed = installEngine("sing-box", dataDir() / "bin");
  // With CorePath unset, resolution falls back to the bin folder under dataDir.
  auto resolved = manager.ResolveBinary();
  ASSERT_TRUE(resolved.has_value()) << resolved.error().text();
  EXPECT_EQ(*resolved, installed);

  // An empty file there does not count.
  tarnwick::testing::writeFile(installed, "");
  manager.Engine = engines::Engine::Shoes;
  auto missing = manager.ResolveBinary();
  ASSERT_FALSE(missing.has_value());
  {
    // The message names the bin folder and lists the other places the binary may be put, including
    // the TARNWICK_CORE variable.
    EXPECT_EQ(missing.error().text(), "shoes binary not found in ~/.tarnwick/bin\nPlace " +
                                          engines::executableName(engines::Engine::Shoes) +
                                          " next to Tarnwick or on Desktop, or set TARNWICK_CORE");
  }
}

TEST_F(ManagerTest, ShoesOnTheDesktopIsCopiedIntoTheBinFolderAndRunFromThere) {
  installEngine("shoes", home() / "Desktop");
  manager.Engine = engines::Engine::Shoes;
  manager.ConfigPath = base::pathToUtf8(writeShoesConfig("type", true));
  auto inBin = dataDir() / "bin" / engines::executableName(engines::Engine::Shoes);
  auto resolved = manager.ResolveBinary();
  ASSERT_TRUE(resolved.has_value()) << resolved.error().text();
  // Resolving a shoes binary found on the Desktop returns its copy inside the bin folder, not the
  // Desktop path.
  EXPECT_EQ(*resolved, inBin);
  // The copy has the size of the engine build, so the whole file was copied.
  EXPECT_EQ(std::filesystem::file_size(inBin), std::filesystem::file_size(fakeEngineBuild()));
  ASSERT_TRUE(manager.Start().has_value());
  EXPECT_TRUE(answers(controllerPort(logPath())));
}

}  // namespace
}  // namespace tarnwick::core::testing
