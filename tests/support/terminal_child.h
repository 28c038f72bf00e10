#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// A program run beside the test (Linux) whose output is read from here and whose input is
// typed from here: on a pseudo-terminal, as a person at a terminal meets it, or with pipes.
// The destructor kills the program.
class TerminalChild {
 public:
  using Clock = std::chrono::steady_clock;

  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;
  ~TerminalChild();

  // On a new pseudo-terminal: standard input, output and error are its far end. Each of
  // `settings` ("NAME=value") replaces that variable of this process's environment.
  // `deadline` bounds each wait below.
  static std::unique_ptr<TerminalChild> onTerminal(const std::string& program, const std::vector<std::string>& settings,
                                                   Clock::duration deadline);

  // Standard input from /dev/null or from a pipe that this side holds open; standard output
  // and error into one pipe. The environment is this process's.
  static std::unique_ptr<TerminalChild> withoutTerminal(const std::string& program, bool inputFromPipe,
                                                        Clock::duration deadline);

  bool started() const { return pid_ > 0; }
  // The process id while it runs (-1 once it has ended).
  int pid() const { return pid_; }

  // Where the output stands now: mark it before causing what a wait then looks for.
  std::size_t mark() const { return seen_.size(); }

  // Waits until `text` appears in the output after `from`.
  bool waitForOutput(std::string_view text, std::size_t from = 0);

  // Writes `keys` to the program's input; a short write fails the test.
  void type(std::string_view keys);

  void signal(int number);

  // The exit code once the program has ended (nothing when it did not end within `deadline`,
  // by default the child's, or a signal ended it), reading its output meanwhile so it never
  // blocks on a full terminal.
  std::optional<int> waitForExit(std::optional<Clock::duration> deadline = std::nullopt);

  // Everything read so far, with the terminal's carriage returns taken out.
  const std::string& output() const { return seen_; }

 private:
  explicit TerminalChild(Clock::duration deadline) : deadline_(deadline) {}

  // Reads what is there before `until`; false when nothing more came.
  bool readSome(Clock::time_point until);

  Clock::duration deadline_;
  int pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string seen_;
};

}  // namespace tarnwick::testing
