/*
 * Helpers that run a program as a child process and collect what it prints. runWithStreams routes
 * the streams through a shell into files of a folder so output and errors stay apart. runToEnd
 * merges errors into the output and strips carriage returns. CliTest points commands at the
 * sandbox's configuration file.
 */
#include "support/program_run.h"

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "base/files.h"

#include "platform/process.h"
#include "support/sandbox.h"

namespace tarnwick::testing {

ProgramRun runWithStreams(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& folder, const std::optional<std::string>& input) {
  if (input) writeFile(folder / "in.txt", *input);
  // The paths travel as arguments, never as script text.
  std::string script = "exec \"$0\"";
  // $0 is the program and $1 the folder, so the first argument is ${2}; two arguments add "${2}"
  // "${3}". The braces matter: $10 would read as $1 followed by a literal 0.
  for (std::size_t i = 2; i < arguments.size() + 2; ++i) script += " \"${" + std::to_string(i) + "}\"";
  script += input ? " <\"$1/in.txt\"" : " </dev/null";
  script += " >\"$1/out.txt\" 2>\"$1/err.txt\"";
  platform::ProcessSpec invocation{.program = "/bin/sh", .arguments = {"-c", script, program, folder.string()}};
  invocation.arguments.insert(invocation.arguments.end(), arguments.begin(), arguments.end());
  auto finished = platform::runProcess(invocation, std::chrono::minutes(3));
  ProgramRun result;
  if (finished) result.exitCode = finished->exitCode;
  result.out = readFile(folder / "out.txt");
  // When the process could not be run at all, the run error's text takes the place of standard
  // error.
  result.err = finished ? readFile(folder / "err.txt") : finished.error().text();
  return result;
}

platform::ProcessOutput runToEnd(const std::filesystem::path& program, std::vector<std::string> arguments) {
  auto result = platform::runProcess({program, std::move(arguments), {}, true}, std::chrono::seconds(30));
  EXPECT_TRUE(result.has_value()) << result.error().text();
  // A failed start yields exit code -1 with empty output.
  auto output = result.value_or(platform::ProcessOutput{-1, {}});
  std::erase(output.output, '\r');
  return output;
}

std::string CliTest::config() const { return base::pathToUtf8(dataDir() / "config.json"); }

}  // namespace tarnwick::testing
