#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

// What the Windows launchers of short and long-running programs share.
namespace tarnwick::platform::win32 {

// One argument as the standard command-line parser (CommandLineToArgvW and the C
// runtime) reads it back unchanged: quoted when empty or holding white space or quotes,
// with backslashes doubled where they precede a quote.
std::wstring quoteArgument(std::wstring_view argument);

struct ChildHandles {
  HANDLE input;            // inheritable
  HANDLE output;           // inheritable; standard output, and standard error unless `error` is set
  HANDLE error = nullptr;  // inheritable; standard error when it goes elsewhere
};

// Starts the program with exactly the given handles inherited. The caller owns the
// handles of the result. A bare program name is searched for the way CreateProcessW does.
base::Result<PROCESS_INFORMATION> spawnProcess(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const std::filesystem::path& workingDirectory, bool hideWindow,
                                               ChildHandles handles);

// The NUL device, opened for reading with an inheritable handle.
base::Result<HANDLE> openNullInput();

base::Error timeoutError(const std::filesystem::path& program, std::chrono::milliseconds limit);

}  // namespace tarnwick::platform::win32
