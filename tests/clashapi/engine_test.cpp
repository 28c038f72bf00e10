// The client and tarnwick-cli against the stand-in engine running as a real child process.
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "clashapi/client.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/sandbox.h"
#include "support/stand_in_engine.h"

namespace tarnwick::clashapi {
namespace {

using namespace std::chrono_literals;

class EngineTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    auto runtime = testing::runtimeWithController("s3cret");
    // A second group whose name needs escaping in the controller's paths.
    auto& outbounds = runtime["outbounds"];
    // Inserted at position 1, so the first outbound of the runtime stays first and the new
    // selector "a/b c" offers "jp" and "hk" with "jp" chosen.
    outbounds.insert(
        outbounds.begin() + 1,
        base::Json{{"type", "selector"}, {"tag", "a/b c"}, {"outbounds", {"jp", "hk"}}, {"default", "jp"}});
    engine_ = testing::startStandInEngine(TARNWICK_FAKE_ENGINE, runtime, home());
    ASSERT_TRUE(engine_->started());
    auto port = testing::controllerPort(*engine_);
    // Without a port there is nothing to connect to, so the test stops here and shows what the
    // engine printed.
    ASSERT_TRUE(port) << engine_->output();
    baseUrl_ = "http://127.0.0.1:" + std::to_string(*port);
  }
  void TearDown() override {
    // The engine's output is dumped only for failed tests, and before engine_ is reset, because
    // the output can't be read once the object is gone.
    if (HasFailure() && engine_) std::cerr << "engine output:\n" << engine_->output() << '\n';
    engine_.reset();
    SandboxedTest::TearDown();
  }

  std::unique_ptr<testing::ChildProcess> engine_;
  std::string baseUrl_;
};

TEST_F(EngineTest, ClientReadsAndSwitchesGroups) {
  Client client{baseUrl_, "s3cret"};
  auto before = client.GroupNow("a/b c");
  ASSERT_TRUE(before.has_value()) << before.error().text();
  EXPECT_EQ(before->now, "jp");
  EXPECT_EQ(before->all, (std::vector<std::string>{"jp", "hk"}));

  ASSERT_TRUE(client.Select("a/b c", "hk").has_value());
  auto after = client.GroupNow("a/b c");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->now, "hk");
  EXPECT_EQ(client.GroupNow("proxy")->now, "hk");

  auto missing = client.GroupNow("nope");
  ASSERT_FALSE(missing.has_value());
  // The not-found message is compared exactly, so changing the client's wording breaks this test.
  EXPECT_EQ(missing.error().text(), R"(group "nope" not found)");

  // A client with the wrong secret gets 401 from the engine; its error names the method, the
  // escaped group path and the status.
  auto refused = Client{baseUrl_, "wrong"}.Select("proxy", "jp");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "clash api PUT /proxies/proxy: 401 Unauthorized");
}

TEST_F(EngineTest, CliPrintsAndSwitches) {
  // Only the exit code is kept; the test reads the CLI's printed output and errors afterwards from
  // out.txt and err.txt in home().
  auto run = [&](const std::vector<std::string>& arguments) {
    return testing::runWithStreams(TARNWICK_CLI, arguments, home()).exitCode;
  };

  ASSERT_EQ(run({"select", "proxy", "jp", "--secret", "s3cret", "--controller", baseUrl_}), 0)
      << testing::readFile(home() / "err.txt");
  ASSERT_EQ(run({"proxies", "--secret", "s3cret", "--controller", baseUrl_}), 0)
      << testing::readFile(home() / "err.txt");
  auto printed = base::parseJson(testing::readFile(home() / "out.txt"));
  ASSERT_TRUE(printed.has_value());
  // The proxies command prints an array with one object per group, holding name, now and all;
  // "proxy" reports "jp" because of the select run just before.
  EXPECT_EQ(*printed, (base::Json{{{"name", "a/b c"}, {"now", "jp"}, {"all", {"jp", "hk"}}},
                                  {{"name", "proxy"}, {"now", "jp"}, {"all", {"hk", "jp"}}}}));
}

}  // namespace
}  // namespace tarnwick::clashapi
