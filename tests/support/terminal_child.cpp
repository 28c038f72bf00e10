/*
 * Runs a program as a child, either on a pseudo-terminal from forkpty or with pipes from
 * posix_spawn. The test gets one descriptor to read its combined output and one to type into.
 * readSome collects output into seen_ with poll under a time limit, and every wait drives it.
 * waitForOutput searches the collected text, and waitForExit keeps reading while it checks for the
 * child's end. The destructor kills and reaps a child not yet reaped and closes the descriptors,
 * the shared terminal descriptor only once.
 */
#include "support/terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// This process's environment with `settings` in place of the variables they name, kept as
// strings with a null-terminated pointer list over them for execve.
class Environment {
 public:
  explicit Environment(const std::vector<std::string>& settings) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view name(*entry);
      // The name keeps its '=', so an entry PATH=... is not replaced by a setting for PATHX.
      name = name.substr(0, name.find('=') + 1);
      bool replaced =
          std::ranges::any_of(settings, [&](const std::string& setting) { return setting.starts_with(name); });
      if (!replaced) entries_.emplace_back(*entry);
    }
    // Settings go last, so a variable this process lacks is added as well.
    entries_.insert(entries_.end(), settings.begin(), settings.end());
    // Pointers are taken only once entries_ is complete, since growing the vector would move the
    // strings under them.
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }

  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace

TerminalChild::~TerminalChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
  // On a terminal both descriptors are the same master, so it is closed once.
  if (input_ >= 0 && input_ != output_) ::close(input_);
}

std::unique_ptr<TerminalChild> TerminalChild::onTerminal(const std::string& program,
                                                         const std::vector<std::string>& settings,
                                                         Clock::duration deadline) {
  auto child = std::unique_ptr<TerminalChild>(new TerminalChild(deadline));
  // Prepared before the fork: the child only calls exec.
  Environment environment(settings);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  int master = -1;
  // The parent gets the master end in master; on failure pid is -1, so started() is false and
  // readSome finds output_ below zero.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(argv[0], argv, environment.data());
    ::_exit(127);
  }
  child->pid_ = pid;
  child->output_ = master;
  child->input_ = master;
  return child;
}

std::unique_ptr<TerminalChild> TerminalChild::withoutTerminal(const std::string& program, bool inputFromPipe,
                                                              Clock::duration deadline) {
  auto child = std::unique_ptr<TerminalChild>(new TerminalChild(deadline));
  int out[2];
  int in[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of the spawned program except where dup2 copies them onto 0, 1
  // and 2; if a pipe cannot be made, the child comes back unstarted.
  if (::pipe2(out, O_CLOEXEC) != 0 || (inputFromPipe && ::pipe2(in, O_CLOEXEC) != 0)) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFromPipe) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) child->pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (inputFromPipe) ::close(in[0]);
  child->output_ = out[0];
  child->input_ = in[1];
  return child;
}

bool TerminalChild::waitForOutput(std::string_view text, std::size_t from) {
  auto until = Clock::now() + deadline_;
  // The until bound is taken once, so the whole wait, not each read, is limited to deadline_.
  while (seen_.find(text, from) == std::string::npos) {
    if (!readSome(until)) return seen_.find(text, from) != std::string::npos;
  }
  return true;
}

void TerminalChild::type(std::string_view keys) {
  ASSERT_EQ(::write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalChild::signal(int number) { ::kill(pid_, number); }

std::optional<int> TerminalChild::waitForExit(std::optional<Clock::duration> deadline) {
  // An explicit deadline overrides deadline_ for this call only; waitForExit(1s) waits at most one
  // second.
  auto until = Clock::now() + deadline.value_or(deadline_);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // After reaping, whatever output remains is drained until a read waits 200 ms with nothing
      // new.
      while (readSome(Clock::now() + 200ms)) {
      }
      // A child ended by a signal gives nothing.
      if (!WIFEXITED(status)) return std::nullopt;
      return WEXITSTATUS(status);
    }
    if (Clock::now() >= until) return std::nullopt;
    // Reads for up to 20 ms between status checks, and sleeps 5 ms only when nothing was read.
    if (!readSome(std::min(until, Clock::now() + 20ms))) std::this_thread::sleep_for(5ms);
  }
}

bool TerminalChild::readSome(Clock::time_point until) {
  if (output_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd descriptor{output_, POLLIN, 0};
  // A remaining time below zero becomes 0, a check without waiting; an error and a timeout both
  // count as nothing read.
  if (::poll(&descriptor, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
  char buffer[4096];
  ssize_t got = ::read(output_, buffer, sizeof buffer);
  if (got <= 0) return false;  // EIO from a terminal whose far end has closed
  for (ssize_t i = 0; i < got; ++i) {
    if (buffer[i] != '\r') seen_ += buffer[i];  // the terminal turns "\n" into "\r\n"
  }
  return true;
}

}  // namespace tarnwick::testing
