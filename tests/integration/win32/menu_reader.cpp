// A hook library that tray_driver places into the tray program's window thread to read the
// open pop-up menu from inside (a menu cannot be read from another process under Wine).
// It answers the registered message "TarnwickReadMenu" sent to the tray window, whose wParam
// is the driver's process id: it writes the open menu into "tray-driver-menu-<id>.txt" in
// the temporary folder, one entry per line, and then closes the menu. Lines: two spaces per sub-menu level, "[x] "
// before a checked entry, the text, " (disabled)" after a greyed one, " #<id>" last; "---" for a separator.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

// Menu text doubles "&" to show it; the reader gives the text as shown.
std::wstring shown(const std::wstring& text) {
  std::wstring out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == L'&' && index + 1 < text.size()) ++index;
    out.push_back(text[index]);
  }
  return out;
}

void describe(HMENU menu, int depth, std::string& out) {
  int count = GetMenuItemCount(menu);
  for (int position = 0; position < count; ++position) {
    wchar_t text[512] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 511;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) continue;
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    if (info.fType & MFT_SEPARATOR) {
      out += "---\n";
      continue;
    }
    if (info.fState & MFS_CHECKED) out += "[x] ";
    out += utf8(shown(text));
    if (info.fState & MFS_DISABLED) out += " (disabled)";
    out += " #" + std::to_string(info.wID) + "\n";
    if (info.hSubMenu != nullptr) describe(info.hSubMenu, depth + 1, out);
  }
}

void answer(WPARAM driverProcess) {
  wchar_t temporary[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temporary);
  std::wstring target = std::wstring(temporary) + L"tray-driver-menu-" + std::to_wstring(driverProcess) + L".txt";
  std::string out;
  HWND popup = FindWindowW(L"#32768", nullptr);
  HMENU menu = popup != nullptr ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
  if (menu != nullptr) {
    describe(menu, 0, out);
  } else {
    out = "no open menu\n";
  }
  std::wstring partial = target + L".part";
  if (FILE* file = _wfopen(partial.c_str(), L"wb")) {
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (menu != nullptr) EndMenu();
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK readMenuHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    static const UINT readMenu = RegisterWindowMessageW(L"TarnwickReadMenu");
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (call->message == readMenu && readMenu != 0) answer(call->wParam);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
