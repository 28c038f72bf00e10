// Stands in for the program during an elevated relaunch. Started with a marker file and
// other arguments: the first run (no marker yet) writes "first" to the marker and relaunches
// itself through the shell's RelaunchElevated; the relaunched run finds the marker and
// writes "second" and the arguments it received, one per line in UTF-8, to the marker.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/win32/windows_desktop.h"
#include "platform/win32/win32_error.h"

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) return 2;
  std::filesystem::path marker(arguments[1]);
  std::string received;
  for (int index = 1; index < count; ++index) received += tarnwick::platform::win32::narrow(arguments[index]) + "\n";
  LocalFree(arguments);

  if (!std::filesystem::exists(marker)) {
    std::ofstream(marker, std::ios::binary) << "first\n";
    auto relaunched = tarnwick::desktop::win32::makeShell()->RelaunchElevated();
    if (!relaunched) {
      std::fprintf(stderr, "%s\n", relaunched.error().text().c_str());
      return 1;
    }
    // Whoever started this run may end what it started along with it (a job object), so
    // this run stays until the relaunched one has answered.
    for (int waited = 0; waited < 600; ++waited) {
      std::ifstream answer(marker, std::ios::binary);
      std::string first;
      if (std::getline(answer, first) && first == "second") break;
      Sleep(50);
    }
    return 0;
  }
  auto partial = marker;
  partial += ".part";
  std::ofstream(partial, std::ios::binary) << "second\n" << received;
  std::filesystem::rename(partial, marker);
  return 0;
}
