/*
 * Drives FetchURL and downloadSub against a loopback HTTP server whose routes answer according to
 * each request's User-Agent. Every request's agent is recorded under its path, and every Accept
 * header goes into one list, under a mutex because handlers run on server threads. Tests compare
 * the recorded agents with kClientIdentities to see which identities were tried and in what order.
 * The routes cover refusals, a rich YAML body, answers that grow with the identity, an oversized
 * body, a blank body, a redirect and a request that hangs until released.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "subscribe/subscribe.h"
#include "subscribe/subscribe_internal.h"
#include "support/loopback_server.h"

namespace tarnwick::subscribe {
namespace {

using namespace std::chrono_literals;

std::string vless(const std::string& tag) {
  return "vless://01234567-89ab-cdef-0123-456789abcdef@" + tag + ".example:443?security=tls#" + tag;
}

// Builds Clash YAML with `proxies` flow-mapping entries, each a trojan proxy named n0, n1 and so
// on.
std::string clashConfig(int proxies) {
  std::string yaml = "mixed-port: 7890\nproxies:\n";
  for (int i = 0; i < proxies; ++i) {
    yaml += "  - {name: n" + std::to_string(i) + ", type: trojan, server: s.example, port: 443, password: p}\n";
  }
  return yaml;
}

// The body crossing the 8 MiB cap: three links, padding comments, a link the cut falls
// into, and one beyond the cut.
std::string oversizedBody() {
  std::string body = vless("a") + "\n" + vless("b") + "\n" + vless("c") + "\n";
  const std::string padding = "#" + std::string(998, 'x') + "\n";
  // The cut falls 30 bytes into the fourth link, inside its UUID.
  const std::size_t cutLinkStart = kMaxBodyBytes - 30;
  while (body.size() + padding.size() + 2 <= cutLinkStart) body += padding;
  // This comment line fills the gap exactly: its '#' and newline take the 2 bytes the loop
  // reserved, so the fourth link starts at cutLinkStart.
  body += "#" + std::string(cutLinkStart - body.size() - 2, 'x') + "\n";
  body += vless("cut") + "\n" + vless("beyond") + "\n";
  return body;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    // The agent and Accept header are recorded before `answer` runs, so the record exists even
    // when `answer` blocks, as the hang route does.
    auto route = [&](const std::string& path, std::function<void(const std::string&, httplib::Response&)> answer) {
      s.Get(path, [this, answer](const httplib::Request& req, httplib::Response& res) {
        std::string agent = req.get_header_value("User-Agent");
        {
          std::lock_guard lock(mutex);
          agents[req.path].push_back(agent);
          accepts.push_back(req.get_header_value("Accept"));
        }
        answer(agent, res);
      });
    };
    route("/forbidden-then-list", [](const std::string& agent, httplib::Response& res) {
      // Every identity other than "Tarnwick/0.2.11" gets a 403, so a list here means FetchURL kept
      // asking after refusals.
      if (agent != "Tarnwick/0.2.11") {
        res.status = 403;
        return;
      }
      res.set_content(vless("x") + "\n" + vless("y") + "\n", "text/plain");
    });
    route("/forbidden", [](const std::string&, httplib::Response& res) { res.status = 403; });
    route("/rich", [](const std::string&, httplib::Response& res) { res.set_content(clashConfig(10), "text/yaml"); });
    route("/growing", [](const std::string& agent, httplib::Response& res) {
      // Identities get one, two, two and zero links, and any other agent is refused. The test
      // expects the two-link answer from "clash.meta", the earlier of the tied lists.
      static const std::map<std::string, std::string> answers = {
          {"ClashMeta/1.18.0", vless("first")},
          {"clash.meta", vless("second") + "\n" + vless("second-b")},
          {"ClashForWindows/0.20.39", vless("third") + "\n" + vless("third-b")},
          {"v2rayN/6.45", "no links in here"},
      };
      auto found = answers.find(agent);
      if (found == answers.end()) {
        res.status = 403;
        return;
      }
      res.set_content(found->second, "text/plain");
    });
    // Only "ClashMeta/1.18.0" gets a body, and it holds no links; every later identity is refused.
    route("/garbage-first", [](const std::string& agent, httplib::Response& res) {
      if (agent == "ClashMeta/1.18.0") {
        res.set_content("no links in here", "text/plain");
      } else {
        res.status = 403;
      }
    });
    route("/big", [](const std::string&, httplib::Response& res) { res.set_content(oversizedBody(), "text/plain"); });
    route("/blank", [](const std::string&, httplib::Response& res) { res.set_content(" \r\n\t ", "text/plain"); });
    route("/old", [](const std::string&, httplib::Response& res) { res.set_redirect("/rich"); });
    // Holds the handler until the server releases it, so each request runs into the client's
    // timeout.
    route("/hang", [this](const std::string&, httplib::Response& res) {
      server.holdUntilReleased();
      res.set_content(vless("late"), "text/plain");
    });
    server.start();
  }

  std::vector<std::string> agentsFor(const std::string& path) {
    std::lock_guard lock(mutex);
    return agents[path];
  }

  static std::vector<std::string> allIdentities() { return {kClientIdentities.begin(), kClientIdentities.end()}; }

  static std::vector<std::string> tags(const std::vector<sharelink::Node>& nodes) {
    std::vector<std::string> result;
    for (const auto& node : nodes) result.push_back(node.Tag);
    return result;
  }

  testing::LoopbackServer server;
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> agents;
  std::vector<std::string> accepts;
};

TEST_F(DownloadTest, LaterIdentityAnswersAfterRefusals) {
  auto nodes = FetchURL(server.url("/forbidden-then-list"));
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(agentsFor("/forbidden-then-list"), allIdentities());
  std::lock_guard lock(mutex);
  for (const auto& accept : accepts) EXPECT_EQ(accept, "*/*");
}

TEST_F(DownloadTest, RefusedByEveryIdentity) {
  auto nodes = FetchURL(server.url("/forbidden"));
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().text(), "http 403");
  EXPECT_EQ(agentsFor("/forbidden"), allIdentities());
}

TEST_F(DownloadTest, RichBodyEndsTheSearchAtOnce) {
  auto nodes = FetchURL(server.url("/rich"));
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(nodes->size(), 10u);
  // The ten-proxy YAML from the first identity ends the search, so only that identity was
  // recorded.
  EXPECT_EQ(agentsFor("/rich"), std::vector<std::string>{"ClashMeta/1.18.0"});
}

TEST_F(DownloadTest, LongestListWinsAndTiesGoToTheEarliest) {
  auto nodes = FetchURL(server.url("/growing"));
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"second", "second-b"}));
  EXPECT_EQ(agentsFor("/growing"), allIdentities());
}

TEST_F(DownloadTest, KeptBodyWinsOverLaterFailures) {
  // downloadSub keeps the first identity's body despite the later 403s, and FetchURL then fails
  // because that body holds no share links.
  auto body = downloadSub(server.url("/garbage-first"));
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "no links in here");
  auto nodes = FetchURL(server.url("/garbage-first"));
  ASSERT_FALSE(nodes);
  EXPECT_TRUE(nodes.error().text().starts_with("no supported share links")) << nodes.error().text();
}

TEST_F(DownloadTest, BodyIsCutAtEightMebibytes) {
  auto body = downloadSub(server.url("/big"));
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(body->size(), kMaxBodyBytes);
  EXPECT_EQ(*body, oversizedBody().substr(0, kMaxBodyBytes));

  auto nodes = FetchURL(server.url("/big"));
  ASSERT_TRUE(nodes) << nodes.error().text();
  // The cap falls inside the fourth link, so only a, b and c parse; neither the partial link nor
  // the one past the cap yields a node.
  EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DownloadTest, FollowsRedirects) {
  auto nodes = FetchURL(server.url("/old"));
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(nodes->size(), 10u);
}

TEST_F(DownloadTest, BlankBodiesAreEmptySubscriptions) {
  auto nodes = FetchURL(server.url("/blank"));
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().text(), "empty subscription");
}

TEST_F(DownloadTest, ServerThatNeverAnswersTimesOutPerIdentity) {
  auto started = std::chrono::steady_clock::now();
  auto nodes = FetchURL(server.url("/hang"), {.requestTimeout = 200ms});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(nodes);
  EXPECT_TRUE(nodes.error().text().starts_with("download: ")) << nodes.error().text();
  // Each identity waits out the 200ms timeout. The 5 × 180ms lower bound allows timer slack and
  // needs at least five identities tried, and 15s bounds the total.
  EXPECT_GE(elapsed, 5 * 180ms);
  EXPECT_LT(elapsed, 15s);
  EXPECT_EQ(agentsFor("/hang").size(), kClientIdentities.size());
}

TEST_F(DownloadTest, UnreachableServerIsADownloadError) {
  testing::LoopbackServer closed;
  closed.start();
  std::string url = closed.url("/sub");
  // Stopping the server after taking its URL leaves an address that nothing listens on.
  closed.stop();
  auto nodes = FetchURL(url, {.requestTimeout = 5s});
  ASSERT_FALSE(nodes);
  EXPECT_TRUE(nodes.error().text().starts_with("download: ")) << nodes.error().text();
}

TEST_F(DownloadTest, ChecksTheAddressBeforeAsking) {
  // An uppercase or missing scheme, blank text and a share link are all refused before any request
  // is made.
  for (const std::string address : {"ftp://127.0.0.1/sub", "HTTP://127.0.0.1/sub", "", "   ", "127.0.0.1/sub",
                                    "vless://01234567-89ab-cdef-0123-456789abcdef@h:1"}) {
    auto nodes = FetchURL(address);
    ASSERT_FALSE(nodes) << address;
    EXPECT_EQ(nodes.error().text(), "subscription must be http(s) URL") << address;
  }
  auto malformed = FetchURL("http://bad host/sub");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code(), platform::make_error_code(platform::HttpErrc::invalidRequest));

  // Surrounding blanks and the newline are trimmed, so the padded address still fetches /rich.
  auto spaced = FetchURL("  \t" + server.url("/rich") + "\n");
  ASSERT_TRUE(spaced) << spaced.error().text();
  EXPECT_EQ(spaced->size(), 10u);
  std::lock_guard lock(mutex);
  // The record holds only /rich, so no refused address reached the server.
  EXPECT_EQ(agents.size(), 1u) << "only the good address reached the server";
}

}  // namespace
}  // namespace tarnwick::subscribe
