#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

// Programs that must outlive this process, such as the helper that finishes a
// self-update after the program has ended.
namespace tarnwick::platform {

// Starts the program and returns without waiting for it. The program is tied to nothing
// of this process: its own session (Linux) or process group outside any job (Windows),
// standard input and output on the null device, no inherited handles, no console window.
base::Status startDetached(const ProcessSpec& invocation);

// Windows: runs the batch file through the system's cmd.exe ("/D /V:OFF /S /C" with the
// path quoted), detached, window hidden. The path must not hold characters that stay
// special inside double quotes on a cmd command line ('%', '"', control characters).
// Linux has no batch files: always an error.
base::Status startBatchFile(const std::filesystem::path& script, const std::filesystem::path& workingDirectory);

// This process's id as the system shows it (tasklist, ps).
std::uint32_t currentProcessId();

// The text in the encoding cmd.exe reads batch files in (the OEM code page); an error
// when a character has no exact form there. Linux: the text unchanged.
base::Result<std::string> toBatchFileEncoding(std::string_view utf8);

}  // namespace tarnwick::platform
