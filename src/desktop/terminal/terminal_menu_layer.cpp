/*
 * Drives the menu layer on a console. `Run` attaches the console, runs the ready callback on its
 * own thread, and loops until a stop signal, closed input or `Quit`. Other threads edit the tree
 * and tooltip; those calls only record change times under `mutex_` and wake the console. `loop`
 * turns those times into one debounced drawing through `MenuScreen`, and `handleLine` handles
 * typed lines. Notes and tooltip lines queue under the lock, and `flush` writes them on the loop
 * thread to the console or the log.
 */
#include "desktop/terminal/terminal_menu_layer.h"

#include <utility>

#include "base/log.h"
#include "desktop/terminal/console.h"

namespace tarnwick::desktop::terminal {
namespace {

constexpr std::string_view kPrompt = "> ";
// Tooltips kept for the log while `Run` has not started.
constexpr std::size_t kStatusBacklog = 64;

}  // namespace

TerminalMenuLayer::TerminalMenuLayer(TerminalOptions options) : options_(options) {}

// `readyTask_` is joinable here only if `Run` started it and never reached its own join.
TerminalMenuLayer::~TerminalMenuLayer() {
  tree_.closeChannels();
  if (readyTask_.joinable()) readyTask_.join();
}

void TerminalMenuLayer::Run(std::function<void()> onReady, std::function<void()> onExit) {
  // Attached before anything else, so a stop signal during start-up takes the same path.
  auto console = Console::attach(options_.menu);
  screen_.emplace(console->dimText());
  {
    // Published under the lock so that `changed`, `Quit` and `printNotification` on other threads
    // can wake the console; it is cleared again before the console is destroyed.
    std::lock_guard lock(mutex_);
    console_ = console.get();
    interactive_ = console->interactive();
  }
  base::log::line(console->interactive() ? "terminal menu: type a number and Enter"
                                         : "terminal menu: no terminal on standard input, running without a menu");
  // The ready callback runs off the loop thread, so signals and input are served while it builds
  // the menu. Once it returns, the menu counts as ready and the first drawing is forced.
  readyTask_ = std::thread([this, onReady = std::move(onReady)] {
    if (onReady) onReady();
    std::lock_guard lock(mutex_);
    ready_ = true;
    // The first drawing: the menu that the ready callback built.
    lastChange_ = Clock::now();
    // An earlier pending change keeps its time, so `redrawLimit` still counts from the start of
    // the burst.
    if (!firstChange_) firstChange_ = lastChange_;
    forceDraw_ = true;
    if (console_ != nullptr) console_->wake();
  });

  loop(*console);

  {
    std::lock_guard lock(mutex_);
    // After this nothing wakes the console, and later notifications go straight to the log.
    quit_ = true;
    console_ = nullptr;
  }
  if (onExit) onExit();
  tree_.closeChannels();
  // The ready thread captures `this`, so `Run` waits for a callback that is still running.
  readyTask_.join();
  // Prints notes queued after the loop ended.
  flush(*console, console->interactive());
}

void TerminalMenuLayer::loop(Console& console) {
  const bool interactive = console.interactive();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
    }
    flush(console, interactive);
    // A drawing happens only on a terminal, once its time is zero or less; otherwise the loop
    // waits for events.
    auto wait = untilRedraw();
    if (interactive && wait && wait->count() <= 0) {
      bool force = false;
      {
        std::lock_guard lock(mutex_);
        // Clearing `firstChange_` closes the burst, so a change arriving after this starts a new
        // one.
        firstChange_.reset();
        force = std::exchange(forceDraw_, false);
      }
      draw(console, force);
      continue;
    }
    // Without a terminal there is no time limit: only wakes, signals and input matter.
    auto event = console.next(interactive ? wait : std::nullopt);
    switch (event.kind) {
      case ConsoleEvent::Kind::StopSignal:
        base::log::printf("terminal menu: %s received, quitting", event.text);
        return;
      case ConsoleEvent::Kind::InputClosed: base::log::line("terminal menu: input closed, quitting"); return;
      case ConsoleEvent::Kind::Line: handleLine(console, event.text); break;
      // Both go back to the top, which flushes and checks the drawing time again.
      case ConsoleEvent::Kind::Woken:
      case ConsoleEvent::Kind::TimedOut: break;
    }
  }
}

// Due at the earlier of `redrawPause` after the last change and `redrawLimit` after the first.
// With 40 and 250, changes at 0 and 30 ms draw at 70 ms, and changes every 30 ms without end draw
// at 250 ms. The wait rounds up so it never ends early, and there is none before ready or with
// nothing pending.
std::optional<std::chrono::milliseconds> TerminalMenuLayer::untilRedraw() const {
  std::lock_guard lock(mutex_);
  if (!ready_ || !firstChange_) return std::nullopt;
  auto due = std::min(lastChange_ + options_.redrawPause, *firstChange_ + options_.redrawLimit);
  return std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
}

void TerminalMenuLayer::flush(Console& console, bool interactive) {
  std::deque<std::string> notes;
  std::deque<std::string> statusLines;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock, so console writes and logging run without holding it.
    notes.swap(notes_);
    statusLines.swap(statusLines_);
  }
  // With a menu the status line shows the tooltip; only the log needs each one.
  if (!interactive) {
    for (const auto& status : statusLines) base::log::printf("status: %s", status);
  }
  for (const auto& text : notes) {
    if (interactive) {
      note(console, text);
    } else {
      base::log::printf("notification: %s", text);
    }
  }
}

void TerminalMenuLayer::draw(Console& console, bool force) {
  std::string status;
  {
    std::lock_guard lock(mutex_);
    status = tooltip_;
  }
  std::string drawing = screen_->render(tree_, status);
  // A forced drawing is written even when unchanged, so the prompt comes back after each typed
  // line.
  if (drawing == lastDrawing_ && !force) return;
  lastDrawing_ = drawing;
  console.write("\n" + drawing + std::string(kPrompt));
}

void TerminalMenuLayer::note(Console& console, std::string_view text) {
  console.write("\n* " + std::string(text) + "\n" + std::string(kPrompt));
}

void TerminalMenuLayer::handleLine(Console& console, std::string_view line) {
  auto choice = screen_->choose(tree_, line);
  using Kind = MenuScreen::Choice::Kind;
  switch (choice.kind) {
    case Kind::Click: {
      MenuItem* item = tree_.item(choice.id);
      // A missing item, or a click the item's channel refused, is reported and schedules no
      // drawing.
      if (item == nullptr || !item->clicked().offer()) {
        note(console, "busy: \"" + choice.title + "\" was not taken, try again in a moment");
        return;
      }
      break;
    }
    case Kind::Unavailable: note(console, "\"" + choice.title + "\" is not available now"); return;
    case Kind::NotANumber: note(console, "type one of the numbers shown"); return;
    case Kind::Nothing:
    case Kind::Back:
    case Kind::Opened: break;
  }
  // Drawn after the usual pause, so the changes a click causes are in the same drawing.
  std::lock_guard lock(mutex_);
  // Every accepted line, even an empty one, forces the next drawing, which still waits out
  // `redrawPause`.
  forceDraw_ = true;
  auto now = Clock::now();
  if (!firstChange_) firstChange_ = now;
  lastChange_ = now;
}

void TerminalMenuLayer::changed() {
  std::lock_guard lock(mutex_);
  bool first = !firstChange_;
  lastChange_ = Clock::now();
  if (first) firstChange_ = lastChange_;
  // Only the first change of a burst needs to wake the loop; it then waits out the burst.
  if (first && console_ != nullptr && interactive_) console_->wake();
}

// Callable from any thread; called before `Run`, it makes `loop` return at once.
void TerminalMenuLayer::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  if (console_ != nullptr) console_->wake();
}

MenuItem& TerminalMenuLayer::AddMenuItem(std::string_view title, std::string_view tooltip) {
  // Every tree edit below is followed by `changed`, which schedules the drawing.
  MenuItem& item = tree_.add(nullptr, title, tooltip, false, false);
  changed();
  return item;
}

MenuItem& TerminalMenuLayer::AddSubMenuItem(MenuItem& parent, std::string_view title, std::string_view tooltip) {
  MenuItem& item = tree_.add(&parent, title, tooltip, false, false);
  changed();
  return item;
}

MenuItem& TerminalMenuLayer::AddSubMenuItemCheckbox(MenuItem& parent, std::string_view title, std::string_view tooltip,
                                                    bool checked) {
  MenuItem& item = tree_.add(&parent, title, tooltip, true, checked);
  changed();
  return item;
}

void TerminalMenuLayer::AddSeparator() {
  tree_.addSeparator();
  changed();
}

void TerminalMenuLayer::SetTitle(MenuItem& item, std::string_view title) {
  tree_.setTitle(item, title);
  changed();
}

void TerminalMenuLayer::Check(MenuItem& item) {
  tree_.setChecked(item, true);
  changed();
}

void TerminalMenuLayer::Uncheck(MenuItem& item) {
  tree_.setChecked(item, false);
  changed();
}

void TerminalMenuLayer::Hide(MenuItem& item) {
  tree_.setHidden(item, true);
  changed();
}

void TerminalMenuLayer::Show(MenuItem& item) {
  tree_.setHidden(item, false);
  changed();
}

void TerminalMenuLayer::Disable(MenuItem& item) {
  tree_.disable(item);
  changed();
}

void TerminalMenuLayer::SetIcon(std::string_view icoBytes) {
  std::lock_guard lock(mutex_);
  icon_ = icoBytes;
}

void TerminalMenuLayer::SetTooltip(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged tooltip neither queues a status line nor counts as a change.
    if (text == tooltip_) return;
    tooltip_ = text;
    // Holds at most 64 lines, for instance while nothing flushes before `Run`; the 65th drops the
    // oldest.
    if (statusLines_.size() == kStatusBacklog) statusLines_.pop_front();
    statusLines_.emplace_back(text);
    // Without a terminal menu the loop must wake to log the line; with one, `changed` schedules
    // the drawing that shows it.
    if (console_ != nullptr && !interactive_) console_->wake();
  }
  changed();
}

void TerminalMenuLayer::printNotification(std::string_view title, std::string_view message, bool error) {
  // Title "Sync", message "disk full" and `error` set give "error: Sync: disk full".
  std::string text = std::string(error ? "error: " : "") + std::string(title);
  if (!message.empty()) text += ": " + std::string(message);
  std::lock_guard lock(mutex_);
  // Before `Run` or after it ends, the note is logged at once.
  if (console_ == nullptr) {
    base::log::printf("notification: %s", text);
    return;
  }
  notes_.push_back(std::move(text));
  console_->wake();
}

}  // namespace tarnwick::desktop::terminal
