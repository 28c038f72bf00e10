/*
 * Gives fixed facts about the Windows platform, such as the executable suffix, the path separators
 * and the session-local prefix for named locks, and folds path case for comparison.
 */
#include "platform/system_facts.h"

#include <cwctype>

namespace tarnwick::platform {

std::string_view executableSuffix() { return ".exe"; }

std::string executableFileName(std::string_view stem) { return std::string(stem) + ".exe"; }

std::string_view systemName() { return "windows"; }

std::string_view targetTriple() { return "x86_64-pc-windows"; }

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

std::filesystem::path caseFoldedPath(const std::filesystem::path& path) {
  std::wstring text = path.native();
  // Lowercases each UTF-16 unit with towlower alone, so "C:\Temp" becomes "c:\temp"; characters
  // the current locale does not map stay as they are.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return std::filesystem::path(text);
}

std::string sessionLockName(std::string_view name) { return "Local\\" + std::string(name); }

}  // namespace tarnwick::platform
