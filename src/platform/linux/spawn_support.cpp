/*
 * Builds what posix_spawn needs for a program and turns spawn outcomes into errors and exit codes.
 * prepareCommand checks the arguments, resolves a bare name on the search path, and builds an argv
 * that points into its own strings.
 */
#include "platform/linux/spawn_support.h"

#include <sys/wait.h>

#include <memory>

#include "base/files.h"
#include "base/format.h"
#include "platform/process.h"

namespace tarnwick::platform::posix {

// The Command is returned behind a unique_ptr and cannot be copied, so words never moves and the
// argv pointers into it stay valid.
base::Result<std::unique_ptr<Command>> prepareCommand(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments) {
  auto command = std::make_unique<Command>();
  const std::string& given = program.native();
  if (given.empty()) return base::fail("start: no program given");
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) {
      return base::fail(base::format("start %s: argument holds a NUL byte", given));
    }
  }
  // A name without a slash is searched on PATH; one that is not found fails as ENOENT before any
  // spawn.
  if (given.find('/') == std::string::npos) {
    auto found = findOnSearchPath(given);
    if (!found) return base::fail(startError(program, ENOENT));
    command->path = found->native();
  } else {
    command->path = given;
  }
  command->words.reserve(arguments.size() + 1);
  // Argument 0 is the program exactly as given, not the resolved path.
  command->words.push_back(given);
  command->words.insert(command->words.end(), arguments.begin(), arguments.end());
  // words is filled completely before any pointer is taken, so no reallocation can leave argv
  // dangling.
  for (std::string& word : command->words) command->argv.push_back(word.data());
  command->argv.push_back(nullptr);
  return command;
}

base::Error startError(const std::filesystem::path& program, int errorNumber) {
  return base::Error::system("start " + base::pathToUtf8(program),
                             std::error_code(errorNumber, std::generic_category()));
}

base::Error timeoutError(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  long long count = limit.count();
  // Whole seconds are shown in seconds: 5000 ms gives "5s", and 1500 ms gives "1500ms".
  std::string shown = count % 1000 == 0 ? base::format("%ds", count / 1000) : base::format("%dms", count);
  return base::Error(base::format("%s did not finish within %s", base::pathToUtf8(program), shown),
                     std::make_error_code(std::errc::timed_out));
}

int exitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace tarnwick::platform::posix
