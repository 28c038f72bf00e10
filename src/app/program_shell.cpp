/*
 * Supplies the desktop shell interface with minimal behaviour: message boxes go to the diagnostic
 * log, yes/no questions come back false, elevation is never on, and there is no JSON file picker.
 * URLs, paths and notepad requests all pass to the desktop's opener, started without waiting; on
 * Windows, or without xdg-open, they fail with not_supported.
 */
#include "app/program_shell.h"

#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "platform/detached_process.h"
#include "platform/process.h"

namespace tarnwick::app {
namespace {

// Every unsupported operation reports the same way, so callers can test the error code for
// std::errc::not_supported; `what` only prefixes the message.
base::Status notSupported(std::string_view what) {
  return base::fail(base::Error(std::string(what) + ": not supported on this system",
                                std::make_error_code(std::errc::not_supported)));
}

// The desktop's opener for a URL or a path, started without waiting for it.
base::Status openWithDesktop(const std::string& target) {
#ifdef _WIN32
  (void)target;
  return notSupported("open");
#else
  // Looked up at each call, so an opener installed while the program runs is found on the next
  // request.
  auto opener = platform::findOnSearchPath("xdg-open");
  if (!opener) return notSupported("open");
  return platform::startDetached(platform::ProcessSpec{.program = *opener, .arguments = {target}});
#endif
}

}  // namespace

void ProgramShell::AlertInfo(std::string_view title, std::string_view text) {
  base::log::printf("%s: %s", title, text);
}

bool ProgramShell::ConfirmYesNo(std::string_view title, std::string_view text) {
  // A false result sends callers down their "no" branch when nobody can be asked.
  base::log::printf("question answered no (no dialog on this system): %s: %s", title, text);
  return false;
}

bool ProgramShell::IsElevated() { return false; }

base::Status ProgramShell::RelaunchElevated() { return notSupported("relaunch elevated"); }

base::Result<std::filesystem::path> ProgramShell::PickJSONFile(std::string_view) {
  return std::unexpected(base::Error("no file picker on this system", std::make_error_code(std::errc::not_supported)));
}

base::Status ProgramShell::OpenURL(std::string_view url) { return openWithDesktop(std::string(url)); }

base::Status ProgramShell::OpenPath(const std::filesystem::path& path) {
  return openWithDesktop(base::pathToUtf8(path));
}

base::Status ProgramShell::OpenInNotepad(const std::filesystem::path& path) {
  return openWithDesktop(base::pathToUtf8(path));
}

}  // namespace tarnwick::app
