/*
 * Implements the headless menu layer: every menu call goes straight to the MenuTree, while this
 * class's own mutex and condition variable guard the ready, quit, icon and tooltip state. Run
 * starts a thread for the ready callback, blocks until Quit sets quit_, then runs the exit
 * callback, closes every click channel and joins that thread. Test clicks ask MenuTree::clickable
 * before offering on the entry's channel, and render walks shownChildren level by level.
 */
#include "desktop/recording_menu_layer.h"

namespace tarnwick::desktop {

RecordingMenuLayer::~RecordingMenuLayer() {
  // Channels close before the join, as at the end of Run; readyTask_ is joinable only when Run
  // started it and never reached its own join.
  tree_.closeChannels();
  if (readyTask_.joinable()) readyTask_.join();
}

void RecordingMenuLayer::Run(std::function<void()> onReady, std::function<void()> onExit) {
  // The callback is moved into the thread, so it runs off the Run thread; ready_ turns true only
  // after it returns, and waitForReady waits for exactly that.
  readyTask_ = std::thread([this, onReady = std::move(onReady)] {
    if (onReady) onReady();
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
  });
  {
    std::unique_lock lock(mutex_);
    // The predicate also covers a Quit that came before Run began to wait, and spurious wakeups.
    changed_.wait(lock, [this] { return quit_; });
  }
  if (onExit) onExit();
  // This runs after onExit and before the join, so readyTask_ is no longer joinable when the
  // destructor runs.
  tree_.closeChannels();
  readyTask_.join();
}

void RecordingMenuLayer::Quit() {
  {
    std::lock_guard lock(mutex_);
    // Every call is counted, so a test sees repeated Quit calls although quit_ stays true after
    // the first.
    ++quitCalls_;
    quit_ = true;
  }
  changed_.notify_all();
}

MenuItem& RecordingMenuLayer::AddMenuItem(std::string_view title, std::string_view tooltip) {
  return tree_.add(nullptr, title, tooltip, false, false);
}

MenuItem& RecordingMenuLayer::AddSubMenuItem(MenuItem& parent, std::string_view title, std::string_view tooltip) {
  return tree_.add(&parent, title, tooltip, false, false);
}

MenuItem& RecordingMenuLayer::AddSubMenuItemCheckbox(MenuItem& parent, std::string_view title, std::string_view tooltip,
                                                     bool checked) {
  return tree_.add(&parent, title, tooltip, true, checked);
}

void RecordingMenuLayer::AddSeparator() { tree_.addSeparator(); }
void RecordingMenuLayer::SetTitle(MenuItem& item, std::string_view title) { tree_.setTitle(item, title); }
void RecordingMenuLayer::Check(MenuItem& item) { tree_.setChecked(item, true); }
void RecordingMenuLayer::Uncheck(MenuItem& item) { tree_.setChecked(item, false); }
void RecordingMenuLayer::Hide(MenuItem& item) { tree_.setHidden(item, true); }
void RecordingMenuLayer::Show(MenuItem& item) { tree_.setHidden(item, false); }
void RecordingMenuLayer::Disable(MenuItem& item) { tree_.disable(item); }

void RecordingMenuLayer::SetIcon(std::string_view icoBytes) {
  std::lock_guard lock(mutex_);
  icon_ = icoBytes;
  ++iconChanges_;
}

void RecordingMenuLayer::SetTooltip(std::string_view text) {
  std::lock_guard lock(mutex_);
  tooltip_ = text;
}

bool RecordingMenuLayer::click(MenuItem& item) {
  // An entry that is hidden or disabled, or that sits under such an entry, takes no click, and its
  // channel is never touched.
  if (!tree_.clickable(item.id())) return false;
  return item.clicked().offer();
}

bool RecordingMenuLayer::click(std::string_view title) {
  MenuItem* item = tree_.findByTitle(title);
  // Only the first entry with this title is tried, so a later entry with the same title cannot be
  // clicked by title; an unknown title gives false.
  return item != nullptr && click(*item);
}

bool RecordingMenuLayer::clickWhenReceiving(MenuItem& item, std::chrono::milliseconds deadline) {
  // With the default 5 s deadline and the 2 ms sleep below, the loop looks roughly 2500 times
  // before it gives up.
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The receiver may leave between the look and the click; then look again.
    if (item.clicked().hasReceiver() && click(item)) return true;
    // A closed channel never gets a receiver again, so the loop ends at once instead of waiting
    // out the deadline.
    if (item.clicked().closed() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void RecordingMenuLayer::renderMenu(ItemId parent, int depth, std::string& out) const {
  for (const auto& entry : tree_.shownChildren(parent)) {
    // Two spaces per level: an entry in a sub-menu of a sub-menu starts with four spaces.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    if (entry.separator) {
      out += "---\n";
      continue;
    }
    // A checked entry shows "[x] " even when it is not marked checkable.
    if (entry.checked) {
      out += "[x] ";
    } else if (entry.checkable) {
      out += "[ ] ";
    }
    out += entry.title;
    if (entry.disabled) out += " (disabled)";
    out += '\n';
    // Children of a hidden entry are never reached, because shownChildren leaves the hidden entry
    // out.
    renderMenu(entry.id, depth + 1, out);
  }
}

std::string RecordingMenuLayer::render() const {
  std::string out;
  renderMenu(0, 0, out);
  return out;
}

std::string RecordingMenuLayer::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::size_t RecordingMenuLayer::iconChanges() const {
  std::lock_guard lock(mutex_);
  return iconChanges_;
}

std::string RecordingMenuLayer::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

bool RecordingMenuLayer::waitForReady(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [this] { return ready_; });
}

bool RecordingMenuLayer::quitRequested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

std::size_t RecordingMenuLayer::quitCalls() const {
  std::lock_guard lock(mutex_);
  return quitCalls_;
}

}  // namespace tarnwick::desktop
