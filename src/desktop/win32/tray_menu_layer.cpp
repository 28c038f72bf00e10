#include "desktop/win32/tray_menu_layer.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "desktop/tray_placement.h"
#include "desktop/win32/icon_file.h"
#include "desktop/win32/text_fields.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::desktop::win32 {

using platform::win32::wide;

namespace {

// Menu text reads "&" as the mark of a keyboard shortcut; titles (node names among them)
// are shown as written.
std::wstring menuText(std::string_view title) {
  std::wstring text = wide(title);
  std::wstring escaped;
  escaped.reserve(text.size());
  for (wchar_t c : text) {
    escaped.push_back(c);
    if (c == L'&') escaped.push_back(L'&');
  }
  return escaped;
}

std::string lastErrorText() { return platform::win32::lastError().message(); }

std::optional<Rect> iconScreenRect(HWND window) {
  using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
  // Resolved by name: shells before Windows 7 do not offer it.
  static const auto getRect = [] {
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    return shell ? reinterpret_cast<GetRect>(reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconGetRect")))
                 : nullptr;
  }();
  if (getRect == nullptr) return std::nullopt;
  NOTIFYICONIDENTIFIER identifier{};
  identifier.cbSize = sizeof identifier;
  identifier.hWnd = window;
  identifier.uID = kTrayIconId;
  RECT rect{};
  if (FAILED(getRect(&identifier, &rect))) return std::nullopt;
  Rect found{rect.left, rect.top, rect.right, rect.bottom};
  if (found.empty()) return std::nullopt;
  return found;
}

// The work area of the monitor under the pointer, so the menu stays on that screen.
std::optional<Rect> workAreaAt(POINT cursor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
      monitor && GetMonitorInfoW(monitor, &info)) {
    return Rect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  }
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
  return Rect{area.left, area.top, area.right, area.bottom};
}

}  // namespace

TrayMenuLayer::TrayMenuLayer() {
  // The root menu exists from the start, so entries added before `Run` are in place at once.
  rootMenu_ = CreatePopupMenu();
  if (rootMenu_ == nullptr) base::log::printf("Unable to create menu: %v", lastErrorText());
  menus_[0] = rootMenu_;
  nid_.cbSize = sizeof nid_;
  nid_.uID = kTrayIconId;
  nid_.uCallbackMessage = kTrayCallbackMessage;
  nid_.uFlags = NIF_MESSAGE;
}

TrayMenuLayer::~TrayMenuLayer() {
  tree_.closeChannels();
  if (readyTask_.joinable()) readyTask_.join();
  if (HWND window = window_.exchange(nullptr)) DestroyWindow(window);
  {
    std::lock_guard lock(menuMutex_);
    // Sub-menus of hidden entries are not attached to any menu; the root takes the rest along.
    for (const auto& [id, menu] : menus_) {
      if (id != 0 && !menuOf_.contains(id)) DestroyMenu(menu);
    }
    if (rootMenu_ != nullptr) DestroyMenu(rootMenu_);
  }
  std::lock_guard lock(iconMutex_);
  for (const auto& [path, icon] : loadedImages_) DestroyIcon(icon);
}

// --- window and message loop ---

bool TrayMenuLayer::createWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &TrayMenuLayer::windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kTrayWindowClass;
  if (RegisterClassExW(&windowClass) != 0) {
    classRegistered_ = true;
  } else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    base::log::printf("Unable to init instance: register window class: %v", lastErrorText());
    return false;
  }

  HWND window = CreateWindowExW(0, kTrayWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (window == nullptr) {
    base::log::printf("Unable to init instance: create window: %v", lastErrorText());
    return false;
  }
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  // An elevated instance (TUN mode) would not hear these from the shell, which runs with
  // lower rights, and the icon would stay away after Explorer restarts.
  for (UINT message : {taskbarCreated_, kTrayCallbackMessage}) {
    if (message != 0) ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
  }
  window_ = window;

  std::lock_guard lock(iconMutex_);
  nid_.hWnd = window;
  // Without a notification area yet (Explorer still starting at log-on) the icon comes
  // with the TaskbarCreated broadcast.
  if (!notify(NIM_ADD)) base::log::line("tray icon not added yet; waiting for the notification area");
  return true;
}

void TrayMenuLayer::Run(std::function<void()> onReady, std::function<void()> onExit) {
  onExit_ = std::move(onExit);
  if (rootMenu_ == nullptr || !createWindow()) {
    // Without a window nobody could ever quit; end at once the way a quit does.
    endSession(false);
    tree_.closeChannels();
    return;
  }
  if (onReady) readyTask_ = std::thread(std::move(onReady));
  if (quitRequested_) PostMessageW(window_, WM_CLOSE, 0, 0);

  MSG message;
  for (;;) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) {
      base::log::printf("Error at message loop: %v", lastErrorText());
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  if (HWND window = window_.exchange(nullptr)) DestroyWindow(window);
  if (classRegistered_) UnregisterClassW(kTrayWindowClass, GetModuleHandleW(nullptr));
  classRegistered_ = false;
  endSession(false);
  tree_.closeChannels();
  if (readyTask_.joinable()) readyTask_.join();
}

void TrayMenuLayer::Quit() {
  if (quitRequested_.exchange(true)) return;
  // Before `Run` has a window, `Run` sees the request itself.
  if (HWND window = window_.load()) PostMessageW(window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK TrayMenuLayer::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TrayMenuLayer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->handle(window, message, wParam, lParam);
}

LRESULT TrayMenuLayer::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Menu commands carry no control handle; the id is the low word.
      if (lParam == 0 && HIWORD(wParam) == 0) itemSelected(LOWORD(wParam));
      return 0;
    case WM_CLOSE:
      window_ = nullptr;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      endSession(false);
      PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      // wParam is false when the log-off or shut-down was called off.
      if (wParam) endSession(true);
      return 0;
    default: break;
  }
  if (message == kTrayCallbackMessage) {
    if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_RBUTTONUP) showMenu();
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    std::lock_guard lock(iconMutex_);
    if (!notify(NIM_ADD)) base::log::printf("Unable to add the tray icon again: %v", lastErrorText());
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void TrayMenuLayer::endSession(bool exitFirst) {
  // At log-off Windows gives the program only moments, so the exit callback (which stops
  // the engine and puts the proxy setting back) goes before the icon; on a quit the icon
  // goes first, so none is left behind when the program ends soon after the callback.
  if (exitFirst) runExitOnce();
  {
    std::lock_guard lock(iconMutex_);
    if (iconAdded_) {
      Shell_NotifyIconW(NIM_DELETE, &nid_);
      iconAdded_ = false;
    }
  }
  runExitOnce();
}

void TrayMenuLayer::runExitOnce() {
  if (!exitRan_.exchange(true) && onExit_) onExit_();
}

void TrayMenuLayer::itemSelected(ItemId id) {
  MenuItem* item = tree_.item(id);
  if (item == nullptr) {
    base::log::printf("No menu item with ID %v", id);
    return;
  }
  // Windows sends nothing for greyed entries or entries that open a sub-menu; a command
  // posted from elsewhere is held to the same rule. The click waits for nobody.
  if (!tree_.clickable(id) || tree_.hasChildren(id)) return;
  item->clicked().offer();
}

void TrayMenuLayer::showMenu() {
  HWND window = window_.load();
  if (window == nullptr) return;
  POINT cursor{};
  if (!GetCursorPos(&cursor)) cursor = {0, 0};
  Point anchor = menuAnchorPoint(iconScreenRect(window), {cursor.x, cursor.y}, workAreaAt(cursor));
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window);
  if (!TrackPopupMenu(rootMenu_, TPM_RIGHTBUTTON | TPM_CENTERALIGN | TPM_BOTTOMALIGN | TPM_VERTICAL, anchor.x, anchor.y,
                      0, window, nullptr)) {
    return;
  }
  PostMessageW(window, WM_NULL, 0, 0);
}

// --- menu operations ---

MenuItem& TrayMenuLayer::AddMenuItem(std::string_view title, std::string_view tooltip) {
  std::lock_guard lock(menuMutex_);
  MenuItem& item = tree_.add(nullptr, title, tooltip, false, false);
  render(*tree_.entry(item.id()));
  return item;
}

MenuItem& TrayMenuLayer::AddSubMenuItem(MenuItem& parent, std::string_view title, std::string_view tooltip) {
  std::lock_guard lock(menuMutex_);
  MenuItem& item = tree_.add(&parent, title, tooltip, false, false);
  render(*tree_.entry(item.id()));
  return item;
}

MenuItem& TrayMenuLayer::AddSubMenuItemCheckbox(MenuItem& parent, std::string_view title, std::string_view tooltip,
                                                bool checked) {
  std::lock_guard lock(menuMutex_);
  MenuItem& item = tree_.add(&parent, title, tooltip, true, checked);
  render(*tree_.entry(item.id()));
  return item;
}

void TrayMenuLayer::AddSeparator() {
  std::lock_guard lock(menuMutex_);
  ItemId id = tree_.addSeparator();
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
  info.fType = MFT_SEPARATOR;
  info.wID = id;
  std::size_t position = shown_.insert(0, id);
  if (!InsertMenuItemW(rootMenu_, static_cast<UINT>(position), TRUE, &info)) {
    shown_.remove(0, id);
    base::log::printf("Unable to addSeparator: %v", lastErrorText());
    return;
  }
  menuOf_[id] = rootMenu_;
}

void TrayMenuLayer::SetTitle(MenuItem& item, std::string_view title) {
  std::lock_guard lock(menuMutex_);
  render(tree_.setTitle(item, title));
}

void TrayMenuLayer::Check(MenuItem& item) {
  std::lock_guard lock(menuMutex_);
  render(tree_.setChecked(item, true));
}

void TrayMenuLayer::Uncheck(MenuItem& item) {
  std::lock_guard lock(menuMutex_);
  render(tree_.setChecked(item, false));
}

void TrayMenuLayer::Hide(MenuItem& item) {
  std::lock_guard lock(menuMutex_);
  render(tree_.setHidden(item, true));
}

void TrayMenuLayer::Show(MenuItem& item) {
  std::lock_guard lock(menuMutex_);
  render(tree_.setHidden(item, false));
}

void TrayMenuLayer::Disable(MenuItem& item) {
  std::lock_guard lock(menuMutex_);
  render(tree_.disable(item));
}

void TrayMenuLayer::render(const EntryState& entry) {
  if (entry.hidden) {
    hideNative(entry);
  } else if (!addOrUpdate(entry)) {
    base::log::printf("Unable to addOrUpdateMenuItem: %v", lastErrorText());
  }
}

bool TrayMenuLayer::addOrUpdate(const EntryState& entry) {
  std::wstring text = menuText(entry.title);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;
  info.fType = MFT_STRING;
  info.wID = entry.id;
  info.dwTypeData = text.data();
  info.cch = static_cast<UINT>(text.size());
  info.fState = (entry.disabled ? MFS_DISABLED : 0u) | (entry.checked ? MFS_CHECKED : 0u);

  HMENU menu = nullptr;
  if (auto found = menus_.find(entry.parent); found != menus_.end()) {
    menu = found->second;
    if (shown_.contains(entry.parent, entry.id)) {
      if (SetMenuItemInfoW(menu, entry.id, FALSE, &info)) return true;
      // The native entry is gone; take the stale record out and insert afresh.
      RemoveMenu(menu, entry.id, MF_BYCOMMAND);
      shown_.remove(entry.parent, entry.id);
    }
  } else {
    // The parent's first child: the parent becomes a sub-menu entry.
    menu = convertToSubMenu(entry.parent);
    if (menu == nullptr) return false;
  }

  if (auto children = menus_.find(entry.id); children != menus_.end()) {
    info.fMask |= MIIM_SUBMENU;
    info.hSubMenu = children->second;
  }
  std::size_t position = shown_.insert(entry.parent, entry.id);
  if (!InsertMenuItemW(menu, static_cast<UINT>(position), TRUE, &info)) {
    shown_.remove(entry.parent, entry.id);
    return false;
  }
  menuOf_[entry.id] = menu;
  return true;
}

HMENU TrayMenuLayer::convertToSubMenu(ItemId id) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  // A hidden parent gets its sub-menu attached when it is shown again.
  if (auto holder = menuOf_.find(id); holder != menuOf_.end()) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_SUBMENU;
    info.hSubMenu = menu;
    SetMenuItemInfoW(holder->second, id, FALSE, &info);
  }
  menus_[id] = menu;
  return menu;
}

void TrayMenuLayer::hideNative(const EntryState& entry) {
  auto found = menus_.find(entry.parent);
  if (found == menus_.end() || !shown_.contains(entry.parent, entry.id)) return;
  // RemoveMenu keeps the entry's own sub-menu alive for when it is shown again.
  SetLastError(0);
  if (!RemoveMenu(found->second, entry.id, MF_BYCOMMAND) && GetLastError() != 0) {
    base::log::printf("Unable to hideMenuItem: %v", lastErrorText());
    return;
  }
  shown_.remove(entry.parent, entry.id);
  menuOf_.erase(entry.id);
}

// --- icon ---

bool TrayMenuLayer::notify(DWORD operation) {
  if (nid_.hWnd == nullptr) return false;
  nid_.cbSize = sizeof nid_;
  if (!Shell_NotifyIconW(operation, &nid_)) return false;
  if (operation == NIM_ADD) iconAdded_ = true;
  return true;
}

void TrayMenuLayer::SetIcon(std::string_view icoBytes) {
  auto path = iconFileFor(icoBytes);
  if (!path) {
    base::log::printf("Unable to write icon data to temp file: %v", path.error().text());
    return;
  }
  std::lock_guard lock(iconMutex_);
  HICON icon = nullptr;
  if (auto loaded = loadedImages_.find(path->native()); loaded != loadedImages_.end()) {
    icon = loaded->second;
  } else {
    icon = loadIconFile(*path);
    if (icon == nullptr) {
      base::log::printf("Unable to set icon: %v", lastErrorText());
      return;
    }
    loadedImages_.emplace(path->native(), icon);
  }
  nid_.hIcon = icon;
  nid_.uFlags |= NIF_ICON;
  if (iconAdded_ && !notify(NIM_MODIFY)) base::log::printf("Unable to set icon: %v", lastErrorText());
}

void TrayMenuLayer::SetTooltip(std::string_view text) {
  std::lock_guard lock(iconMutex_);
  copyToField(nid_.szTip, text);
  nid_.uFlags |= NIF_TIP;
  if (iconAdded_ && !notify(NIM_MODIFY)) base::log::printf("Unable to set tooltip: %v", lastErrorText());
}

bool TrayMenuLayer::showBalloon(std::string_view title, std::string_view text) {
  std::lock_guard lock(iconMutex_);
  if (!iconAdded_) return false;
  NOTIFYICONDATAW balloon{};
  balloon.cbSize = sizeof balloon;
  balloon.hWnd = nid_.hWnd;
  balloon.uID = kTrayIconId;
  balloon.uFlags = NIF_INFO;
  copyToField(balloon.szInfoTitle, title);
  copyToField(balloon.szInfo, text);
  if (nid_.hIcon != nullptr) {
    balloon.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    balloon.hBalloonIcon = nid_.hIcon;
  } else {
    balloon.dwInfoFlags = NIIF_INFO;
  }
  return Shell_NotifyIconW(NIM_MODIFY, &balloon) != FALSE;
}

}  // namespace tarnwick::desktop::win32
