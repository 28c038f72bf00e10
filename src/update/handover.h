#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

// The last step of a self-update: once this process has ended, put the new executable in
// place of the old one and start it.
namespace tarnwick::update {

inline constexpr std::string_view kUpdateScriptName = "tarnwick-update.bat";

// Windows: whether a path can stand inside double quotes in the update script. Refused:
// '%' (expanded even inside quotes), '"' (ends the quotes) and control characters (end
// the line). Everything else, "&", "^", "(", ")" and "!" included, is literal there.
base::Status checkBatchPath(std::string_view path);

// The update script (CRLF lines, UTF-8; the caller converts it to the code page cmd.exe
// reads): wait while the process `processId` runs, copy `newExecutable` over `target`
// (once more after a second if that fails), start `target`, remove `tempFolder` and the
// script itself. Every path must have passed checkBatchPath.
std::string updateScript(std::string_view target, std::string_view newExecutable, std::uint32_t processId,
                         std::string_view tempFolder);

// Linux: the shell program run as `sh -c SCRIPT tarnwick-update PID TARGET`. It waits
// until process PID has ended and then runs TARGET. Both arrive as arguments, never as
// script text.
inline constexpr std::string_view kRestartShellScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; exec \"$2\"";

// Starts the update script through cmd.exe (Windows).
base::Status handOverToBatchScript(const std::filesystem::path& target, const std::filesystem::path& newExecutable,
                                   const std::filesystem::path& tempFolder);

// Starts the detached shell that runs `target` once this process has ended (Linux).
base::Status handOverToShell(const std::filesystem::path& target);

}  // namespace tarnwick::update
