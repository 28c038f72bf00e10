/*
 * Runs the process_helper program as a child through runProcess and checks what comes back:
 * standard output and error merged in write order or kept apart, the exit status, byte caps, time
 * limits, argument passing, the working folder and empty input, and failures to start. helperPath
 * looks for the helper beside the test executable, so both must be built into one folder. The last
 * test covers findOnSearchPath.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
// return void.
std::filesystem::path helperPath() {
  auto self = currentExecutablePath();
  EXPECT_TRUE(self.has_value());
#ifdef _WIN32
  return self->parent_path() / "process_helper.exe";
#else
  return self->parent_path() / "process_helper";
#endif
}

// The other fields keep their defaults, under which standard error is merged into output, as the
// next test shows.
ProcessSpec helper(std::vector<std::string> arguments) {
  return ProcessSpec{.program = helperPath(), .arguments = std::move(arguments)};
}

TEST(CurrentExecutablePath, NamesThisTestProgram) {
  auto self = currentExecutablePath();
  ASSERT_TRUE(self.has_value()) << self.error().text();
  EXPECT_TRUE(self->is_absolute());
  // The stem drops any .exe, so this name holds on every platform.
  EXPECT_EQ(self->stem(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
}

TEST(RunProcess, CapturesBothStreamsInOrderAndTheExitStatus) {
  // The helper flushes after each write, so the merged text keeps the order one, two, three.
  auto result = runProcess(helper({"out", "one ", "err", "two ", "out", "three", "exit", "7"}));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->output, "one two three");
  EXPECT_EQ(result->exitCode, 7);

  // With the streams merged, errorOutput stays empty.
  EXPECT_EQ(result->errorOutput, "");

  // With no words, the helper's loop does nothing and the helper returns 0.
  auto quiet = runProcess(helper({}));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->output, "");
  EXPECT_EQ(quiet->exitCode, 0);
}

TEST(RunProcess, KeepsStandardErrorApartWhenAsked) {
  ProcessSpec invocation = helper({"out", "one ", "err", "warning: two", "out", "three", "exit", "7"});
  invocation.separateErrorOutput = true;
  // The 20s limit bounds the run, so a hung child fails the test instead of stalling it.
  auto result = runProcess(invocation, 20s);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->output, "one three");
  EXPECT_EQ(result->errorOutput, "warning: two");
  EXPECT_EQ(result->exitCode, 7);

  // A program that writes only to standard error leaves the answer empty.
  invocation.arguments = {"err", "nothing to paste"};
  auto silent = runProcess(invocation, 20s);
  ASSERT_TRUE(silent.has_value()) << silent.error().text();
  EXPECT_EQ(silent->output, "");
  EXPECT_EQ(silent->errorOutput, "nothing to paste");
}

TEST(RunProcess, ReadsBothSeparateStreamsInFullWhateverTheOrder) {
  // Far more than a pipe holds on either stream: reading one to its end before the other
  // would leave the program blocked on a full pipe.
  for (auto arguments : {std::vector<std::string>{"bulkerr", "3000000", "bulk", "2000000"},
                         std::vector<std::string>{"bulk", "2000000", "bulkerr", "3000000"}}) {
    SCOPED_TRACE(arguments.front());
    ProcessSpec invocation = helper(arguments);
    invocation.separateErrorOutput = true;
    auto result = runProcess(invocation, 60s);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->output, std::string(2000000, 'x'));
    EXPECT_EQ(result->errorOutput, std::string(3000000, 'e'));

    // The cap applies to each stream separately: both are cut to 100 bytes, and the run still
    // succeeds instead of failing.
    invocation.maxOutputBytes = 100;
    auto capped = runProcess(invocation, 60s);
    ASSERT_TRUE(capped.has_value()) << capped.error().text();
    EXPECT_EQ(capped->output, std::string(100, 'x'));
    EXPECT_EQ(capped->errorOutput, std::string(100, 'e'));
  }
}

TEST(RunProcess, PassesEveryArgumentUnchanged) {
  // Each of these would be split, joined or cut short by naive quoting or a shell.
  std::vector<std::string> arguments = {
      "plain",
      "",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"quoted\"",
      "trailing\\",
      "back\\\\",
      "a\\\"b",
      "end with space ",
      "$HOME",
      "; echo injected",
      "| more",
      "%PATH%",
      "`whoami`",
      "ümlaut-日本",
      "\\\\server\\share\\",
  };
  // The word args makes the helper print each later argument in brackets on its own line, so any
  // splitting, joining or trimming shows in the output.
  std::vector<std::string> command = {"args"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto result = runProcess(helper(command));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  std::string expected;
  for (const auto& argument : arguments) expected += "[" + argument + "]\n";
#ifdef _WIN32
  // The C runtime writes "\n" as "\r\n" on a text stream.
  std::string output;
  for (char c : result->output)
    if (c != '\r') output += c;
  EXPECT_EQ(output, expected);
#else
  EXPECT_EQ(result->output, expected);
#endif
}

TEST(RunProcess, RefusesArgumentsWithANulByte) {
  // A NUL cannot travel inside a C string argument, so runProcess must refuse the argument and
  // name NUL in its error.
  auto result = runProcess(helper({"args", std::string("a\0b", 3)}));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find("NUL"), std::string::npos);
}

TEST(RunProcess, ReadsLargeOutputAndCapsWhatItKeeps) {
  // 3,000,000 bytes, far more than a pipe's buffer, with no cap, so all of it must be kept.
  auto whole = runProcess(helper({"bulk", "3000000", "exit", "0"}));
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ(whole->output.size(), 3000000u);

  ProcessSpec capped = helper({"bulk", "300000", "exit", "4"});
  // Of 300,000 bytes only the first 1000 are kept. Exit status 4 still arrives, so reaching the
  // cap neither kills nor blocks the child.
  capped.maxOutputBytes = 1000;
  auto result = runProcess(capped, 20s);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->output, std::string(1000, 'x'));
  EXPECT_EQ(result->exitCode, 4);
}

TEST(RunProcess, KillsAProgramThatOutlivesItsTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  // The helper prints and then sleeps for 20 s. Under a 500 ms limit the run must fail with
  // timed_out and a message giving the limit, and must return well within the 10 s bound checked
  // below.
  auto result = runProcess(helper({"out", "begun", "sleep", "20000"}), 500ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::timed_out)) << result.error().text();
  EXPECT_NE(result.error().text().find("did not finish within 500ms"), std::string::npos) << result.error().text();
  EXPECT_LT(took, 10s);

  // A 50 ms sleep under a 20 s limit finishes normally and keeps its output.
  auto inTime = runProcess(helper({"sleep", "50", "out", "done"}), 20s);
  ASSERT_TRUE(inTime.has_value()) << inTime.error().text();
  EXPECT_EQ(inTime->output, "done");
}

TEST(RunProcess, FailsForAProgramThatCannotStart) {
  auto folder = std::filesystem::temp_directory_path();
  // One absolute path in the temporary folder and one bare name to be looked up on the search
  // path. Both must fail with no_such_file_or_directory and a message that starts with "start ".
  for (const std::filesystem::path& program :
       {folder / "tarnwick-no-such-program.exe", std::filesystem::path("tarnwick-no-such-program-on-path")}) {
    auto result = runProcess(ProcessSpec{.program = program, .arguments = {"x"}});
    ASSERT_FALSE(result.has_value()) << base::pathToUtf8(program);
    EXPECT_TRUE(result.error().is(std::errc::no_such_file_or_directory)) << result.error().text();
    EXPECT_EQ(result.error().text().rfind("start ", 0), 0u) << result.error().text();
  }
}

class RunProcessInFolder : public testing::SandboxedTest {};

TEST_F(RunProcessInFolder, RunsInTheGivenWorkingFolderWithEmptyInput) {
  // The space in the folder name checks that the folder is passed as one whole path.
  auto folder = home() / "work folder";
  std::filesystem::create_directories(folder);
  ProcessSpec invocation = helper({"cwd", "stdin"});
  invocation.workingDirectory = folder;
  auto result = runProcess(invocation, 20s);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // cwd prints the folder without a newline, and stdin then reads until input ends. stdin=0 shows
  // that the child got an empty input that ends at once.
  EXPECT_EQ(result->output, base::pathToUtf8(folder) + "stdin=0");

  // A working folder that does not exist makes the run fail.
  invocation.workingDirectory = home() / "missing";
  EXPECT_FALSE(runProcess(invocation, 20s).has_value());
}

TEST(FindOnSearchPath, FindsOnlyProgramsOnThePath) {
#ifdef _WIN32
  EXPECT_TRUE(findOnSearchPath("cmd.exe").has_value());
  EXPECT_TRUE(findOnSearchPath("cmd").has_value());
#else
  auto found = findOnSearchPath("sh");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->filename(), "sh");
#endif
  // No match, an empty name and a name with a folder part are all not found; bin/sh shows that a
  // relative path is not searched for.
  EXPECT_FALSE(findOnSearchPath("tarnwick-no-such-program").has_value());
  EXPECT_FALSE(findOnSearchPath("").has_value());
  EXPECT_FALSE(findOnSearchPath("bin/sh").has_value());
}

}  // namespace
}  // namespace tarnwick::platform
