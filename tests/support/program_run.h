#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` through /bin/sh so that its standard input comes from
// `input` (or /dev/null) and its two output streams land in files of `folder`, where they
// can be told apart. POSIX systems only. A run is given up after three minutes: sanitizer
// builds on a loaded machine are slow.
ProgramRun runWithStreams(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& folder, const std::optional<std::string>& input = std::nullopt);

}  // namespace tarnwick::testing
