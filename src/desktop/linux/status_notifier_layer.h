#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/menu_layer.h"
#include "desktop/menu_tree.h"

namespace tarnwick::desktop {

struct StatusNotifierOptions {
  // The message bus to use; empty for the desktop session's bus.
  std::string busAddress;
  // What the item tells the panel about itself.
  std::string id = "tarnwick";
  std::string title = "Tarnwick";
};

// The tray on Linux desktops: an org.kde.StatusNotifierItem whose menu is exported as
// com.canonical.dbusmenu, registered with the session's org.kde.StatusNotifierWatcher (and
// again whenever the watcher's owner changes, as when the panel restarts).
//
// `Run` registers the item, then runs a GLib main loop on the calling thread; every D-Bus
// call is answered there, and SIGINT, SIGTERM and SIGHUP (the session ending) end the loop
// the way `Quit` does. The other operations may come from any thread: they change the menu
// data at once and leave the signals to the loop, which sends one ItemsPropertiesUpdated and
// one LayoutUpdated for each burst of changes. A "clicked" event on an entry that can be
// clicked now is offered on its channel and dropped when nobody waits. `SetIcon` takes ICO
// or PNG bytes and exports them as IconPixmap at 16, 22, 32 and 48 pixels.
class StatusNotifierLayer : public MenuLayer {
 public:
  // Opens the layer's own connection to the bus; nothing is exported before `Run`.
  static base::Result<std::unique_ptr<StatusNotifierLayer>> connect(StatusNotifierOptions options = {});
  ~StatusNotifierLayer() override;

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

  const MenuTree& tree() const;
  // The bus name the item registers under ("org.kde.StatusNotifierItem-<pid>-<n>").
  const std::string& busName() const;

 private:
  friend base::Result<std::unique_ptr<MenuLayer>> openStatusNotifierLayer(StatusNotifierOptions options);
  struct Impl;
  explicit StatusNotifierLayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The tray layer when the session bus has a StatusNotifierWatcher (a panel that hosts status
// notifier items); otherwise the reason there is none, for the caller to log before it falls
// back to another layer.
base::Result<std::unique_ptr<MenuLayer>> openStatusNotifierLayer(StatusNotifierOptions options = {});

}  // namespace tarnwick::desktop
