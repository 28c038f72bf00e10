/*
 * Reads and writes Unicode text on the Windows clipboard. Both functions open it through
 * openClipboard, which retries while another program holds it. A ClipboardSession then closes it
 * on every return path. Text crosses the clipboard as UTF-16 and is converted to and from UTF-8.
 */
#include "platform/clipboard.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <thread>

#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

// Another program may hold the clipboard open for a moment; try again briefly.
constexpr int kOpenAttempts = 10;
constexpr std::chrono::milliseconds kOpenRetryDelay{20};

base::Status openClipboard() {
  DWORD error = 0;
  // With 10 attempts 20 ms apart, the wait is about 200 ms at most; the last error is kept for the
  // message.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (OpenClipboard(nullptr)) return {};
    error = GetLastError();
    std::this_thread::sleep_for(kOpenRetryDelay);
  }
  return base::fail(win32::systemError("OpenClipboard", error));
}

// Its destructor closes the clipboard unconditionally, so it must be created only after opening
// succeeded.
class ClipboardSession {
 public:
  ~ClipboardSession() { CloseClipboard(); }
};

}  // namespace

base::Result<std::string> readClipboardText() {
  if (auto opened = openClipboard(); !opened) return base::fail(opened.error());
  ClipboardSession session;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  // A clipboard without text gives an empty string, not an error.
  if (data == nullptr) return std::string();
  auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (text == nullptr) return base::fail(win32::systemError("GlobalLock"));
  // The text ends at its terminator, but never beyond the memory block.
  std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  // The text is copied out before GlobalUnlock, since the locked pointer is not valid after
  // unlocking.
  std::string utf8 = win32::narrow(std::wstring_view(text, wcsnlen(text, capacity)));
  GlobalUnlock(data);
  return utf8;
}

base::Status writeClipboardText(std::string_view text) {
  std::wstring wide = win32::wide(text);
  // SetClipboardData needs movable memory; the extra unit holds the terminator.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return base::fail(win32::systemError("GlobalAlloc"));
  auto* target = static_cast<wchar_t*>(GlobalLock(memory));
  if (target == nullptr) {
    GlobalFree(memory);
    return base::fail(win32::systemError("GlobalLock"));
  }
  // The copy includes the terminating zero.
  wmemcpy(target, wide.c_str(), wide.size() + 1);
  GlobalUnlock(memory);

  // The memory is filled before the clipboard is opened, so the clipboard stays open only for the
  // swap.
  if (auto opened = openClipboard(); !opened) {
    GlobalFree(memory);
    return opened;
  }
  ClipboardSession session;
  if (!EmptyClipboard()) {
    GlobalFree(memory);
    return base::fail(win32::systemError("EmptyClipboard"));
  }
  // On failure the memory still belongs to this process and must be freed here.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    GlobalFree(memory);
    return base::fail(win32::systemError("SetClipboardData"));
  }
  return {};  // the clipboard owns the memory now
}

}  // namespace tarnwick::platform
