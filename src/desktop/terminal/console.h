#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The process's standard streams and stop signals, as the terminal menu uses them. The
// POSIX console reads typed lines from a terminal and turns SIGINT, SIGTERM and SIGHUP into
// events through a self-pipe; the Windows console has no menu input and turns the console's
// interrupt and break into events.
namespace tarnwick::desktop::terminal {

struct ConsoleEvent {
  enum class Kind {
    Line,         // a typed line, in `text` without its line end
    InputClosed,  // the terminal's input ended (end of file or the terminal went away)
    StopSignal,   // a request to end the program; `text` names the signal
    Woken,        // `wake` was called
    TimedOut,
  };
  Kind kind = Kind::TimedOut;
  std::string text;
};

class Console {
 public:
  // Catches the stop signals from now until the console is destroyed: they no longer end
  // the process but arrive as StopSignal events (a signal before the first `next` waits
  // for it). One console at a time per process; the previous handling comes back after.
  // `menuInput` false: standard input is never read, as if it were no terminal.
  static std::unique_ptr<Console> attach(bool menuInput = true);

  virtual ~Console() = default;

  // Whether standard input is a terminal that a person types into: this process is in its
  // foreground (a program started with "&" would be stopped at its first read).
  virtual bool interactive() const = 0;
  // Whether standard output understands the escape sequence for dim text.
  virtual bool dimText() const = 0;

  // Waits for the next event, at most `timeout` when given. Stop signals come before
  // typed lines. Called by one thread at a time.
  virtual ConsoleEvent next(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Makes the current or the next `next` return Woken; any thread.
  virtual void wake() = 0;
  // Writes to standard output whole.
  virtual void write(std::string_view text) = 0;
};

}  // namespace tarnwick::desktop::terminal
