/*
 * Puts the process into the most capable DPI-awareness mode the system offers by trying three
 * calls in turn. Each call is looked up by name at run time. resolve reuses a loaded module or
 * loads it, and it gives null when the module or export is missing, so that step is skipped.
 */
#include "platform/dpi.h"

#include <windows.h>

namespace tarnwick::platform {
namespace {

// Resolved by name so the program still starts on systems that lack the newer calls.
template <class Function>
Function resolve(const wchar_t* module, const char* name) {
  HMODULE library = GetModuleHandleW(module);
  if (library == nullptr) library = LoadLibraryW(module);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

void enableDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();

  const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  constexpr int kProcessPerMonitorDpiAware = 2;

  if (auto setContext = resolve<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // Only a success ends the search; a refused newest call falls through to the older ones.
    if (setContext(kPerMonitorAwareV2)) return;
  }
  if (auto setAwareness = resolve<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    // Its result is ignored: once this call exists, the oldest call is not tried.
    setAwareness(kProcessPerMonitorDpiAware);
    return;
  }
  if (auto setAware = resolve<SetAware>(L"user32.dll", "SetProcessDPIAware")) setAware();
}

}  // namespace tarnwick::platform
