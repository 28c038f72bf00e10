#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

// A program to run. Arguments are passed as a list, never through a shell, so nothing in
// them can act as command syntax.
struct ProcessSpec {
  // A path, or a bare name looked up on the executable search path.
  std::filesystem::path program{};
  std::vector<std::string> arguments{};
  std::filesystem::path workingDirectory{};  // empty: the caller's
  bool hideWindow = true;                    // no console window on Windows
  // Output kept (for each stream when they are kept apart); a program that prints more is
  // still read to its end, the rest dropped.
  std::size_t maxOutputBytes = std::size_t{16} << 20;
  // Keeps standard error out of `output`, for callers that take a program's answer from
  // standard output and must not mistake a warning for it.
  bool separateErrorOutput = false;
};

struct ProcessOutput {
  // The exit status; on Linux a program ended by a signal gives 128 + the signal number.
  int exitCode = 0;
  // Standard output and standard error together, in the order written; standard output
  // alone with `separateErrorOutput`.
  std::string output;
  std::string errorOutput{};  // standard error, with `separateErrorOutput` only
};

// Runs the program to its end and captures what it prints. When `timeLimit` passes first,
// the program is killed (on Linux with its whole process group) and the result is an error
// saying it did not finish in time, whose code is std::errc::timed_out. A program that
// cannot be started is an error; a non-zero exit status is not. Standard input is empty.
// Safe to call from several threads at once.
base::Result<ProcessOutput> runProcess(const ProcessSpec& invocation,
                                       std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// The full path of the running program's own executable.
base::Result<std::filesystem::path> currentExecutablePath();

// The first match of `name` in the folders of the executable search path (PATH), as a
// path that exists and may be run; nothing when there is none. A name holding a folder
// separator is not searched.
std::optional<std::filesystem::path> findOnSearchPath(const std::string& name);

}  // namespace tarnwick::platform
