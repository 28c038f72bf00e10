// Drives the tray program from outside, as a person with a mouse would, for end-to-end tests.
//
//   tray_driver window SECONDS       waits for the tray window; prints the program's process id
//   tray_driver menu                 opens the menu at the icon, prints its entries (see
//                                    menu_reader.cpp for the lines), closes it again
//   tray_driver click TITLE          opens the menu, finds the first entry shown as TITLE and
//                                    sends its menu command; prints the id
//   tray_driver open [X Y]           opens the menu (with the pointer moved to X, Y first, as if
//                                    the icon were clicked there) and leaves it open; prints the
//                                    screen rectangle of the menu as "left top right bottom"
//   tray_driver end-session          tells the program that the user is logging off
//   tray_driver gone SECONDS         waits until the tray window has disappeared
//   tray_driver alive PID            exit status 0 while the process PID runs, 1 otherwise
//
// Exit status 0 on success; 1 with a message on standard error otherwise.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr wchar_t kTrayWindowClass[] = L"TarnwickTrayWindow";
constexpr UINT kTrayCallbackMessage = WM_USER + 1;

int failWith(const char* message) {
  std::fprintf(stderr, "tray_driver: %s\n", message);
  return 1;
}

template <class Condition>
bool waitUntil(Condition condition, DWORD milliseconds) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(50);
  }
  return true;
}

HWND trayWindow() { return FindWindowW(kTrayWindowClass, nullptr); }

// The visible pop-up menu window of the given thread, if one is open.
HWND openPopup(DWORD thread) {
  for (HWND popup = FindWindowW(L"#32768", nullptr); popup != nullptr;
       popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)) {
    if (IsWindowVisible(popup) && GetWindowThreadProcessId(popup, nullptr) == thread) return popup;
  }
  return nullptr;
}

std::wstring besideSelf(const wchar_t* name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Opens the menu through the icon's mouse message and reads it from inside the program.
bool readMenu(HWND tray, std::string& out) {
  DWORD thread = GetWindowThreadProcessId(tray, nullptr);
  HMODULE reader = LoadLibraryW(besideSelf(L"menu_reader.dll").c_str());
  if (reader == nullptr) return failWith("menu_reader.dll not found beside the driver"), false;
  auto hook = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(reader, "readMenuHook")));
  HHOOK installed = hook ? SetWindowsHookExW(WH_CALLWNDPROC, hook, reader, thread) : nullptr;
  if (installed == nullptr) return failWith("could not place the menu reader"), false;

  bool done = false;
  PostMessageW(tray, kTrayCallbackMessage, 100, WM_RBUTTONUP);
  if (!waitUntil([&] { return openPopup(thread) != nullptr; }, 20000)) {
    failWith("the menu did not open");
  } else {
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    std::wstring target =
        std::wstring(temporary) + L"tray-driver-menu-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(tray, RegisterWindowMessageW(L"TarnwickReadMenu"), GetCurrentProcessId(), 0, SMTO_BLOCK, 20000,
                        &ignored);
    std::ifstream file(std::filesystem::path(target), std::ios::binary);
    if (!file) {
      failWith("the menu reader wrote nothing");
    } else {
      std::ostringstream content;
      content << file.rdbuf();
      out = content.str();
      file.close();
      DeleteFileW(target.c_str());
      done = waitUntil([&] { return openPopup(thread) == nullptr; }, 20000);
      if (!done) failWith("the menu did not close");
    }
  }
  UnhookWindowsHookEx(installed);
  return done;
}

// "  [x] Title (disabled) #12" → title "Title", id 12.
bool parseLine(const std::string& line, std::string& title, UINT& id) {
  std::size_t start = line.find_first_not_of(' ');
  std::size_t hash = line.rfind(" #");
  if (start == std::string::npos || hash == std::string::npos || hash < start) return false;
  title = line.substr(start, hash - start);
  if (title.starts_with("[x] ")) title.erase(0, 4);
  if (title.ends_with(" (disabled)")) title.erase(title.size() - 11);
  id = static_cast<UINT>(std::stoul(line.substr(hash + 2)));
  return true;
}

std::string utf8Argument(const wchar_t* argument) {
  int length = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argument, -1, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return failWith("usage: tray_driver window|menu|click|open|end-session|gone ...");
  std::wstring command = argv[1];
  DWORD seconds = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 20;

  if (command == L"window") {
    if (!waitUntil([] { return trayWindow() != nullptr; }, seconds * 1000)) return failWith("no tray window");
    DWORD process = 0;
    GetWindowThreadProcessId(trayWindow(), &process);
    std::printf("%lu\n", process);
    return 0;
  }
  if (command == L"alive" && argc > 2) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(_wtoi(argv[2])));
    if (process == nullptr) return 1;
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running ? 0 : 1;
  }
  if (command == L"gone") {
    return waitUntil([] { return trayWindow() == nullptr; }, seconds * 1000) ? 0 : failWith("the tray window stays");
  }

  HWND tray = trayWindow();
  if (tray == nullptr) return failWith("no tray window");
  if (command == L"open") {
    DWORD thread = GetWindowThreadProcessId(tray, nullptr);
    if (argc > 3) SetCursorPos(_wtoi(argv[2]), _wtoi(argv[3]));
    PostMessageW(tray, kTrayCallbackMessage, 100, WM_RBUTTONUP);
    HWND popup = nullptr;
    if (!waitUntil([&] { return (popup = openPopup(thread)) != nullptr; }, 20000)) return failWith("no menu opened");
    RECT rect{};
    GetWindowRect(popup, &rect);
    // The pointer leaves the icon, whose hover text would cover the menu.
    if (argc > 3) SetCursorPos(rect.left - 60, rect.top + 20);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    return 0;
  }
  if (command == L"end-session") {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 20000, &ignored);
    SendMessageTimeoutW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &ignored);
    return 0;
  }

  std::string menu;
  if (!readMenu(tray, menu)) return 1;
  if (command == L"menu") {
    std::fwrite(menu.data(), 1, menu.size(), stdout);
    return 0;
  }
  if (command == L"click" && argc > 2) {
    std::string wanted = utf8Argument(argv[2]);
    std::istringstream lines(menu);
    std::string line, title;
    UINT id = 0;
    while (std::getline(lines, line)) {
      if (parseLine(line, title, id) && title == wanted) {
        PostMessageW(tray, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        std::printf("%u\n", id);
        return 0;
      }
    }
    std::fprintf(stderr, "tray_driver: no entry \"%s\" in the menu:\n%s", wanted.c_str(), menu.c_str());
    return 1;
  }
  return failWith("unknown command");
}
