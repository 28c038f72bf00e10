/*
 * Implements the POSIX console with one poll loop over three descriptors: a signal self-pipe
 * written by the handler, a wake pipe written by wake, and standard input when it is interactive.
 * Construction makes both non-blocking pipes, claims the process-wide signalPipeWrite slot and
 * installs handlers for SIGINT, SIGTERM and SIGHUP, saving the previous actions and mask for the
 * destructor. next hands out pending signals first, then buffered lines, then reports closed input
 * once, and only then polls again.
 */
#include "desktop/terminal/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace tarnwick::desktop::terminal {
namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The write end of the attached console's signal pipe; the handler may use nothing else.
std::atomic<int> signalPipeWrite{-1};

// Runs in signal context, so it only loads an atomic and calls write, and restores errno so the
// interrupted code does not see it changed.
extern "C" void onStopSignal(int signal) {
  int savedErrno = errno;
  int fd = signalPipeWrite.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // The signal number travels as one byte and is mapped back to its name by signalName when
    // read.
    auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending stop; dropping this one loses nothing.
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

std::string_view signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

// Non-blocking ends keep the handler's write and drain's reads from ever blocking; close-on-exec
// keeps them out of child programs.
bool makePipe(int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void closePipe(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

class PosixConsole : public Console {
 public:
  explicit PosixConsole(bool menuInput) {
    // Input counts as interactive only when it is a terminal whose foreground process group is
    // this process's group.
    interactive_ = menuInput && ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    const char* term = std::getenv("TERM");
    dimText_ = ::isatty(STDOUT_FILENO) == 1 && term != nullptr && std::strcmp(term, "dumb") != 0;
    // On failure the console goes on without caught stop signals; a pipe that failed stays -1 and
    // is then skipped by poll, wake and pendingSignal.
    if (!makePipe(wakePipe_) || !makePipe(signalPipe_)) {
      base::log::printf("terminal menu: cannot create pipes: %s", std::strerror(errno));
      return;
    }
    int expected = -1;
    // Only one console can claim the slot; a second keeps its pipes but leaves ownsSignals_ false,
    // so it neither installs nor restores handlers.
    if (!signalPipeWrite.compare_exchange_strong(expected, signalPipe_[1])) {
      base::log::line("terminal menu: another console already catches the stop signals");
      return;
    }
    ownsSignals_ = true;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets other system calls interrupted by a stop signal resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      ::sigaction(kStopSignals[i], &action, &previous_[i]);
    }
    // The calling thread must receive them even if its creator blocked them.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, &previousMask_);
  }

  ~PosixConsole() override {
    if (ownsSignals_) {
      for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
      ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
      // Handlers and mask are restored and the slot cleared before the pipes close, so this
      // handler does not write to a closed descriptor afterwards.
      signalPipeWrite.store(-1);
    }
    closePipe(wakePipe_);
    closePipe(signalPipe_);
  }

  bool interactive() const override { return interactive_; }
  bool dimText() const override { return dimText_; }

  ConsoleEvent next(std::optional<std::chrono::milliseconds> timeout) override {
    auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    for (;;) {
      // This order makes stop signals win over typed lines, and lines already buffered come out
      // before the end of input is reported.
      if (auto stop = pendingSignal()) return *stop;
      if (auto line = bufferedLine()) return {ConsoleEvent::Kind::Line, std::move(*line)};
      if (inputClosed_ && !closedReported_) {
        closedReported_ = true;
        return {ConsoleEvent::Kind::InputClosed, {}};
      }

      pollfd fds[3] = {{signalPipe_[0], POLLIN, 0}, {wakePipe_[0], POLLIN, 0}, {-1, POLLIN, 0}};
      // poll ignores a descriptor of -1, so standard input drops out when it is not interactive or
      // has closed.
      if (interactive_ && !inputClosed_) fds[2].fd = STDIN_FILENO;
      int wait = -1;
      if (deadline) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of polling with 0 in a busy loop; a
        // passed deadline clamps to 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      int ready = ::poll(fds, 3, wait);
      if (ready < 0) {
        // An interrupted poll simply loops; a stop signal that caused it is read at the top of the
        // loop.
        if (errno == EINTR) continue;
        base::log::printf("terminal menu: poll: %s", std::strerror(errno));
        return {ConsoleEvent::Kind::TimedOut, {}};
      }
      if (ready == 0) return {ConsoleEvent::Kind::TimedOut, {}};
      if (fds[0].revents != 0) continue;  // read at the top of the loop
      // After reading, the loop goes back to its top, where a completed line is returned.
      if (fds[2].revents != 0) readInput();
      if (fds[1].revents != 0) {
        // Several wake calls before this poll collapse into one Woken event, because the pipe is
        // drained whole.
        drain(wakePipe_[0]);
        return {ConsoleEvent::Kind::Woken, {}};
      }
    }
  }

  void wake() override {
    char byte = 1;
    // A full wake pipe drops the byte, and one pending byte already wakes the next poll.
    if (wakePipe_[1] >= 0) [[maybe_unused]]
      ssize_t written = ::write(wakePipe_[1], &byte, 1);
  }

  void write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      // A zero write or an error other than EINTR ends the loop with the rest of the text
      // unwritten.
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  std::optional<ConsoleEvent> pendingSignal() {
    if (signalPipe_[0] < 0) return std::nullopt;
    unsigned char byte = 0;
    // One byte is read per call, so two quick signals give two StopSignal events.
    if (::read(signalPipe_[0], &byte, 1) != 1) return std::nullopt;
    return ConsoleEvent{ConsoleEvent::Kind::StopSignal, std::string(signalName(byte))};
  }

  std::optional<std::string> bufferedLine() {
    auto end = input_.find('\n');
    if (end == std::string::npos) {
      // The last line of input may come without a line end.
      if (!inputClosed_ || input_.empty()) return std::nullopt;
      end = input_.size();
    }
    std::string line = input_.substr(0, end);
    // min keeps the erase in range when an unterminated last line is taken whole.
    input_.erase(0, std::min(end + 1, input_.size()));
    // A carriage return left by a CRLF line end is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  void readInput() {
    char buffer[512];
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      input_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      inputClosed_ = true;  // end of file, or EIO once the terminal has gone
    }
  }

  bool interactive_ = false;
  bool dimText_ = false;
  bool ownsSignals_ = false;
  bool inputClosed_ = false;
  bool closedReported_ = false;
  std::string input_;
  int wakePipe_[2] = {-1, -1};
  int signalPipe_[2] = {-1, -1};
  struct sigaction previous_[kStopSignals.size()]{};
  sigset_t previousMask_{};
};

}  // namespace

// Each call builds a new console; only one that claims the signal slot while no other holds it
// catches the stop signals.
std::unique_ptr<Console> Console::attach(bool menuInput) { return std::make_unique<PosixConsole>(menuInput); }

}  // namespace tarnwick::desktop::terminal
