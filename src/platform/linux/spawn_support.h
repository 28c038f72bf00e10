#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

// What the Linux launchers of short and long-running programs share.
namespace tarnwick::platform::posix {

struct Command {
  std::string path;                // what exec receives
  std::vector<std::string> words;  // argument 0 (the program as given) and the arguments
  std::vector<char*> argv;         // points into `words`, ends with a null pointer

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
};

// The exec path and argument vector for a program; a bare name is looked up on the search
// path. Arguments holding a NUL byte are refused: exec would silently cut them short.
base::Result<std::unique_ptr<Command>> prepareCommand(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments);

// "start <program>: <reason>" with the system error code.
base::Error startError(const std::filesystem::path& program, int errorNumber);
// "<program> did not finish within <limit>" with std::errc::timed_out.
base::Error timeoutError(const std::filesystem::path& program, std::chrono::milliseconds limit);

// The exit status of a waitpid status; 128 + the signal number for a program that a signal
// ended.
int exitCodeFromStatus(int status);

}  // namespace tarnwick::platform::posix
