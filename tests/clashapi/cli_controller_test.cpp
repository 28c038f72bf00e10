// tarnwick-cli's "proxies" and "select", run as a real program against a loopback API.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/controller_stub.h"
#include "support/program_run.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ControllerStub;
using testing::proxyEntry;
using testing::selectorGroup;

using CliRun = testing::ProgramRun;

// Each test runs in a sandboxed home against a stub controller that demands the secret s3cret.
// SetUp gives it two groups, one whose name holds a slash and a space and whose all list contains
// the number 3.
class CliControllerTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    stub_.setProxies({{"proxy", selectorGroup("hk", {"hk", "jp"})},
                      {"a/b c", {{"type", "URLTest"}, {"now", "jp"}, {"all", {"jp", 3, "hk"}}}},
                      {"hk", proxyEntry("Shadowsocks")},
                      {"jp", proxyEntry("Trojan")}});
  }

  CliRun run(const std::vector<std::string>& arguments) {
    // Runs the built CLI binary with the sandbox home and returns its exit code and both captured
    // streams.
    return testing::runWithStreams(TARNWICK_CLI, arguments, home());
  }

  ControllerStub stub_{"s3cret"};
};

TEST_F(CliControllerTest, ProxiesPrintsTheGroups) {
  auto result = run({"proxies", "--secret", "s3cret", "--controller", stub_.baseUrl()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  auto printed = base::parseJson(result.out);
  ASSERT_TRUE(printed) << result.out;
  // Only the two groups are printed (hk and jp are not), and the non-string 3 is left out of all.
  EXPECT_EQ(*printed, (base::Json{{{"name", "a/b c"}, {"now", "jp"}, {"all", {"jp", "hk"}}},
                                  {{"name", "proxy"}, {"now", "hk"}, {"all", {"hk", "jp"}}}}));
  // The JSON is printed with a trailing newline.
  EXPECT_TRUE(result.out.ends_with("]\n"));
}

TEST_F(CliControllerTest, SelectSwitchesTheGroup) {
  auto result = run({"select", "a/b c", "hk", "--secret", "s3cret", "--controller", stub_.baseUrl()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(stub_.proxies()["a/b c"]["now"], "hk");
  // The group name is percent-escaped in the request path.
  EXPECT_EQ(stub_.requestsFor("PUT").at(0).target, "/proxies/a%2Fb%20c");
}

TEST_F(CliControllerTest, FailuresGoToStandardErrorWithStatusOne) {
  // The stub is destroyed at the end of the block, so its port has no listener afterwards.
  int deadPort = 0;
  {
    ControllerStub gone;
    deadPort = gone.port();
  }
  const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort);
  struct Case {
    std::vector<std::string> arguments;
    std::string err;  // the whole of standard error, or its start when it ends in "…"
  };
  // The second case sends no --secret, so the stub refuses it just as it refuses a wrong one.
  const Case cases[] = {
      {{"select", "proxy", "jp", "--secret", "wrong", "--controller", stub_.baseUrl()},
       "clash api PUT /proxies/proxy: 401 Unauthorized\n"},
      {{"proxies", "--controller", stub_.baseUrl()}, "clash api GET /proxies: 401 Unauthorized\n"},
      {{"proxies", "--controller", dead}, "clash api GET /proxies: …"},
      {{"select", "proxy", "--controller", stub_.baseUrl()}, "select: needs GROUP and NODE\n"},
      {{"select", "proxy", "jp", "--secret"}, "select: --secret needs a value\n"},
      {{"proxies", "--verbose"}, "proxies: unknown option --verbose\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    auto result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // A transport failure's detail varies, so only the part before "…" is compared.
    if (c.err.ends_with("…")) {
      EXPECT_TRUE(result.err.starts_with(c.err.substr(0, c.err.size() - std::string("…").size()))) << result.err;
    } else {
      EXPECT_EQ(result.err, c.err);
    }
  }
  // The refused select left the group's choice unchanged.
  EXPECT_EQ(stub_.proxies()["proxy"]["now"], "hk");
}

}  // namespace
}  // namespace tarnwick
