// The command line as a user runs it: each iteration starts the real tarnwick-cli, feeds
// its standard input, reads all it prints and waits for it to end, so start-up, reading,
// writing, freeing and exit are all on the clock. Targets at 10,000 links: "sub -" of a
// Base64 body within 100 ms and 40 MB of resident memory, "add-nodes" into the seeded
// configuration within 150 ms; both growing about linearly to 100,000.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "generated_links.h"
#include "platform/file_system.h"
#include "seed/seed.h"

extern char** environ;

namespace {

using namespace tarnwick;

struct ChildRun {
  bool ok = false;
  std::string output;
  double seconds = 0;
  double maxResidentMiB = 0;
};

// Linux counts the memory of the process that started a program in the program's peak
// resident size (the count is carried over at exec), and this one holds the inputs and
// outputs of every run. So the program is started by a launcher forked before any input
// exists, which stays a few megabytes in size: it takes the arguments and the two pipe
// ends over a socket, starts the program, waits for it and sends back its exit status
// and peak.
class Launcher {
 public:
  Launcher() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      serve(ends[1]);
    }
    close(ends[1]);
    if (pid > 0)
      socket_ = ends[0];
    else
      close(ends[0]);
  }

  struct Result {
    int status = -1;
    long maxResidentKiB = 0;
  };

  // Sends the request; the program then runs while the caller feeds and drains the pipes.
  bool start(const std::vector<std::string>& arguments, int input, int output) {
    std::string packed;
    for (const auto& argument : arguments) packed.append(argument).push_back('\0');
    char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    iovec part{packed.data(), packed.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * 2);
    int fds[2] = {input, output};
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    return socket_ >= 0 && sendmsg(socket_, &message, 0) == static_cast<ssize_t>(packed.size());
  }

  Result wait() {
    Result result;
    if (recv(socket_, &result, sizeof result, 0) != static_cast<ssize_t>(sizeof result)) result.status = -1;
    return result;
  }

 private:
  [[noreturn]] static void serve(int socket) {
    for (;;) {
      char packed[8192];
      char control[CMSG_SPACE(sizeof(int) * 2)] = {};
      iovec part{packed, sizeof packed - 1};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t length = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
      if (length <= 0) _exit(0);
      int fds[2] = {-1, -1};
      if (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr && header->cmsg_type == SCM_RIGHTS) {
        std::memcpy(fds, CMSG_DATA(header), sizeof fds);
      }
      std::vector<char*> argv;
      for (char* at = packed; at < packed + length; at += std::strlen(at) + 1) argv.push_back(at);
      argv.push_back(nullptr);

      Result result;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      pid_t pid = 0;
      bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
      close(fds[0]);
      close(fds[1]);
      rusage usage{};
      int status = 0;
      if (spawned && wait4(pid, &status, 0, &usage) == pid) {
        result.status = status;
        result.maxResidentKiB = usage.ru_maxrss;
      }
      if (send(socket, &result, sizeof result, 0) != static_cast<ssize_t>(sizeof result)) _exit(1);
    }
  }

  int socket_ = -1;
};

// Forked while the program starts, before the benchmarks make their inputs.
Launcher launcher;

// Runs tarnwick-cli with `input` on its standard input and its standard output collected;
// standard error stays this program's, so a failure shows.
ChildRun runCli(const std::vector<std::string>& arguments, const std::string& input) {
  ChildRun run;
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return run;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return run;
  }
  std::vector<std::string> argv{TARNWICK_CLI};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  auto started = std::chrono::steady_clock::now();
  bool sent = launcher.start(argv, toChild[0], fromChild[1]);
  close(toChild[0]);
  close(fromChild[1]);
  if (!sent) {
    close(toChild[1]);
    close(fromChild[0]);
    return run;
  }
  // The input is fed from a second thread so that neither pipe can fill and stop the other.
  std::thread feeder([fd = toChild[1], &input] {
    std::size_t written = 0;
    while (written < input.size()) {
      ssize_t n = write(fd, input.data() + written, input.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fromChild[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fromChild[0]);
  feeder.join();
  Launcher::Result ended = launcher.wait();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.ok = WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0;
  run.maxResidentMiB = static_cast<double>(ended.maxResidentKiB) / 1024.0;  // the kernel counts KiB
  return run;
}

class Workspace {
 public:
  Workspace() {
    folder_ = std::filesystem::temp_directory_path() / ("tarnwick-cli-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path config() const { return folder_ / "config.json"; }

 private:
  std::filesystem::path folder_;
};

// A list of printed outbounds or tags closes with "]" and a newline.
bool printedAList(const std::string& output) { return output.size() > 2 && output.ends_with("]\n"); }

void report(benchmark::State& state, double peakMiB) {
  state.counters["max_rss_MiB"] = benchmark::Counter(peakMiB);
  state.counters["links"] = benchmark::Counter(static_cast<double>(state.range(0)));
}

void BM_SubFromStandardInput(benchmark::State& state) {
  const std::string body = base::encodeBase64(bench::linkList(static_cast<int>(state.range(0))));
  double peakMiB = 0;
  for (auto _ : state) {
    ChildRun run = runCli({"sub", "-"}, body);
    if (!run.ok || !printedAList(run.output)) {
      state.SkipWithError("tarnwick-cli sub - failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    peakMiB = std::max(peakMiB, run.maxResidentMiB);
  }
  report(state, peakMiB);
}

void BM_AddNodesToTheSeedConfiguration(benchmark::State& state) {
  const std::string links = bench::linkList(static_cast<int>(state.range(0)));
  Workspace workspace;
  const std::string config = base::pathToUtf8(workspace.config());
  double peakMiB = 0;
  for (auto _ : state) {
    // Every run starts from the configuration a first start seeds.
    if (!platform::writeFile(workspace.config(), seed::Get(seed::kConfigJson), base::kFileMode)) {
      state.SkipWithError("cannot write the configuration");
      break;
    }
    ChildRun run = runCli({"add-nodes", config}, links);
    if (!run.ok || !printedAList(run.output)) {
      state.SkipWithError("tarnwick-cli add-nodes failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    peakMiB = std::max(peakMiB, run.maxResidentMiB);
  }
  report(state, peakMiB);
}

// The median of several repetitions is the figure to read: other processes on the machine
// slow single runs.
BENCHMARK(BM_SubFromStandardInput)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AddNodesToTheSeedConfiguration)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
