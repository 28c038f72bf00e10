#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/menu_layer.h"
#include "desktop/menu_tree.h"
#include "desktop/terminal/menu_screen.h"

namespace tarnwick::desktop::terminal {

class Console;

struct TerminalOptions {
  // The menu is drawn again once changes have paused this long, so a burst of changes (a
  // sub-menu refilled slot by slot) is drawn once...
  std::chrono::milliseconds redrawPause{40};
  // ...but no later than this after the first change of the burst.
  std::chrono::milliseconds redrawLimit{250};
  // Off: no menu even on a terminal, as without one.
  bool menu = true;
};

// The menu layer for a machine without a notification area. When standard input is a
// terminal it prints the open menu as numbered lines under a status line (the tooltip),
// and a typed number clicks that entry; a sub-menu opens by its number and 0 goes back.
// Otherwise it shows no menu and writes each new tooltip to the diagnostic log. In both
// modes SIGINT, SIGTERM and SIGHUP end `Run` the way `Quit` does: the exit callback runs.
// Windows builds have no terminal menu; the layer waits for `Quit`, Ctrl+C or Ctrl+Break.
class TerminalMenuLayer : public MenuLayer {
 public:
  explicit TerminalMenuLayer(TerminalOptions options = {});
  ~TerminalMenuLayer() override;

  void Run(std::function<void()> onReady, std::function<void()> onExit) override;
  void Quit() override;

  MenuItem& AddMenuItem(std::string_view title, std::string_view tooltip) override;
  MenuItem& AddSubMenuItem(MenuItem& parent, std::string_view title, std::string_view tooltip) override;
  MenuItem& AddSubMenuItemCheckbox(MenuItem& parent, std::string_view title, std::string_view tooltip,
                                   bool checked) override;
  void AddSeparator() override;

  void SetTitle(MenuItem& item, std::string_view title) override;
  void Check(MenuItem& item) override;
  void Uncheck(MenuItem& item) override;
  void Hide(MenuItem& item) override;
  void Show(MenuItem& item) override;
  void Disable(MenuItem& item) override;

  // A terminal shows no icon; the bytes are kept and otherwise ignored.
  void SetIcon(std::string_view icoBytes) override;
  void SetTooltip(std::string_view text) override;

  // Prints a notification as a line when it happens (to the diagnostic log without a
  // terminal menu, or when `Run` is not running). Any thread; the program's notification
  // backend forwards to it.
  void printNotification(std::string_view title, std::string_view message, bool error);

  const MenuTree& tree() const { return tree_; }

 private:
  using Clock = std::chrono::steady_clock;

  void changed();
  void loop(Console& console);
  // Takes what other threads left for the console (notes, status lines) under the lock.
  void flush(Console& console, bool interactive);
  void draw(Console& console, bool force);
  void handleLine(Console& console, std::string_view line);
  void note(Console& console, std::string_view text);
  std::optional<std::chrono::milliseconds> untilRedraw() const;

  TerminalOptions options_;
  MenuTree tree_;

  mutable std::mutex mutex_;
  Console* console_ = nullptr;  // set while `Run` runs
  bool interactive_ = false;
  bool ready_ = false;
  bool quit_ = false;
  // A drawing is due: since when changes are pending and the latest of them.
  std::optional<Clock::time_point> firstChange_;
  Clock::time_point lastChange_;
  bool forceDraw_ = false;
  std::string tooltip_;
  std::string icon_;
  std::deque<std::string> statusLines_;  // tooltips not logged yet (without a terminal menu)
  std::deque<std::string> notes_;        // notifications not printed yet

  // Used only by the `Run` thread.
  std::optional<MenuScreen> screen_;
  std::string lastDrawing_;
  std::thread readyTask_;
};

}  // namespace tarnwick::desktop::terminal
