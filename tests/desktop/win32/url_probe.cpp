// Stands in for the browser: writes the command-line arguments it was given, one per line
// in UTF-8, to the file named by TARNWICK_URL_PROBE_OUT, so a test sees what arrived.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  wchar_t target[1024] = {};
  if (GetEnvironmentVariableW(L"TARNWICK_URL_PROBE_OUT", target, 1024) == 0) return 2;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 3;
  std::string out;
  for (int index = 1; index < count; ++index) {
    int length = WideCharToMultiByte(CP_UTF8, 0, arguments[index], -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, arguments[index], -1, line.data(), length, nullptr, nullptr);
    out += line + "\n";
  }
  LocalFree(arguments);
  // Written under a temporary name and renamed, so the test never reads half a file.
  std::wstring partial = std::wstring(target) + L".part";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (file == nullptr) return 4;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
  return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
