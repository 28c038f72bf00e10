#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

// Runs an engine to ask its version, for the engine installer and its tests.
namespace tarnwick::update {

// Output of a finished command together with how it ended: a program that cannot be
// started, runs past its time limit or exits with a non-zero status is an error.
struct CommandOutput {
  std::string output;
  base::Status status;
};

inline constexpr std::chrono::seconds kCommandTimeLimit{30};

// Runs the program with its standard output and error collected into one text.
CommandOutput runCmd(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeLimit = kCommandTimeLimit);

}  // namespace tarnwick::update
