/*
 * Runs the nodes and remove-nodes commands of tarnwick-cli as a child process against config.json
 * in the sandbox data folder. The tests check the printed JSON, the count of removed nodes, and
 * that a file holding null makes both commands exit with 1 and stay unchanged.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "support/program_run.h"
#include "support/sandbox.h"

// The configuration commands of tarnwick-cli, run as a real child process.
namespace tarnwick::config {
namespace {

class ConfigCliTest : public testing::CliTest {
 protected:
  // CliTest runs the program it is given; run() returns the exit code and the printed output.
  ConfigCliTest() : CliTest(TARNWICK_CLI) {}
};

TEST_F(ConfigCliTest, NodesAndRemoveNodes) {
  testing::writeFile(dataDir() / "config.json",
                     R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["a","b","direct"],"default":"a"},
                                      {"type":"socks","tag":"a"},{"type":"socks","tag":"b"},{"type":"direct","tag":"direct"}]})");
  // Only the selector's proxy members are listed as nodes: "direct" belongs to the group but is
  // left out.
  auto listed = run({"nodes", config()});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(base::parseJson(listed.output).value_or(nullptr), base::parseJson(R"({"selector":"proxy","default":"a",
                                "nodes":[{"tag":"a","group":"proxy"},{"tag":"b","group":"proxy"}]})")
                                                                  .value());

  // Only "a" counts as removed, so 1 is printed; "direct" and the unknown "zzz" are not counted,
  // and the default moves from "a" to "b".
  auto removed = run({"remove-nodes", config(), "a", "direct", "zzz"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "1\n");
  auto after = base::parseJson(run({"nodes", config()}).output).value_or(nullptr);
  EXPECT_EQ(after["default"], "b");
  EXPECT_EQ(after["nodes"].size(), 1u);

  testing::writeFile(dataDir() / "config.json", "null");
  EXPECT_EQ(run({"nodes", config()}).exitCode, 1);
  EXPECT_EQ(run({"remove-nodes", config(), "b"}).exitCode, 1);
  // The failed remove-nodes leaves the file untouched.
  EXPECT_EQ(testing::readFile(dataDir() / "config.json"), "null");
}

}  // namespace
}  // namespace tarnwick::config
