#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "desktop/terminal/console.h"

namespace tarnwick::desktop::terminal {
namespace {

// Set by the console's interrupt and break handlers. The C runtime runs them on a thread of
// their own, but they still only set this flag; `next` looks at it between short waits.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
  stopSignal = signal;
  stopRequested = 1;
}

constexpr std::chrono::milliseconds kSignalPoll{100};

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGBREAK";
  }
}

// Without a terminal menu on Windows (the notification-area icon is the menu there), the
// console only waits: for `wake`, a stop, or the time-out.
class WindowsConsole : public Console {
 public:
  WindowsConsole() {
    stopRequested = 0;
    previousInterrupt_ = std::signal(SIGINT, onStopSignal);
    previousBreak_ = std::signal(SIGBREAK, onStopSignal);
    previousTerminate_ = std::signal(SIGTERM, onStopSignal);
  }

  ~WindowsConsole() override {
    std::signal(SIGINT, previousInterrupt_);
    std::signal(SIGBREAK, previousBreak_);
    std::signal(SIGTERM, previousTerminate_);
  }

  bool interactive() const override { return false; }
  bool dimText() const override { return false; }

  ConsoleEvent next(std::optional<std::chrono::milliseconds> timeout) override {
    auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopRequested != 0) {
        stopRequested = 0;
        return {ConsoleEvent::Kind::StopSignal, signalName(stopSignal)};
      }
      if (woken_) {
        woken_ = false;
        return {ConsoleEvent::Kind::Woken, {}};
      }
      auto until = std::chrono::steady_clock::now() + kSignalPoll;
      if (deadline && *deadline <= std::chrono::steady_clock::now()) return {ConsoleEvent::Kind::TimedOut, {}};
      if (deadline && *deadline < until) until = *deadline;
      changed_.wait_until(lock, until);
    }
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  using Handler = void (*)(int);
  Handler previousInterrupt_ = SIG_DFL;
  Handler previousBreak_ = SIG_DFL;
  Handler previousTerminate_ = SIG_DFL;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<Console> Console::attach(bool) { return std::make_unique<WindowsConsole>(); }

}  // namespace tarnwick::desktop::terminal
