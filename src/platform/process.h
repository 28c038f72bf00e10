#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

// A program to run. Arguments are passed as a list, never through a shell, so nothing in
// them can act as command syntax.
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path workingDirectory;  // empty: the caller's
  bool hideWindow = true;                  // no console window on Windows
};

struct ProcessOutput {
  int exitCode = 0;
  std::string output;  // standard output and standard error together, in the order written
};

// Runs the program to its end and captures what it prints. When `timeLimit` passes first,
// the program is killed and the result is an error saying it did not finish in time.
// A program that cannot be started is an error; a non-zero exit status is not.
base::Result<ProcessOutput> runProcess(const ProcessSpec& spec,
                                       std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

}  // namespace tarnwick::platform
