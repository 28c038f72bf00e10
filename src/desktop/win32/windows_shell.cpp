/*
 * Carries out the desktop shell actions on Windows through system dialogs and the shell. Message
 * boxes get a throwaway one-pixel owner window placed near the notification area, so they open
 * there. Elevation is read from the process token, and a relaunch goes through the "runas" verb
 * with the process's own arguments. The JSON open-file dialog runs on a thread of its own. Web
 * addresses, paths and Notepad are opened through ShellExecuteW or detached processes, each with a
 * fallback where the code gives one.
 */
#include <windows.h>
// These need the types of windows.h.
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "desktop/shell_text.h"
#include "desktop/web_address.h"
#include "desktop/tray_placement.h"
#include "desktop/win32/windows_desktop.h"
#include "platform/detached_process.h"
#include "platform/process.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::desktop::win32 {

namespace {

using platform::win32::narrow;
using platform::win32::wide;

// Both styles bring the box to the foreground and keep it topmost; only the question box offers
// two answers, IDYES or IDNO.
constexpr UINT kInfoBoxStyle = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kQuestionBoxStyle = MB_YESNO | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST;

Rect workArea() {
  RECT area{};
  // The return value is not checked, so a failed call hands workAreaOrDefault the zeroed
  // rectangle.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return workAreaOrDefault({area.left, area.top, area.right, area.bottom});
}

// The middle of the notification area (or of the taskbar, when it has none of its own).
std::optional<Point> notifyAreaCenterOnScreen(Rect area) {
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (taskbar == nullptr) return std::nullopt;
  HWND notifyArea = FindWindowExW(taskbar, nullptr, L"TrayNotifyWnd", nullptr);
  // Without a TrayNotifyWnd child, the taskbar window's own rectangle is used.
  if (notifyArea == nullptr) notifyArea = taskbar;
  RECT rect{};
  if (!GetWindowRect(notifyArea, &rect)) return std::nullopt;
  return notifyAreaCenter({rect.left, rect.top, rect.right, rect.bottom}, area);
}

// A one-pixel window at the notification area that owns a message box, so the box opens
// there instead of in the middle of the screen. Null when it cannot be made.
HWND createTrayAnchorWindow() {
  Rect area = workArea();
  Point anchor = boxAnchorPoint(notifyAreaCenterOnScreen(area), area);
  // A disabled, non-activating tool window of one pixel takes no input or focus and stays off the
  // taskbar.
  HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_DISABLED, anchor.x,
                                anchor.y, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (window != nullptr) {
    // SWP_NOZORDER makes the call ignore HWND_TOP; it only moves the window and shows it without
    // activating it.
    SetWindowPos(window, HWND_TOP, anchor.x, anchor.y, 1, 1, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  return window;
}

int messageBoxNearTray(std::string_view title, std::string_view text, UINT style) {
  // A zero inside would cut the text short without anyone noticing.
  if (title.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) return 0;
  std::wstring wideTitle = wide(title);
  std::wstring wideText = wide(text);
  HWND anchor = createTrayAnchorWindow();
  // With a null anchor the box has no owner and opens wherever Windows puts it; MessageBoxW blocks
  // until the box is dismissed.
  int answer = MessageBoxW(anchor, wideText.c_str(), wideTitle.c_str(), style);
  if (anchor != nullptr) DestroyWindow(anchor);
  return answer;
}

base::Status shellExecute(const wchar_t* verb, const std::wstring& target, const std::wstring& parameters = {},
                          const std::wstring& folder = {}) {
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, target.c_str(),
                                                        parameters.empty() ? nullptr : parameters.c_str(),
                                                        folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32; anything from 0 to 32 is an error code and
  // goes into the message.
  if (result > 32) return {};
  return base::fail(base::format("ShellExecuteW %s failed: code %d", narrow(verb), static_cast<long long>(result)));
}

// The arguments this process was started with, without the program's own name.
std::vector<std::string> ownArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  // Index 0 is the program name. For example, `app.exe -c cfg.json` yields {"-c", "cfg.json"}. The
  // parsed array is freed with LocalFree.
  LPWSTR* parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  if (parsed == nullptr) return arguments;
  for (int index = 1; index < count; ++index) arguments.push_back(narrow(parsed[index]));
  LocalFree(parsed);
  return arguments;
}

struct PickResult {
  std::wstring path;
  DWORD error = 0;
};

PickResult runOpenDialog(const std::wstring& title) {
  // The dialog's shell parts want a single-threaded apartment, which only a thread of our
  // own is sure to be able to enter.
  HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The buffer is zero-filled, so c_str later reads the chosen path up to its terminator; nMaxFile
  // passes the full 32768-character capacity.
  std::wstring buffer(32768, L'\0');
  // Pairs of display name and pattern, each zero-terminated; the literal's own terminator supplies
  // the closing double zero.
  static constexpr wchar_t kFilter[] = L"JSON (*.json)\0*.json\0All files (*.*)\0*.*\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = L"json";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  PickResult result;
  if (GetOpenFileNameW(&dialog)) {
    result.path = buffer.c_str();
  } else {
    result.error = CommDlgExtendedError();  // 0: the user cancelled
  }
  // Only a successful CoInitializeEx (S_FALSE included) is paired with CoUninitialize; a failed
  // one, such as a different apartment already in place, is not.
  if (SUCCEEDED(initialised)) CoUninitialize();
  return result;
}

class WindowsShell : public Shell {
 public:
  void AlertInfo(std::string_view title, std::string_view text) override {
    messageBoxNearTray(title, text, kInfoBoxStyle);
  }

  bool ConfirmYesNo(std::string_view title, std::string_view text) override {
    return messageBoxNearTray(title, text, kQuestionBoxStyle) == IDYES;
  }

  bool IsElevated() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // Any failure to open or query the token reads as not elevated.
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                    elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
  }

  base::Status RelaunchElevated() override {
    auto executable = platform::currentExecutablePath();
    if (!executable) return base::fail(executable.error());
    std::error_code code;
    auto resolved = std::filesystem::weakly_canonical(*executable, code);
    // If weakly_canonical fails, the unresolved executable path is used.
    std::filesystem::path program = code ? *executable : resolved;
    std::string parameters = quoteArgs(ownArguments());
    // The relaunch gets the same arguments, re-quoted, and starts in the program's own folder.
    return shellExecute(L"runas", program.native(), wide(parameters), program.parent_path().native());
  }

  base::Result<std::filesystem::path> PickJSONFile(std::string_view title) override {
    std::wstring shownTitle = wide(title.empty() ? std::string_view("Select config") : title);
    PickResult result;
    // The caller blocks until the dialog closes; result is captured by reference and read only
    // after the join.
    std::thread dialog([&] { result = runOpenDialog(shownTitle); });
    dialog.join();
    // A cancel leaves error at 0 and path empty, so it returns an empty path rather than a
    // failure.
    if (result.error != 0) {
      return base::fail(base::format("open file dialog failed: code %d", static_cast<unsigned long>(result.error)));
    }
    return std::filesystem::path(result.path);
  }

  base::Status OpenURL(std::string_view url) override {
    // Only web addresses reach the opener: a path or another scheme would start a program.
    if (!isWebAddress(url)) return base::fail(base::format("open url: not a web address: %q", url));
    if (auto opened = shellExecute(L"open", wide(url)); !opened) return base::failWrap("open url", opened.error());
    return {};
  }

  base::Status OpenPath(const std::filesystem::path& path) override {
    if (shellExecute(L"open", path.native())) return {};
    // When ShellExecuteW cannot open the path, Explorer is started with it instead.
    auto explorer = platform::startDetached(
        {.program = "explorer.exe", .arguments = {base::pathToUtf8(path)}, .hideWindow = false});
    if (!explorer) return base::failWrap("open path", explorer.error());
    return {};
  }

  base::Status OpenInNotepad(const std::filesystem::path& path) override {
    auto notepad =
        platform::startDetached({.program = "notepad.exe", .arguments = {base::pathToUtf8(path)}, .hideWindow = false});
    if (notepad) return {};
    // If Notepad cannot be started, the file is opened the way OpenPath opens it.
    return OpenPath(path);
  }
};

}  // namespace

std::unique_ptr<Shell> makeShell() { return std::make_unique<WindowsShell>(); }

}  // namespace tarnwick::desktop::win32
