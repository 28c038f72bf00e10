#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "desktop/click_channel.h"

// The tray icon and its pop-up menu, as the controller sees them. Each system has one
// implementation (the notification area on Windows, a status notifier on Linux desktops,
// a numbered menu in a terminal); tests use RecordingMenuLayer.
namespace tarnwick::desktop {

// Entry ids are unique for the layer's life and given in creation order from 1 on;
// separators draw from the same counter. 0 stands for the root menu.
using ItemId = std::uint32_t;

// One menu entry. Created only by the layer's add operations and owned by the layer, so a
// reference stays valid for the layer's whole life.
class MenuItem {
 public:
  MenuItem(ItemId id, const MenuItem* parent) : id_(id), parent_(parent) {}
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  ItemId id() const { return id_; }
  // The entry whose sub-menu holds this one; null for an entry of the root menu.
  const MenuItem* parent() const { return parent_; }
  ItemId parentId() const { return parent_ ? parent_->id() : 0; }
  // One event per click, delivered only to a receiver waiting at that moment.
  ClickChannel& clicked() { return clicked_; }

 private:
  ItemId id_;
  const MenuItem* parent_;
  ClickChannel clicked_;
};

// Contract shared by every implementation:
// - `Run` blocks on the calling thread (the program's main thread) until the layer ends;
//   the ready callback runs on a task of its own once the icon and the empty root menu
//   exist, the exit callback on the `Run` thread before `Run` returns. When `Run` ends,
//   every entry's click channel is closed, so tasks waiting for clicks finish.
// - Every other operation may be called from any thread, before or during `Run`. None
//   reports errors: a failure goes to the diagnostic log.
// - Entries sit among their shown siblings in creation order. `Hide` takes an entry (and
//   its sub-menu) out of its menu; `Show` puts it back at its former place. `SetTitle`,
//   `Check`, `Uncheck` and `Disable` show a hidden entry again.
// - A disabled entry is greyed and reports no clicks; there is no way back to enabled.
// - An entry gets a sub-menu when its first child is added.
// - Whether a click on an entry that has a sub-menu is reported depends on the layer (the
//   Windows menu reports none); callers accept it either way.
class MenuLayer {
 public:
  virtual ~MenuLayer() = default;

  virtual void Run(std::function<void()> onReady, std::function<void()> onExit) = 0;
  // Ends `Run`; only the first call has an effect.
  virtual void Quit() = 0;

  virtual MenuItem& AddMenuItem(std::string_view title, std::string_view tooltip) = 0;
  virtual MenuItem& AddSubMenuItem(MenuItem& parent, std::string_view title, std::string_view tooltip) = 0;
  virtual MenuItem& AddSubMenuItemCheckbox(MenuItem& parent, std::string_view title, std::string_view tooltip,
                                           bool checked) = 0;
  // A separator line at the end of the root menu; sub-menus have none.
  virtual void AddSeparator() = 0;

  virtual void SetTitle(MenuItem& item, std::string_view title) = 0;
  virtual void Check(MenuItem& item) = 0;
  virtual void Uncheck(MenuItem& item) = 0;
  virtual void Hide(MenuItem& item) = 0;
  virtual void Show(MenuItem& item) = 0;
  virtual void Disable(MenuItem& item) = 0;

  // The icon's image, as the bytes of an ICO file.
  virtual void SetIcon(std::string_view icoBytes) = 0;
  // The text shown when the pointer rests on the icon.
  virtual void SetTooltip(std::string_view text) = 0;
};

}  // namespace tarnwick::desktop
