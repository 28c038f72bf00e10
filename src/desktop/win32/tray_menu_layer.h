#pragma once

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/menu_layer.h"
#include "desktop/menu_tree.h"
#include "desktop/shown_items.h"

namespace tarnwick::desktop::win32 {

// The hidden window that owns the icon; tools find it by this class name.
inline constexpr wchar_t kTrayWindowClass[] = L"TarnwickTrayWindow";
// The notification icon's id and the message its mouse events arrive as (WM_USER + 1).
inline constexpr UINT kTrayIconId = 100;
inline constexpr UINT kTrayCallbackMessage = WM_USER + 1;

// The menu layer of the Windows notification area: one icon, a pop-up menu built from
// native menus, and a hidden window whose message loop runs on the thread that calls `Run`.
//
// The menu operations change the native menus directly from the calling thread, under one
// lock; the window thread only shows the menu and turns WM_COMMAND into a click offered on
// the entry's channel, which never waits. The icon's record is guarded by a second lock.
// When Explorer restarts ("TaskbarCreated") the icon is added again with its last image
// and hover text. WM_ENDSESSION (log-off, shut-down) removes the icon and runs the exit
// callback, as does the window's destruction after `Quit`; the callback runs once.
class TrayMenuLayer : public MenuLayer {
 public:
  TrayMenuLayer();
  ~TrayMenuLayer() override;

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

  // A balloon notification from the icon, with the icon's image; false when the icon is
  // not in the notification area (before `Run`, or the shell refused it). Any thread; the
  // shell shows it on its own, the call does not wait for the user.
  bool showBalloon(std::string_view title, std::string_view text);

  // --- for tests and tools ---
  HWND window() const { return window_.load(); }
  HMENU rootMenu() const { return rootMenu_; }
  const MenuTree& tree() const { return tree_; }

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  bool createWindow();
  void itemSelected(ItemId id);
  void showMenu();
  void endSession(bool exitFirst);
  void runExitOnce();

  // Native menus; the caller holds menuMutex_.
  void render(const EntryState& entry);
  bool addOrUpdate(const EntryState& entry);
  HMENU convertToSubMenu(ItemId id);
  void hideNative(const EntryState& entry);

  // The icon record; the caller holds iconMutex_.
  bool notify(DWORD operation);

  MenuTree tree_;

  std::mutex menuMutex_;
  HMENU rootMenu_ = nullptr;
  std::map<ItemId, HMENU> menus_;   // entry id -> the menu holding its children; 0 -> root
  std::map<ItemId, HMENU> menuOf_;  // entry id -> the menu holding the entry
  ShownItems shown_;

  std::mutex iconMutex_;
  NOTIFYICONDATAW nid_{};
  bool iconAdded_ = false;
  std::map<std::wstring, HICON> loadedImages_;

  std::atomic<HWND> window_{nullptr};
  UINT taskbarCreated_ = 0;
  bool classRegistered_ = false;
  std::atomic<bool> quitRequested_{false};
  std::atomic<bool> exitRan_{false};
  std::function<void()> onExit_;
  std::thread readyTask_;
};

}  // namespace tarnwick::desktop::win32
