// The terminal menu as a person meets it: the test program on a real pseudo-terminal, read
// and typed into from here, and the same program with standard input not a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;

// The test program as a child process whose output (terminal or pipe) is read from here.
class Child {
 public:
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (input_ >= 0 && input_ != output_) ::close(input_);
  }

  // On a new pseudo-terminal: standard input, output and error are its far end.
  static std::unique_ptr<Child> onTerminal() {
    auto child = std::unique_ptr<Child>(new Child);
    // Prepared before the fork: the child only calls exec.
    auto environment = environmentWith("TERM=xterm");
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      char* argv[] = {const_cast<char*>(TARNWICK_TERMINAL_FIXTURE), nullptr};
      ::execve(argv[0], argv, environment.data());
      ::_exit(127);
    }
    child->pid_ = pid;
    child->output_ = master;
    child->input_ = master;
    return child;
  }

  // Standard input from /dev/null or from a pipe that this side holds open; standard output
  // and error into one pipe.
  static std::unique_ptr<Child> withoutTerminal(bool inputFromPipe) {
    auto child = std::unique_ptr<Child>(new Child);
    int out[2];
    int in[2] = {-1, -1};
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
    char* argv[] = {const_cast<char*>(TARNWICK_TERMINAL_FIXTURE), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) child->pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (inputFromPipe) ::close(in[0]);
    child->output_ = out[0];
    child->input_ = in[1];
    return child;
  }

  bool started() const { return pid_ > 0; }

  // Where the output stands now: mark it before causing what a wait then looks for.
  std::size_t mark() const { return seen_.size(); }

  // Waits until `text` appears in the output after `from`.
  bool waitForOutput(std::string_view text, std::size_t from = 0) {
    auto until = Clock::now() + kDeadline;
    while (seen_.find(text, from) == std::string::npos) {
      if (!readSome(until)) return seen_.find(text, from) != std::string::npos;
    }
    return true;
  }

  void type(std::string_view keys) {
    ASSERT_EQ(::write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void signal(int number) { ::kill(pid_, number); }

  // The exit code once the child has ended (nothing when it did not end in time or was
  // killed), reading its output meanwhile so it never blocks on a full terminal.
  std::optional<int> waitForExit() {
    auto until = Clock::now() + kDeadline;
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        while (readSome(Clock::now() + 200ms)) {
        }
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
      }
      if (Clock::now() >= until) return std::nullopt;
      if (!readSome(std::min(until, Clock::now() + 20ms))) std::this_thread::sleep_for(5ms);
    }
  }

  const std::string& output() const { return seen_; }

 private:
  Child() = default;

  static std::vector<char*> environmentWith(const char* setting) {
    static std::vector<std::string> kept;
    kept.clear();
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("TERM=")) continue;
      kept.emplace_back(*entry);
    }
    kept.emplace_back(setting);
    std::vector<char*> pointers;
    for (auto& entry : kept) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // Reads what is there before `until`; false when nothing more came.
  bool readSome(Clock::time_point until) {
    if (output_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd descriptor{output_, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO from a terminal whose far end has closed
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\r') seen_ += buffer[i];  // the terminal turns "\n" into "\r\n"
    }
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string seen_;
};

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

const std::string kRootMenu =
    "-- Ready --\n"
    "  1. Start\n"
    "  2. Nodes >\n"
    "  3. \x1b[2mGreyed\x1b[22m\n"
    "  4. Nobody listens\n"
    "  5. Notify\n"
    "  6. Counter 0\n"
    "    ---\n"
    "  7. Quit\n"
    "> ";

class TerminalMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = Child::onTerminal();
    ASSERT_TRUE(child_->started());
    ASSERT_TRUE(child_->waitForOutput(kRootMenu)) << child_->output();
  }

  void TearDown() override {
    if (HasFailure() && child_) ADD_FAILURE() << "terminal output:\n" << child_->output();
  }

  std::unique_ptr<Child> child_;
};

TEST_F(TerminalMenuTest, ListsShownEntriesNumberedWithGreyedOnesDimAndHiddenOnesLeftOut) {
  EXPECT_EQ(child_->output().find("Secret"), std::string::npos);
  // The menu built in a burst is drawn once, not once per entry.
  EXPECT_EQ(count(child_->output(), "1. Start"), 1u);
}

TEST_F(TerminalMenuTest, ANumberClicksThatEntryForTheWaitingReceiver) {
  auto from = child_->mark();
  child_->type("1\n");
  EXPECT_TRUE(child_->waitForOutput("-- Clicked: Start --\n  1. Start\n", from));
}

TEST_F(TerminalMenuTest, ASubMenuOpensByNumberItsCheckBoxesFollowClicksAndZeroGoesBack) {
  auto from = child_->mark();
  child_->type("2\n");
  ASSERT_TRUE(child_->waitForOutput("Nodes:\n  1. [x] node-a\n  2. [ ] node-b\n  0. Back\n> ", from));

  from = child_->mark();
  child_->type("2\n");
  ASSERT_TRUE(child_->waitForOutput("-- Clicked: node-b --\nNodes:\n  1. [ ] node-a\n  2. [x] node-b\n", from));

  from = child_->mark();
  child_->type("0\n");
  EXPECT_TRUE(child_->waitForOutput("-- Clicked: node-b --\n  1. Start\n  2. Nodes >\n", from));
}

TEST_F(TerminalMenuTest, EntriesThatCannotTakeTheClickSayWhy) {
  struct Case {
    std::string keys;
    std::string answer;
  };
  const Case cases[] = {
      {"3\n", "* \"Greyed\" is not available now\n"},
      {"4\n", "* busy: \"Nobody listens\" was not taken, try again in a moment\n"},
      {"9\n", "* type one of the numbers shown\n"},
      {"start\n", "* type one of the numbers shown\n"},
      {"0\n", kRootMenu},  // 0 in the top menu only draws it again
  };
  for (const auto& each : cases) {
    auto from = child_->mark();
    child_->type(each.keys);
    EXPECT_TRUE(child_->waitForOutput(each.answer, from)) << "typed " << each.keys;
  }
}

TEST_F(TerminalMenuTest, ABurstOfChangesIsDrawnOnceAfterItEnds) {
  auto from = child_->mark();
  child_->type("6\n");
  ASSERT_TRUE(child_->waitForOutput("6. Counter 136\n", from));
  // An empty line draws the menu again: every drawing the burst caused comes before it.
  auto settled = child_->mark();
  child_->type("\n");
  ASSERT_TRUE(child_->waitForOutput("6. Counter 136\n", settled));
  std::string_view burst = std::string_view(child_->output()).substr(from, settled - from);
  // The drawing for the typed line may come before the burst, and a slow burst is drawn
  // again every quarter of a second; drawn per change it would be over a hundred times.
  EXPECT_LE(count(burst, "6. Counter"), 8u) << burst;
}

TEST_F(TerminalMenuTest, NotificationsPrintAsLinesWhenTheyHappen) {
  auto from = child_->mark();
  child_->type("5\n");
  EXPECT_TRUE(child_->waitForOutput("\n* Tarnwick: hello from the backend\n> ", from));
}

TEST_F(TerminalMenuTest, TheQuitEntryEndsThroughTheExitCallback) {
  auto from = child_->mark();
  child_->type("7\n");
  EXPECT_EQ(child_->waitForExit(), 0);
  EXPECT_NE(child_->output().find("exit callback ran", from), std::string::npos);
}

TEST_F(TerminalMenuTest, StopSignalsEndThroughTheExitCallback) {
  // Each case on a fresh child; the fixture's child serves the first.
  struct Case {
    const char* name;
    std::function<void(Child&)> send;
  };
  const Case cases[] = {
      {"SIGTERM", [](Child& child) { child.signal(SIGTERM); }},
      {"SIGINT", [](Child& child) { child.type("\x03"); }},  // Ctrl+C typed on the terminal
      {"SIGHUP", [](Child& child) { child.signal(SIGHUP); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    if (!child_) {
      child_ = Child::onTerminal();
      ASSERT_TRUE(child_->waitForOutput(kRootMenu)) << child_->output();
    }
    auto from = child_->mark();
    each.send(*child_);
    EXPECT_EQ(child_->waitForExit(), 0);
    EXPECT_NE(child_->output().find(std::string(each.name) + " received, quitting", from), std::string::npos);
    EXPECT_NE(child_->output().find("exit callback ran", from), std::string::npos) << child_->output();
    child_.reset();
  }
}

TEST(TerminalMenuWithoutTerminalTest, LogsEachStatusShowsNoMenuAndEndsOnSigterm) {
  for (bool inputFromPipe : {false, true}) {
    SCOPED_TRACE(inputFromPipe ? "input from a pipe" : "input from /dev/null");
    auto child = Child::withoutTerminal(inputFromPipe);
    ASSERT_TRUE(child->started());
    ASSERT_TRUE(child->waitForOutput("status: Ready\n")) << child->output();
    EXPECT_LT(child->output().find("status: Starting\n"), child->output().find("status: Ready\n"));
    if (inputFromPipe) child->type("1\n");  // read by nobody: there is no menu to click

    auto from = child->mark();
    child->signal(SIGTERM);
    EXPECT_EQ(child->waitForExit(), 0) << child->output();
    EXPECT_NE(child->output().find("SIGTERM received, quitting", from), std::string::npos) << child->output();
    EXPECT_NE(child->output().find("exit callback ran", from), std::string::npos) << child->output();
    EXPECT_EQ(child->output().find("1. Start"), std::string::npos) << child->output();
    EXPECT_EQ(child->output().find("Clicked"), std::string::npos) << child->output();
  }
}

}  // namespace
