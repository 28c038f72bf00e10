/*
 * Tests clashapi::Client, whose Select, Proxies and GroupNow calls talk HTTP to a controller's
 * /proxies endpoints. Most tests use ControllerStub on loopback, which keeps the proxy table,
 * records each request and can be given a fixed answer per method and path. CutShortAnswerTest
 * instead runs its own LoopbackServer whose answers announce more body than they send. The checks
 * cover path and body escaping, the Authorization header, how status codes map to errors, decoding
 * of groups and broken JSON, time limits on slow answers, and rejection of bad base addresses.
 * Error texts take the form "clash api METHOD PATH: detail".
 */
#include "clashapi/client.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "support/controller_stub.h"
#include "support/loopback_server.h"

namespace tarnwick::clashapi {
namespace {

using testing::ControllerStub;
using testing::proxyEntry;
using testing::selectorGroup;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_.setProxies({{"proxy", selectorGroup("hk", {"hk", "jp"})},
                      {"hk", proxyEntry("Shadowsocks")},
                      {"jp", proxyEntry("Trojan")}});
  }
  // Builds a fresh Client for each call; with no argument the secret is empty.
  Client client(std::string secret = {}) const { return Client{stub_.baseUrl(), std::move(secret)}; }

  ControllerStub stub_;
};

TEST_F(ClientTest, SelectSendsTheMemberToTheEscapedGroupPath) {
  struct Case {
    std::string group;
    std::string target;
  };
  // Unreserved characters and those like + & = @ : $ stay as they are. Slash, space, ; , ? # and %
  // are escaped, and non-ASCII names are escaped byte by byte in uppercase hex.
  const Case cases[] = {
      {"a/b c", "/proxies/a%2Fb%20c"},
      {"节点", "/proxies/%E8%8A%82%E7%82%B9"},
      {"x;y,z?#%", "/proxies/x%3By%2Cz%3F%23%25"},
      {"a+b&c=d@e:f$~_.-", "/proxies/a+b&c=d@e:f$~_.-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    auto proxies = stub_.proxies();
    // The group is added to the stub's table before selecting, so the stub can record the new
    // choice checked below.
    proxies[c.group] = selectorGroup("hk", {"hk", "jp"});
    stub_.setProxies(proxies);

    ASSERT_TRUE(client().Select(c.group, "jp").has_value());
    auto puts = stub_.requestsFor("PUT");
    ASSERT_FALSE(puts.empty());
    // back() is used because PUTs from earlier iterations stay recorded.
    EXPECT_EQ(puts.back().target, c.target);
    EXPECT_EQ(puts.back().body, R"({"name":"jp"})");
    EXPECT_EQ(puts.back().header("Content-Type"), "application/json");
    EXPECT_EQ(stub_.proxies()[c.group]["now"], "jp");
  }
}

TEST_F(ClientTest, SelectBodyEscapesMarkupCharacters) {
  ASSERT_TRUE(client().Select("proxy", "<a&b>").has_value());
  auto puts = stub_.requestsFor("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"name":"\u003ca\u0026b\u003e"})");
}

TEST_F(ClientTest, SelectAcceptsNoContentAnswer) {
  stub_.cann("PUT", "/proxies/proxy", {204, ""});
  EXPECT_TRUE(client().Select("proxy", "jp").has_value());
}

TEST_F(ClientTest, StatusesFromThreeHundredAreErrorsEvenWithABody) {
  struct Case {
    int status;
    std::string text;
  };
  // Any 2xx status succeeds whatever the body says. From 300 up the error text names the status
  // and its reason phrase and ignores the body.
  const Case cases[] = {
      {200, ""},
      {299, ""},
      {301, "clash api PUT /proxies/proxy: 301 Moved Permanently"},
      {404, "clash api PUT /proxies/proxy: 404 Not Found"},
      {500, "clash api PUT /proxies/proxy: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    stub_.cann("PUT", "/proxies/proxy", {c.status, R"({"message":"body"})"});
    auto result = client().Select("proxy", "jp");
    if (c.text.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

TEST(ClientSecretTest, WrongSecretGivesUnauthorizedWithMethodAndPath) {
  ControllerStub stub("right");
  stub.setProxies({{"proxy", selectorGroup("hk", {"hk"})}});
  auto result = Client{stub.baseUrl(), "wrong"}.Select("proxy", "hk");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "clash api PUT /proxies/proxy: 401 Unauthorized");

  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_TRUE((Client{stub.baseUrl(), "right"}.Select("proxy", "hk").has_value()));
}

TEST_F(ClientTest, AuthorizationHeaderOnlyWithASecret) {
  ASSERT_TRUE(client("").Proxies().has_value());
  ASSERT_TRUE(client("s3cret").Proxies().has_value());
  auto gets = stub_.requestsFor("GET");
  ASSERT_EQ(gets.size(), 2u);
  // The header is sent only with a non-empty secret, as "Bearer " followed by the secret.
  EXPECT_EQ(gets[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(gets[1].headers.count("Authorization"), 1u);
  EXPECT_EQ(gets[1].header("Authorization"), "Bearer s3cret");
  // A request without a body carries no content type.
  EXPECT_EQ(gets[0].headers.count("Content-Type"), 0u);
  EXPECT_EQ(gets[0].target, "/proxies");
}

TEST_F(ClientTest, GroupNowReadsNowAndTheNamesOfAll) {
  struct Case {
    const char* name;
    base::Json group;
    std::string now;
    std::vector<std::string> all;
  };
  // now is empty when absent or not a string. all keeps only its string members and is empty when
  // absent or not an array.
  const Case cases[] = {
      {"plain", selectorGroup("jp", {"hk", "jp"}), "jp", {"hk", "jp"}},
      {"numbers skipped", {{"now", "hk"}, {"all", {"hk", 42, "jp", nullptr, true}}}, "hk", {"hk", "jp"}},
      {"now absent", {{"all", {"hk"}}}, "", {"hk"}},
      {"now not a string", {{"now", 7}, {"all", {"hk"}}}, "", {"hk"}},
      {"all absent", {{"now", "hk"}}, "hk", {}},
      {"all not an array", {{"now", "hk"}, {"all", "hk"}}, "hk", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_.setProxies({{"proxy", c.group}});
    auto members = client().GroupNow("proxy");
    ASSERT_TRUE(members.has_value()) << members.error().text();
    EXPECT_EQ(members->now, c.now);
    EXPECT_EQ(members->all, c.all);
  }
}

TEST_F(ClientTest, GroupNowFailures) {
  struct Case {
    const char* name;
    std::string answer;
    std::string group;
    std::string text;
  };
  // A missing group or a missing proxies member both give "not found", with the name quoted and
  // escaped. A group that is not an object, or a malformed answer, gets its own message.
  const Case cases[] = {
      {"missing group", R"({"proxies":{"other":{}}})", "proxy", R"(group "proxy" not found)"},
      {"name quoted with escapes", R"({"proxies":{}})", "a\"b\\", R"(group "a\"b\\" not found)"},
      {"no proxies member", R"({"version":"x"})", "proxy", R"(group "proxy" not found)"},
      {"payload not an object", R"({"proxies":{"proxy":["hk"]}})", "proxy", "bad group payload"},
      {"answer not an object", R"([1,2])", "proxy", "decode proxies: answer is not a JSON object"},
      {"proxies not an object", R"({"proxies":[]})", "proxy", "decode proxies: \"proxies\" is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_.cann("GET", "/proxies", {200, c.answer});
    auto members = client().GroupNow(c.group);
    ASSERT_FALSE(members.has_value());
    EXPECT_EQ(members.error().text(), c.text);
  }
}

TEST_F(ClientTest, ProxiesRejectsBrokenJson) {
  // The last body is 600 nested arrays, balanced, and it is still rejected as a decode failure.
  const std::string bodies[] = {"{", "", R"({"proxies": {"a": })", std::string(600, '[') + std::string(600, ']')};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 20));
    stub_.cann("GET", "/proxies", {200, body});
    auto proxies = client().Proxies();
    ASSERT_FALSE(proxies.has_value());
    EXPECT_TRUE(proxies.error().text().starts_with("decode proxies: ")) << proxies.error().text();
  }
}

TEST_F(ClientTest, ProxiesGivesEveryEntry) {
  auto proxies = client().Proxies();
  ASSERT_TRUE(proxies.has_value());
  // Every entry, groups and plain proxies alike, comes back keyed by name.
  ASSERT_EQ(proxies->size(), 3u);
  EXPECT_EQ(proxies->at("jp")["type"], "Trojan");
  EXPECT_EQ(proxies->at("proxy")["now"], "hk");
}

TEST(ClientTransportTest, NoListenerIsATransportError) {
  std::string baseUrl;
  {
    // Once the stub is destroyed its address has no listener.
    ControllerStub gone;
    baseUrl = gone.baseUrl();
  }
  auto result = Client{baseUrl}.Proxies();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text().starts_with("clash api GET /proxies: ")) << result.error().text();
}

TEST(ClientTransportTest, SlowAnswerEndsAtTheTimeLimit) {
  ControllerStub stub;
  // The answer is held for 3000 ms against a 300 ms limit, so the call must fail with timed_out.
  // The message reports the limit in milliseconds.
  stub.cann("GET", "/proxies", {200, "{}", std::chrono::milliseconds(3000)});
  Client client{stub.baseUrl()};
  client.HTTPClient.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto result = client.Proxies();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::timed_out)) << result.error().text();
  EXPECT_EQ(result.error().text(), "clash api GET /proxies: timed out after 300 ms");
  // Returning well before the delayed answer shows the call gave up at its limit.
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(ClientTransportTest, TricklingAnswerEndsAtTheTimeLimit) {
  ControllerStub stub;
  // Each byte arrives well within the time limit, the whole body does not.
  stub.cann("GET", "/proxies", {200, std::string(40, ' ') + "{}", {}, true});
  Client client{stub.baseUrl()};
  // The limit covers the whole exchange, not each read, so a body that keeps arriving slowly still
  // ends the call.
  client.HTTPClient.timeout = std::chrono::milliseconds(500);
  auto started = std::chrono::steady_clock::now();
  auto result = client.Proxies();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::timed_out)) << result.error().text();
  // The whole body takes over four seconds; a loaded Wine host needs slack.
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// An engine whose answer announces a longer body than it sends, then closes the
// connection.
class CutShortAnswerTest : public ::testing::Test {
 protected:
  struct Answer {
    int status = 200;
    std::string body;
  };

  void SetUp() override {
    // Runs on the server's threads, so the answer for the method is read and the served count
    // raised under the mutex shared with answer() and served().
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        answer = answers_[request.method];
        ++served_[request.method];
      }
      response.status = answer.status;
      // The declared length is 100 bytes more than is sent. The provider writes the body once at
      // offset 0 and returns false on the next call, or at once for an empty body, which drops the
      // connection.
      response.set_content_provider(answer.body.size() + 100, "application/json",
                                    [body = answer.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0 || body.empty()) return false;  // drops the connection
                                      sink.write(body.data(), body.size());
                                      return true;
                                    });
    };
    server_.server().Get("/proxies", handler);
    server_.server().Put("/proxies/proxy", handler);
    // The server starts only after both routes are registered.
    server_.start();
  }

  void answer(const std::string& method, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[method] = std::move(answer);
  }
  int served(const std::string& method) {
    std::lock_guard lock(mutex_);
    return served_[method];
  }
  Client client() const { return Client{"http://127.0.0.1:" + std::to_string(server_.port())}; }

 private:
  tarnwick::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> served_;
};

TEST_F(CutShortAnswerTest, SwitchThatWasAnsweredSucceeds) {
  // A 2xx status makes Select succeed even when the body is empty, truncated or not JSON. The
  // served count shows exactly one PUT per call, with no retry.
  for (std::string body : {"", "{", R"({"message":"ok"})"}) {
    SCOPED_TRACE(body);
    answer("PUT", {200, body});
    int before = served("PUT");
    auto result = client().Select("proxy", "jp");
    EXPECT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(served("PUT"), before + 1);
  }
}

TEST_F(CutShortAnswerTest, WhatArrivedIsReadAsTheProxyList) {
  // The body sent is complete JSON, so it is decoded although the connection was cut short.
  answer("GET", {200, R"({"proxies":{"proxy":{"type":"Selector","now":"jp","all":["hk","jp"]}}})"});
  auto members = client().GroupNow("proxy");
  ASSERT_TRUE(members.has_value()) << members.error().text();
  EXPECT_EQ(members->now, "jp");
  EXPECT_EQ(members->all, (std::vector<std::string>{"hk", "jp"}));

  // A list that broke off mid-way is a list that cannot be read.
  answer("GET", {200, R"({"proxies":{"proxy":{"now":"j)"});
  auto proxies = client().Proxies();
  ASSERT_FALSE(proxies.has_value());
  EXPECT_TRUE(proxies.error().text().starts_with("decode proxies: ")) << proxies.error().text();
}

TEST_F(CutShortAnswerTest, RefusalsStayErrors) {
  // The error comes from the 500 status, whatever the broken body holds.
  answer("PUT", {500, R"({"message":"no)"});
  auto result = client().Select("proxy", "jp");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "clash api PUT /proxies/proxy: 500 Internal Server Error");
}

TEST(ClientAddressTest, BadBaseAddressesAreErrors) {
  // The cases are an empty address, a non-http scheme, a port above 65535, and an address with no
  // scheme.
  for (std::string base : {"", "ftp://127.0.0.1:9090", "http://127.0.0.1:99999", "127.0.0.1:9090"}) {
    SCOPED_TRACE(base);
    auto result = Client{base}.Proxies();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text().starts_with("clash api base address")) << result.error().text();
  }
}

TEST(ClientAddressTest, ProgramClientTalksToTheEngineController) {
  auto client = newClient("abc");
  EXPECT_EQ(client.BaseURL, "http://127.0.0.1:9090");
  EXPECT_EQ(client.Secret, "abc");
  EXPECT_EQ(client.HTTPClient.timeout, std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace tarnwick::clashapi
