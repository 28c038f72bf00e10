/*
 * Shows notifications on Windows. `makeTrayDesktop` pairs a tray menu layer with a backend that
 * logs each notification and shows it as a balloon on that layer while the layer still exists.
 * `showStandaloneNotice` needs no running tray. It adds a temporary notification-area icon to a
 * hidden window and pumps messages for `visibleFor`. It then removes the icon, window, class and
 * icon handle it created.
 */
#include <memory>

#include "base/log.h"
#include "desktop/win32/icon_file.h"
#include "desktop/win32/text_fields.h"
#include "desktop/win32/tray_menu_layer.h"
#include "desktop/win32/windows_desktop.h"

namespace tarnwick::desktop::win32 {

namespace {

class BalloonBackend : public notify::Backend {
 public:
  // Held weakly, so the backend never keeps the layer alive; once the layer is gone, notifications
  // are only logged.
  explicit BalloonBackend(std::weak_ptr<TrayMenuLayer> layer) : layer_(std::move(layer)) {}

  void show(std::string_view appName, const notify::Notification& notification) override {
    base::log::printf("notify (%s): %s: %s", appName, notification.title, notification.message);
    if (auto layer = layer_.lock()) layer->showBalloon(notification.title, notification.message);
  }

 private:
  std::weak_ptr<TrayMenuLayer> layer_;
};

constexpr wchar_t kNoticeWindowClass[] = L"TarnwickNoticeWindow";
constexpr UINT kNoticeIconId = 1;

}  // namespace

TrayDesktop makeTrayDesktop() {
  auto layer = std::make_shared<TrayMenuLayer>();
  auto notifications = std::make_shared<BalloonBackend>(layer);
  return {std::move(layer), std::move(notifications)};
}

bool showStandaloneNotice(std::string_view title, std::string_view message, std::string_view icoBytes,
                          std::chrono::milliseconds visibleFor) {
  base::log::printf("notify (%s): %s", title, message);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kNoticeWindowClass;
  // Creation is tried even if registration failed, and only a class registered here is
  // unregistered.
  bool registered = RegisterClassExW(&windowClass) != 0;
  HWND window =
      CreateWindowExW(0, kNoticeWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    if (registered) UnregisterClassW(kNoticeWindowClass, instance);
    return false;
  }

  HICON icon = nullptr;
  if (!icoBytes.empty()) {
    // An icon that cannot be written or loaded falls back to the stock application icon.
    if (auto path = iconFileFor(icoBytes)) icon = loadIconFile(*path);
  }

  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kNoticeIconId;
  data.uFlags = NIF_TIP | NIF_ICON;
  data.hIcon = icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
  copyToField(data.szTip, title);
  // The icon must exist before the balloon fields are sent with NIM_MODIFY.
  bool shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (shown) {
    data.uFlags = NIF_INFO;
    copyToField(data.szInfoTitle, title);
    copyToField(data.szInfo, message);
    // With NIIF_USER the balloon uses `hBalloonIcon`; without a custom icon it shows the standard
    // information icon.
    data.dwInfoFlags = icon != nullptr ? (NIIF_USER | NIIF_LARGE_ICON) : NIIF_INFO;
    data.hBalloonIcon = icon;
    Shell_NotifyIconW(NIM_MODIFY, &data);

    // Keep the window answering while the balloon is up.
    auto until = std::chrono::steady_clock::now() + visibleFor;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Sleeps until input arrives or the time left runs out, then dispatches everything queued
      // before checking the time again.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
      MSG pending;
      while (PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&pending);
        DispatchMessageW(&pending);
      }
    }
    // Deleting needs only the window and id, not the other fields.
    data.uFlags = 0;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  DestroyWindow(window);
  if (registered) UnregisterClassW(kNoticeWindowClass, instance);
  // Destroyed only after the notification icon that used it has been removed.
  if (icon != nullptr) DestroyIcon(icon);
  return shown;
}

}  // namespace tarnwick::desktop::win32
