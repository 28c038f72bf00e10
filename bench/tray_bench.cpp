// The tray program as a user starts it: the real optimised program in a sandboxed home, its
// standard input a pipe (no terminal, so no menu is drawn) and its output read as it comes.
//
//   BM_StartToMenuReady/seeded     process start until the menu layer's ready callback has
//                                  run (the log line "tray: menu ready"), data folder seeded
//                                  by an earlier run
//   BM_StartToMenuReady/first_run  the same with an empty data folder (only the engine in "bin")
//   BM_ResidentMemory/engine:0|1   VmRSS of the program 10 s after its start, with the engine
//                                  stopped, or started by "connect on launch" (800 ms after
//                                  ready, not part of the start-up time) with the stand-in
//
// Targets: under 30 ms to ready, under 8 MB resident. The stand-in engine is installed as
// "sing-box" in every run, so nothing is downloaded; its controller and mixed port take
// ports the system picks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kReadyLine = "tray: menu ready";
constexpr auto kReadyDeadline = std::chrono::seconds(20);
constexpr auto kMemorySampleAfter = std::chrono::seconds(10);

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A home folder of its own, removed with everything in it at the end.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-tray-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    fs::create_directories(home());
    fs::create_directories(runtimeDir());
    ::chmod(runtimeDir().c_str(), 0700);
  }
  ~Sandbox() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path home() const { return root_ / "home"; }
  fs::path runtimeDir() const { return root_ / "run"; }
  fs::path dataDir() const { return home() / ".tarnwick"; }

  // An empty data folder but for the stand-in engine and a configuration whose ports the
  // system picks; with `connectOnLaunch` the program starts the engine by itself.
  void reset(bool connectOnLaunch) {
    std::error_code ignored;
    fs::remove_all(dataDir(), ignored);
    fs::create_directories(dataDir() / "bin");
    fs::copy_file(TARNWICK_FAKE_ENGINE, dataDir() / "bin" / "sing-box", fs::copy_options::overwrite_existing);
    fs::permissions(dataDir() / "bin" / "sing-box", fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec);
    writeText(dataDir() / "config.json", R"({
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["node-a", "node-b"], "default": "node-a"},
    {"type": "socks", "tag": "node-a", "server": "127.0.0.1", "server_port": 1},
    {"type": "socks", "tag": "node-b", "server": "127.0.0.1", "server_port": 2},
    {"type": "direct", "tag": "direct"}
  ],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:0"}}
})");
    if (connectOnLaunch) writeText(dataDir() / "app.json", R"({"auto_start_proxy": true})");
  }

 private:
  fs::path root_;
};

// The program running with its input on a pipe held open and its output read by us.
class Program {
 public:
  explicit Program(const Sandbox& sandbox) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);

    std::vector<std::string> variables = {"HOME=" + sandbox.home().string(),
                                          "XDG_RUNTIME_DIR=" + sandbox.runtimeDir().string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view variable(*entry);
      if (variable.starts_with("HOME=") || variable.starts_with("XDG_RUNTIME_DIR=") ||
          variable.starts_with("TARNWICK_CORE=")) {
        continue;
      }
      variables.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = TARNWICK_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    started_ = Clock::now();
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }

  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() const { return pid_ > 0; }
  Clock::time_point started() const { return started_; }
  const std::string& output() const { return text_; }

  // Reads output until `line` appears or the deadline passes; the moment it was read.
  std::optional<Clock::time_point> waitFor(std::string_view line, Clock::time_point deadline) {
    for (;;) {
      if (text_.find(line) != std::string::npos) return Clock::now();
      if (!drain(deadline)) return std::nullopt;
    }
  }

  // Keeps reading output until `until`.
  void drainUntil(Clock::time_point until) {
    while (Clock::now() < until && drain(until)) {
    }
  }

  // "VmRSS", "RssAnon", "Threads", ... of /proc/PID/status, in kB or as counted.
  long status(std::string_view field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
        return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
      }
    }
    return -1;
  }

  // Ends the program the way the desktop's session does (SIGTERM), reading its output meanwhile.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      auto deadline = Clock::now() + std::chrono::seconds(10);
      int exitStatus = 0;
      while (::waitpid(pid_, &exitStatus, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &exitStatus, 0);
          break;
        }
        drain(Clock::now() + std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
  }

 private:
  // One read of what has arrived, waiting up to `deadline`; false at the deadline or the end.
  bool drain(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || output_ < 0) return false;
    pollfd entry{output_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(output_);
      output_ = -1;
      return false;
    }
    text_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  Clock::time_point started_;
  std::string text_;
};

void startToMenuReady(benchmark::State& state, bool firstRun) {
  Sandbox sandbox;
  sandbox.reset(false);
  if (!firstRun) {
    // One run seeds the data folder; the measured runs find it as a user's next start does.
    Program seeding(sandbox);
    if (!seeding.waitFor(kReadyLine, Clock::now() + kReadyDeadline)) {
      state.SkipWithError(("the program did not get ready:\n" + seeding.output()).c_str());
      return;
    }
  }
  for (auto _ : state) {
    if (firstRun) sandbox.reset(false);
    Program program(sandbox);
    auto ready = program.waitFor(kReadyLine, program.started() + kReadyDeadline);
    if (!ready) {
      state.SkipWithError(("the program did not get ready:\n" + program.output()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*ready - program.started()).count());
  }
}

void BM_StartToMenuReady_seeded(benchmark::State& state) { startToMenuReady(state, false); }
void BM_StartToMenuReady_first_run(benchmark::State& state) { startToMenuReady(state, true); }

void BM_ResidentMemory(benchmark::State& state) {
  const bool engine = state.range(0) != 0;
  Sandbox sandbox;
  for (auto _ : state) {
    sandbox.reset(engine);
    Program program(sandbox);
    if (!program.waitFor(kReadyLine, program.started() + kReadyDeadline)) {
      state.SkipWithError(("the program did not get ready:\n" + program.output()).c_str());
      return;
    }
    program.drainUntil(program.started() + kMemorySampleAfter);
    const bool engineRuns =
        readText(sandbox.dataDir() / "logs" / "core.log").find("controller listening at") != std::string::npos;
    if (engine != engineRuns) {
      state.SkipWithError(engine ? ("the engine did not start:\n" + program.output()).c_str()
                                 : "an engine runs that nobody started");
      return;
    }
    state.counters["VmRSS_MiB"] = static_cast<double>(program.status("VmRSS")) / 1024.0;
    state.counters["RssAnon_MiB"] = static_cast<double>(program.status("RssAnon")) / 1024.0;
    state.counters["RssFile_MiB"] = static_cast<double>(program.status("RssFile")) / 1024.0;
    state.counters["Threads"] = static_cast<double>(program.status("Threads"));
  }
}

}  // namespace

BENCHMARK(BM_StartToMenuReady_seeded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartToMenuReady_first_run)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ResidentMemory)->ArgName("engine")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
