/*
 * Checks process lifetimes on two levels. First, an engine started through a Manager inside a
 * separate helper program, engine_starter, must end when that helper is killed outright or closes
 * its job. Second, platform::ChildProcess is tested directly for launching, appending output,
 * waiting with and without a limit, killing and reporting exit codes. The helper reports its
 * progress by writing words such as "started" and "closed" to an output file, and the test polls
 * that file.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/files.h"
#include "engine_fixture.h"
#include "platform/child_process.h"
#include "platform/process.h"

namespace tarnwick::core::testing {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::waitFor;

// The helper is expected beside the test executable, with the .exe suffix on Windows.
std::filesystem::path starterPath() {
  auto self = platform::currentExecutablePath();
#ifdef _WIN32
  return self->parent_path() / "engine_starter.exe";
#else
  return self->parent_path() / "engine_starter";
#endif
}

class EngineSurvivalTest : public EngineTest {};

// A process starts the engine through its Manager; when that process is killed outright,
// or closes its job, the engine must end too.
TEST_F(EngineSurvivalTest, NoEngineOutlivesTheProcessThatStartedIt) {
  auto engine = base::pathToUtf8(installEngine("sing-box", home() / "engines"));
  // Two rounds with the same installed engine: first the helper is killed, then it closes its job
  // while staying alive.
  for (bool closeJob : {false, true}) {
    SCOPED_TRACE(closeJob ? "job closed" : "starter killed");
    auto config = base::pathToUtf8(writeSingBoxConfig(true));
    auto outputPath = home() / (closeJob ? "starter-close.txt" : "starter-kill.txt");
    auto output = platform::AppendFile::open(outputPath, 0644);
    ASSERT_TRUE(output.has_value());
    // The helper receives the engine name, the engine path and the config path; the close-job
    // round adds the signal file path.
    std::vector<std::string> arguments{"sing-box", engine, config};
    auto closeSignal = home() / "close-job-now";
    if (closeJob) arguments.insert(arguments.end(), {"close-job", base::pathToUtf8(closeSignal)});
    // Where this run's engine log begins, noted before the starter can write to it.
    std::size_t logged = readFile(logPath()).size();
    // The helper's output is appended to its own file, which is the only way the test learns when
    // it has started or closed.
    auto starter = platform::ChildProcess::launch({.program = starterPath(), .arguments = arguments}, *output);
    ASSERT_TRUE(starter.has_value()) << starter.error().text();

    ASSERT_TRUE(
        waitFor([&] { return readFile(outputPath).find("started") != std::string::npos; }, std::chrono::seconds(20)))
        << readFile(outputPath);
    // Reading the log only from the noted offset keeps the first round's port out of the second
    // round.
    std::uint16_t port = controllerPort(logPath(), logged);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(answers(port));
    if (closeJob) {
      // Creating the signal file tells the helper to close its job now.
      tarnwick::testing::writeFile(closeSignal, "");
      ASSERT_TRUE(
          waitFor([&] { return readFile(outputPath).find("closed") != std::string::npos; }, std::chrono::seconds(20)));
      // The helper is still alive, so if the engine stops answering, it was the closed job that
      // ended it and not the helper's own exit.
      EXPECT_FALSE((*starter)->exitCode().has_value());
    } else {
      // A forced kill, so the helper gets no chance to stop the engine itself.
      ASSERT_TRUE((*starter)->kill().has_value());
      EXPECT_TRUE((*starter)->waitFor(std::chrono::seconds(10)));
    }
    EXPECT_TRUE(waitFor([&] { return !answers(port); }, std::chrono::seconds(10)));
  }
}

TEST(ChildProcess, WaitsKillsAndReportsTheExitStatus) {
  // A random number in the name keeps parallel or repeated runs from sharing one log.
  auto logPath =
      std::filesystem::temp_directory_path() / ("tarnwick-child-" + std::to_string(std::random_device()()) + ".log");
  {
    auto output = platform::AppendFile::open(logPath, 0644);
    ASSERT_TRUE(output.has_value()) << output.error().text();
    platform::ChildSpec invocation{.program = EngineTest::fakeEngineBuild(), .arguments = {"version"}};
    auto child = platform::ChildProcess::launch(invocation, *output);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    // wait and exitCode agree on 0 for a clean exit.
    EXPECT_EQ((*child)->wait(), 0);
    EXPECT_EQ((*child)->exitCode(), 0);
    EXPECT_TRUE((*child)->kill().has_value());  // already ended: nothing to do

    // Appended, not overwritten.
    auto again = platform::ChildProcess::launch(invocation, *output);
    ASSERT_TRUE(again.has_value());
    (*again)->wait();
    std::string log = readFile(logPath);
    // Two different positions of the version line prove the second launch appended to the file
    // instead of truncating it.
    EXPECT_NE(log.find("sing-box version"), log.rfind("sing-box version")) << log;

    auto missing = platform::ChildProcess::launch({.program = logPath.parent_path() / "no-such-engine"}, *output);
    ASSERT_FALSE(missing.has_value());
    // A missing program fails at launch with the system's no-such-file error instead of producing
    // a child that exits.
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory)) << missing.error().text();

    // A usage error exits 2; an engine that never ends is killed.
    auto usage = platform::ChildProcess::launch({.program = invocation.program, .arguments = {"nonsense"}}, *output);
    ASSERT_TRUE(usage.has_value());
    // An unknown command makes the engine exit with status 2.
    EXPECT_EQ((*usage)->wait(), 2);
    auto config = logPath;
    config += ".json";
    tarnwick::testing::writeFile(config, "{}");
    auto runner = platform::ChildProcess::launch(
        {.program = invocation.program, .arguments = {"run", "-c", base::pathToUtf8(config), "-D", "."}}, *output);
    ASSERT_TRUE(runner.has_value());
    // waitFor returns false when the limit passes first; exitCode then has no value.
    EXPECT_FALSE((*runner)->waitFor(std::chrono::milliseconds(300)));
    EXPECT_FALSE((*runner)->exitCode().has_value());
    ASSERT_TRUE((*runner)->kill().has_value());
    // After the kill, the child ends within 10 s and has an exit code.
    EXPECT_TRUE((*runner)->waitFor(std::chrono::seconds(10)));
    EXPECT_TRUE((*runner)->exitCode().has_value());
    std::filesystem::remove(config);
  }
  std::error_code ignored;
  // Removed after the block ends, so the output file opened inside it is already closed.
  std::filesystem::remove(logPath, ignored);
}

}  // namespace
}  // namespace tarnwick::core::testing
