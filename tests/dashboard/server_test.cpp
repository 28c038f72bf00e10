/*
 * Exercises the dashboard page server over real loopback HTTP. pageAddress builds the link that
 * carries the API port and secret, PageServer hands the fixed page() to GET and HEAD on any path,
 * and it refuses other methods and foreign Host names. Each server test first calls EnsureServer
 * to start listening and learn the port actually bound, then drives it through send, which builds
 * one raw httplib request so that method, path and Host can be set freely. expectPage holds the
 * checks that every successful answer must pass. The last test checks page() itself, without a
 * server.
 */
#include "dashboard/server.h"

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/loopback_server.h"

namespace tarnwick::dashboard {
namespace {

// One request from a real client; `host` replaces the Host header the client would send.
httplib::Result send(int port, const std::string& method, const std::string& path, const std::string& host = {}) {
  // A new client for each call, so nothing carries over from one request to the next.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  httplib::Request request;
  request.method = method;
  request.path = path;
  if (!host.empty()) request.set_header("Host", host);
  // Only methods that usually carry a body get one. The server is expected to refuse them anyway:
  // with 405 under a loopback Host, and with 403 under a foreign one.
  if (method == "POST" || method == "PUT") request.body = "{\"x\": 1}";
  return client.send(request);
}

void expectPage(int port, const std::string& method, const std::string& path, const std::string& host = {}) {
  SCOPED_TRACE(method + " " + path + " Host: " + host);
  auto result = send(port, method, path, host);
  // ASSERT_TRUE only leaves this helper, so a calling loop goes on to its next case; a failed
  // connection is reported with the httplib error text.
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // No other origin may read the page.
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  // HEAD answers carry headers but no body, so the body is compared only for the other methods.
  if (method != "HEAD") {
    EXPECT_EQ(result->body, page());
  }
}

TEST(PageAddressTest, SecretTravelsAsOneQueryValue) {
  struct Case {
    std::string secret;
    std::string address;
  };
  // Worked example: in "a&b#c%d e+f=g", each of &, #, %, + and = is percent-escaped and the space
  // becomes "+", so the secret cannot split the query. The non-ASCII secret is escaped byte by
  // byte from its UTF-8 form. An empty secret still leaves "secret=" in place.
  const Case cases[] = {
      {"quorvane", "http://127.0.0.1:9092/?port=9090&secret=quorvane"},
      {"Ab12xY", "http://127.0.0.1:9092/?port=9090&secret=Ab12xY"},
      {"", "http://127.0.0.1:9092/?port=9090&secret="},
      {"a&b#c%d e+f=g", "http://127.0.0.1:9092/?port=9090&secret=a%26b%23c%25d+e%2Bf%3Dg"},
      {"密钥", "http://127.0.0.1:9092/?port=9090&secret=%E5%AF%86%E9%92%A5"},
  };
  for (const auto& c : cases) EXPECT_EQ(pageAddress(9092, 9090, c.secret), c.address) << c.secret;
}

TEST(PageServerTest, EveryPathGetsThePageByGetAndHead) {
  // unusedLoopbackPort only proposes a port. EnsureServer returns the one actually bound, and the
  // requests must use that one.
  PageServer server(testing::unusedLoopbackPort());
  int port = server.EnsureServer();
  ASSERT_TRUE(server.serving());
  // Paths other than the root all get the same page, including a query, a file name, a nested path
  // and a 6001-character path.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/"},
           {"GET", "/?port=9090&secret=abc"},
           {"GET", "/favicon.ico"},
           {"GET", "/deep/path/index.html"},
           {"HEAD", "/"},
           {"GET", "/" + std::string(6000, 'a')},
       }) {
    expectPage(port, method, path);
  }
}

TEST(PageServerTest, OtherMethodsAreNotAllowed) {
  PageServer server(testing::unusedLoopbackPort());
  int port = server.EnsureServer();
  // Every method other than GET and HEAD, OPTIONS included, gets 405 with an Allow header naming
  // exactly those two, and the body must not contain the page.
  for (std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    auto result = send(port, method, "/proxies/proxy");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 405);
    EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
    EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(result->body.find("<!DOCTYPE html>"), std::string::npos);
  }
}

// A page of another site whose name was made to resolve to 127.0.0.1 reaches the server
// with its own name in the Host header.
TEST(PageServerTest, OnlyLoopbackHostNamesGetThePage) {
  PageServer server(testing::unusedLoopbackPort());
  int port = server.EnsureServer();
  std::string own = std::to_string(port);
  // A port that is not the server's own and stays within range: 65535 gives 65534, and any other
  // port gives port + 1.
  std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + own, "127.0.0.1", "localhost:" + own,
                                                          "LocalHost", "[::1]:" + own, "[::1]"}) {
    expectPage(port, "GET", "/", host);
  }
  // Refused names cover foreign hosts, hosts that only begin with a loopback name, a loopback name
  // with another port, an empty or signed port, other loopback or wildcard addresses, and IPv6
  // without brackets.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + own, "evil.example", "127.0.0.1.evil.example:" + own,
                                "localhost.evil.example", "localhost:" + other, "127.0.0.1:", "127.0.0.1:+" + own,
                                "127.0.0.2:" + own, "0.0.0.0:" + own, "[::1]:" + other, "::1", "evil.example:9092"}) {
    // The Host check comes before the method check: POST gets 403 here, not the 405 it gets under
    // a loopback Host.
    for (std::string method : {"GET", "HEAD", "POST"}) {
      SCOPED_TRACE(method + " Host: " + host);
      auto result = send(port, method, "/", host);
      ASSERT_TRUE(result) << httplib::to_string(result.error());
      EXPECT_EQ(result->status, 403);
      EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
      EXPECT_EQ(result->body.find("<!DOCTYPE html>"), std::string::npos);
    }
  }
}

TEST(PageServerTest, PreferredPortIsUsedWhenFree) {
  int preferred = testing::unusedLoopbackPort();
  PageServer server(preferred);
  // With the preferred port free, EnsureServer binds it, and LocalDashboardURL builds its address
  // from that port.
  EXPECT_EQ(server.EnsureServer(), preferred);
  EXPECT_EQ(server.LocalDashboardURL(9090, "abc123"),
            "http://127.0.0.1:" + std::to_string(preferred) + "/?port=9090&secret=abc123");
}

TEST(PageServerTest, TakenPortFallsBackToAnAssignedOne) {
  // Another program's server on the preferred port, with the port-sharing options
  // cpp-httplib sets by default.
  httplib::Server other;
  other.Get("/",
            [](const httplib::Request&, httplib::Response& response) { response.set_content("other", "text/plain"); });
  // The other server takes whatever port the system gives it and listens on its own thread. That
  // port is then handed to PageServer as its preferred one.
  int taken = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(taken, 0);
  std::thread otherThread([&] { other.listen_after_bind(); });

  PageServer server(taken);
  int port = server.EnsureServer();
  // PageServer must not share the port with the other server, even though that server allows it;
  // it moves to another port the system assigns.
  EXPECT_NE(port, taken);
  EXPECT_GT(port, 0);
  EXPECT_TRUE(server.serving());
  EXPECT_EQ(server.LocalDashboardURL(9090, "s"), "http://127.0.0.1:" + std::to_string(port) + "/?port=9090&secret=s");
  expectPage(port, "GET", "/");

  // The other program still answers on its own port.
  httplib::Client client("127.0.0.1", taken);
  // Several requests in a row, so that a port shared by both servers, splitting connections
  // between them, would show up as a wrong body.
  for (int i = 0; i < 5; ++i) {
    auto result = client.Get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "other");
  }
  while (!other.is_running()) std::this_thread::yield();
  other.stop();
  otherThread.join();
}

TEST(PageServerTest, ConcurrentFirstCallsStartOneServer) {
  PageServer server(testing::unusedLoopbackPort());
  std::vector<std::future<int>> calls;
  // Eight threads call EnsureServer at once on a server that has not started. All of them must get
  // the same port, which means only one server was started.
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return server.EnsureServer(); }));
  std::set<int> ports;
  for (auto& call : calls) ports.insert(call.get());
  EXPECT_EQ(ports.size(), 1u);
  expectPage(*ports.begin(), "GET", "/");
}

TEST(PageTest, DocumentCarriesTheInterfaceTexts) {
  // The variable's own name is already in scope inside its initializer, so the function has to be
  // named in full here.
  auto page = tarnwick::dashboard::page();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  for (std::string_view text :
       {"<title>Tarnwick 面板</title>", "Tarnwick 控制面板", "下行:", "上行:", "测速全部", "刷新", "连接核心 API 失败",
        "请确认 Tarnwick 核心代理已正常启动运行。", "分组: ", "个节点", "当前: ", "超时", "当前暂无可选代理分组",
        "已切换至: ", "切换失败: HTTP ", "切换错误: ", "正在测速…", "\"quorvane\""}) {
    // Each listed interface text, and the quoted "quorvane", must appear verbatim in the page.
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
  // Self-contained, and names never become markup.
  for (std::string_view banned :
       {"<script src", "<link", "innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("}) {
    EXPECT_EQ(page.find(banned), std::string_view::npos) << banned;
  }
}

}  // namespace
}  // namespace tarnwick::dashboard
