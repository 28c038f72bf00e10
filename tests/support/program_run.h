#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/sandbox.h"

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

// Runs `program` to its end (half a minute at the most) with standard error mixed into the
// output. A program that cannot be started fails the test and gives exit code -1. Carriage
// returns are taken out: standard output is in text mode on Windows, where line ends arrive
// as CR LF.
platform::ProcessOutput runToEnd(const std::filesystem::path& program, std::vector<std::string> arguments);

// A sandboxed test that runs tarnwick-cli (the path the test target gives) as a real child
// process on the sandbox's active configuration.
class CliTest : public SandboxedTest {
 protected:
  explicit CliTest(std::filesystem::path cli) : cli_(std::move(cli)) {}

  platform::ProcessOutput run(std::vector<std::string> arguments) const { return runToEnd(cli_, std::move(arguments)); }
  // The active configuration file, as the commands take it.
  std::string config() const;

 private:
  std::filesystem::path cli_;
};

}  // namespace tarnwick::testing
