/*
 * Runs the runtime command on the seed configuration and compares the printed document with a
 * golden file. It then checks that a missing option value and a missing configuration file each
 * end with status 1.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "seed/seed.h"
#include "support/program_run.h"
#include "support/sandbox.h"

// The runtime command of tarnwick-cli, run as a real child process.
namespace tarnwick::runtime {
namespace {

class RuntimeCliTest : public testing::CliTest {
 protected:
  RuntimeCliTest() : CliTest(TARNWICK_CLI) {}
};

TEST_F(RuntimeCliTest, RuntimePrintsTheDocumentThePreparationWrites) {
  testing::writeFile(dataDir() / "config.json", seed::Get(seed::kConfigJson));
  auto printed = run({"runtime", config(), "--port", "9091"});
  EXPECT_EQ(printed.exitCode, 0) << printed.output;
  // The command prints the document followed by one newline, which the golden file does not end
  // with.
  EXPECT_EQ(printed.output,
            testing::readFile(std::filesystem::path(TARNWICK_RUNTIME_GOLDEN_DIR) / "seed_runtime.json") + "\n");

  auto bad = run({"runtime", config(), "--port"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(run({"runtime", base::pathToUtf8(dataDir() / "missing.json")}).exitCode, 1);
}

}  // namespace
}  // namespace tarnwick::runtime
