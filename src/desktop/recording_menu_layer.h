#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/menu_layer.h"
#include "desktop/menu_tree.h"

namespace tarnwick::desktop {

// A menu layer without a screen, for tests: keeps the menu as data, lets the test click
// entries as a person would, and runs like a real layer (`Run` blocks until `Quit`, the
// ready callback on a task of its own, the exit callback on the `Run` thread).
class RecordingMenuLayer : public MenuLayer {
 public:
  RecordingMenuLayer() = default;
  ~RecordingMenuLayer() override;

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

  void SetIcon(std::string_view icoBytes) override;
  void SetTooltip(std::string_view text) override;

  // --- for tests ---

  const MenuTree& tree() const { return tree_; }
  EntryState state(const MenuItem& item) const { return *tree_.entry(item.id()); }
  // The first entry created with this title (shown or not); null when there is none.
  MenuItem* find(std::string_view title) const { return tree_.findByTitle(title); }

  // A click as a person makes it: only on an entry that can be clicked now (shown, not
  // disabled, inside shown menus). True when a receiver took it; false when the entry
  // cannot be clicked or nobody waited, and the click is gone.
  // An entry with a sub-menu can be clicked too, as in a terminal menu.
  bool click(MenuItem& item);
  bool click(std::string_view title);
  // Waits (up to `deadline`) until a receiver waits on the entry, then clicks; for tests
  // that must not lose a click to a controller that is still busy.
  bool clickWhenReceiving(MenuItem& item, std::chrono::milliseconds deadline = std::chrono::seconds(5));

  // The shown menu as indented lines: "[x] " before a checked entry, "[ ] " before an
  // unchecked check box, " (disabled)" after a disabled one, "---" for a separator.
  std::string render() const;

  std::string icon() const;
  std::size_t iconChanges() const;
  std::string tooltip() const;

  // Whether the ready callback has returned; waits up to `deadline`.
  bool waitForReady(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
  bool quitRequested() const;
  std::size_t quitCalls() const;

 private:
  void renderMenu(ItemId parent, int depth, std::string& out) const;

  MenuTree tree_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ready_ = false;
  bool quit_ = false;
  std::size_t quitCalls_ = 0;
  std::string icon_;
  std::size_t iconChanges_ = 0;
  std::string tooltip_;
  std::thread readyTask_;
};

}  // namespace tarnwick::desktop
