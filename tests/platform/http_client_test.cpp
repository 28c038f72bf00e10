/*
 * Exercises sendHttpRequest against a loopback HTTP server whose routes the fixture registers. The
 * routes cover chosen statuses, request echoes, sized and paced bodies, redirects, a held request
 * and a body that breaks off. Each test builds an HttpRequest with designated initialisers, sends
 * it, and checks either the response fields or the HttpErrc code in the error. A second fixture
 * uses a loopback server as the proxy and restores the proxy environment variables afterwards.
 * Outside Windows, a third fixture runs openssl s_server with a self-signed certificate as the TLS
 * peer.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#if !defined(_WIN32)
#include "support/child_process.h"
#endif

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// Routes are registered before server.start(). The ".*" route is registered last, so it only
// receives requests that no earlier pattern matched. The unmatched counter tallies those requests.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      // The number in the path becomes the status: for example, /status/503 answers 503 with the
      // same body and X-Marker header as /status/200.
      res.status = std::stoi(req.matches[1]);
      res.set_header("X-Marker", "m1");
      res.set_content("status body", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // The request's User-Agent, Accept and method are reflected into response headers and its
      // body into the response body, so the client side can check what it sent.
      res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
      res.set_header("X-Seen-Accept", req.get_header_value("Accept"));
      res.set_header("X-Seen-Method", req.method);
      res.set_content(req.body, "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Method", req.method);
      res.set_content(req.body, "text/plain");
    });
    s.Get("/bytes/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      std::size_t size = std::stoul(req.matches[1]);
      std::string body(size, 'x');
      // The body is size bytes of 'x' with a letter every 997 bytes, cycling from a to z. Byte 0
      // is 'a', byte 997 is 'b', and byte 25922 wraps back to 'a', so a shifted or cut body
      // differs from the full one.
      for (std::size_t i = 0; i < size; i += 997) body[i] = static_cast<char>('a' + (i / 997) % 26);
      res.set_content(body, "application/octet-stream");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
    s.Get("/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
    // The route redirects to itself without end, so the client has to give up rather than loop.
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/to-file",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    s.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      // The handler blocks here, so the client waits without getting any answer.
      server.holdUntilReleased();
      res.set_content("late", "text/plain");
    });
    s.Get("/cut-short", [](const httplib::Request&, httplib::Response& res) {
      // Promises 100 bytes, delivers 10, then drops the connection.
      res.set_content_provider(100, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // A call with offset above zero comes after the ten bytes were written. Returning false
        // then ends the stream short of the promised hundred.
        if (offset > 0) return false;
        sink.write("0123456789", 10);
        return true;
      });
    });
    // `count` pieces of `size` bytes with a pause of `every` ms after each.
    s.Get("/paced/(\\d+)/(\\d+)/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::size_t size = std::stoul(req.matches[1]);
      std::size_t count = std::stoul(req.matches[2]);
      auto every = std::chrono::milliseconds(std::stoi(req.matches[3]));
      // The declared length is size * count. For example, /paced/10/1000/100 promises 10000 bytes,
      // sent ten at a time.
      res.set_content_provider(size * count, "application/octet-stream",
                               [this, size, every](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 std::string piece(size, 'p');
                                 if (!sink.write(piece.data(), piece.size())) return false;
                                 // Each piece is followed by a wait of up to every. With 60000 ms
                                 // in /paced/4096/2/60000, the second piece does not arrive while
                                 // a test is running.
                                 server.holdUntilReleased(every);
                                 return true;
                               });
    });
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Any path that no earlier route took lands here; it answers 404 with the path in the body.
      ++unmatched;
      res.status = 404;
      res.set_content("no route for " + req.path, "text/plain");
    });
    server.start();
  }

  LoopbackServer server;
  std::atomic<int> unmatched{0};
};

TEST_F(HttpClientTest, GivesStatusReasonHeadersAndBodyOfAnyStatus) {
  struct Case {
    int status;
    std::string reason;
  };
  // Each status comes back with its standard reason phrase. The body and headers are delivered for
  // 404 and 503 as well, so those statuses are not errors for the client.
  for (const Case& c : {Case{200, "OK"}, Case{404, "Not Found"}, Case{503, "Service Unavailable"}}) {
    SCOPED_TRACE(c.status);
    auto response = sendHttpRequest({.url = server.url("/status/" + std::to_string(c.status))});
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->reason, c.reason);
    EXPECT_EQ(response->body, "status body");
    EXPECT_FALSE(response->truncated);
    // The server sent X-Marker and the test asks for x-marker, so header lookup must ignore case.
    // A header that is absent gives nullopt.
    EXPECT_EQ(response->header("x-marker"), "m1");
    EXPECT_EQ(response->header("Content-Type"), "text/plain");
    EXPECT_EQ(response->header("X-Absent"), std::nullopt);
  }
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  for (std::string method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    auto response = sendHttpRequest({.method = method,
                                     .url = server.url("/echo"),
                                     .headers = {{"User-Agent", "ClashMeta/1.18.0"}, {"Accept", "*/*"}},
                                     .body = std::string("{\"name\":\"proxy\"}")});
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("X-Seen-Method"), method);
    EXPECT_EQ(response->body, "{\"name\":\"proxy\"}");
    // Only the POST route echoes User-Agent and Accept, so those two headers are checked for POST
    // alone.
    if (method == "POST") {
      EXPECT_EQ(response->header("X-Seen-Agent"), "ClashMeta/1.18.0");
      EXPECT_EQ(response->header("X-Seen-Accept"), "*/*");
    }
  }
}

TEST_F(HttpClientTest, KeepsTheBodyUpToTheCap) {
  struct Case {
    std::size_t served;
    std::size_t cap;
    std::size_t kept;
    bool truncated;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The cases trace as follows. 1000 served under a cap of 1000 keeps everything and is not
  // truncated. 1001 under 1000 keeps 1000 and is truncated. An empty body stays empty. 9 MiB under
  // 8 MiB keeps 8 MiB and is truncated.
  for (const Case& c : {Case{1000, 1000, 1000, false}, Case{1001, 1000, 1000, true}, Case{0, 10, 0, false},
                        Case{9 * kMiB, 8 * kMiB, 8 * kMiB, true}}) {
    SCOPED_TRACE(c.served);
    // The first fetch uses a 16 MiB cap, which takes the whole body, so the capped body can be
    // compared as its prefix.
    auto full = sendHttpRequest({.url = server.url("/bytes/" + std::to_string(c.served)), .maxBodyBytes = 16 * kMiB});
    ASSERT_TRUE(full) << full.error().text();
    auto response = sendHttpRequest({.url = server.url("/bytes/" + std::to_string(c.served)), .maxBodyBytes = c.cap});
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), c.kept);
    EXPECT_EQ(response->truncated, c.truncated);
    EXPECT_EQ(response->body, full->body.substr(0, c.kept));
  }
}

TEST_F(HttpClientTest, DefaultCapIsEightMebibytes) {
  // 9 << 20 is 9 MiB and no cap is given, so the 8 << 20 bytes that are kept show the default cap.
  auto response = sendHttpRequest({.url = server.url("/bytes/" + std::to_string(9 << 20))});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body.size(), std::size_t{8} << 20);
  EXPECT_TRUE(response->truncated);
}

TEST_F(HttpClientTest, BodySinkReceivesTheBodyAndCanStopIt) {
  std::string collected;
  auto response = sendHttpRequest({.url = server.url("/bytes/300000"), .bodySink = [&](std::string_view chunk) {
                                     collected.append(chunk);
                                     return true;
                                   }});
  ASSERT_TRUE(response) << response.error().text();
  // When a bodySink is given, every chunk goes to it and the response body stays empty.
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(collected.size(), 300000u);

  auto stopped =
      sendHttpRequest({.url = server.url("/bytes/300000"), .bodySink = [](std::string_view) { return false; }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), make_error_code(HttpErrc::body));
}

TEST_F(HttpClientTest, FollowsRedirectsUnlessTold) {
  auto followed = sendHttpRequest({.url = server.url("/redirect")});
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // After a redirect is followed, the final response has no Location header. With following turned
  // off, the 302 and its Location come back unchanged.
  EXPECT_EQ(followed->header("Location"), std::nullopt);

  auto kept = sendHttpRequest({.url = server.url("/redirect"), .followRedirects = false});
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), "/final");
}

TEST_F(HttpClientTest, RefusesEndlessAndNonHttpRedirects) {
  // The self-redirect has to end as a transfer error before the 10 s timeout.
  auto loop = sendHttpRequest({.url = server.url("/loop"), .timeout = 10s});
  ASSERT_FALSE(loop) << "status " << loop->status;
  EXPECT_EQ(loop.error().code(), make_error_code(HttpErrc::transfer));

  auto toFile = sendHttpRequest({.url = server.url("/to-file"), .timeout = 10s});
  if (toFile) {
    // Wine's WinHTTP reads such a target as a path on the same server; the file stays unread.
    EXPECT_TRUE(toFile->body.starts_with("no route for /file:")) << toFile->body;
    EXPECT_EQ(unmatched.load(), 1);
  } else {
    EXPECT_EQ(toFile.error().code(), make_error_code(HttpErrc::transfer));
  }
#ifndef _WIN32
  // Outside Windows, the request has to fail rather than take the accepting branch above.
  EXPECT_FALSE(toFile) << "libcurl refuses redirects to other schemes";
#endif
}

TEST_F(HttpClientTest, GivesUpOnAServerThatNeverAnswers) {
  auto started = std::chrono::steady_clock::now();
  auto response = sendHttpRequest({.url = server.url("/hang?token=SECRET-TOKEN"), .timeout = 400ms});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code(), make_error_code(HttpErrc::transfer));
  // The error text must not repeat the query string of the requested URL.
  EXPECT_EQ(response.error().text().find("SECRET-TOKEN"), std::string::npos) << response.error().text();
  // The timeout is 400 ms. At least 300 ms must pass, allowing for timer slack, and far less than
  // 10 s.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 10s);
}

TEST_F(HttpClientTest, StalledTransfersAreGivenUpAfterTheStallWindow) {
  // The limit is 1024 bytes per second over a 1 s window, and every case stays below it. One case
  // sends nothing at all. Another sends ten bytes every 100 ms, which is 100 bytes per second. The
  // last sends one 4096-byte piece and then a minute of silence.
  const HttpStallLimit limit{1024, 1s};
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"no answer at all", "/hang"},
      {"100 bytes per second", "/paced/10/1000/100"},
      {"a first piece, then nothing", "/paced/4096/2/60000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = std::chrono::steady_clock::now();
    std::size_t received = 0;
    auto response = sendHttpRequest({.url = server.url(c.path),
                                     .timeout = 60s,
                                     .bodySink =
                                         [&](std::string_view chunk) {
                                           received += chunk.size();
                                           return true;
                                         },
                                     .stallLimit = limit});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response) << "status " << response->status << ", " << received << " bytes";
    EXPECT_EQ(response.error().code(), make_error_code(HttpErrc::stalled)) << response.error().text();
    // The message repeats the numbers of the limit set above.
    EXPECT_EQ(response.error().text(), "transfer stalled: less than 1024 bytes per second for 1 s");
    // Giving up must take about one window, 900 ms with slack, yet come far sooner than the 60 s
    // timeout.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 30s);
  }
}

TEST_F(HttpClientTest, SteadyTransferOutlastsTheStallWindow) {
  // 16 KiB every 50 ms for about two and a half windows.
  auto response = sendHttpRequest({.url = server.url("/paced/16384/50/50"), .timeout = 60s, .stallLimit = {1024, 1s}});
  ASSERT_TRUE(response) << response.error().text();
  // 16384 bytes every 50 ms is about 320 KiB per second, far above the limit, so all 819200 bytes
  // arrive.
  EXPECT_EQ(response->body.size(), 16384u * 50);
}

TEST_F(HttpClientTest, BodyThatBreaksOffIsAReadError) {
  // The response promises 100 bytes but sends only 10, which has to be reported as a body error.
  auto response = sendHttpRequest({.url = server.url("/cut-short"), .timeout = 10s});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code(), make_error_code(HttpErrc::body));
  EXPECT_TRUE(response.error().text().starts_with("read body: ")) << response.error().text();
}

TEST_F(HttpClientTest, ConnectionRefusedIsATransferError) {
  LoopbackServer closed;
  closed.start();
  std::string url = closed.url("/x");
  // The server is started only to obtain a port and then stopped, so the URL names a port that
  // nothing listens on.
  closed.stop();
  auto response = sendHttpRequest({.url = url, .timeout = 10s});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code(), make_error_code(HttpErrc::transfer));
}

TEST_F(HttpClientTest, RefusesUnusableRequestsBeforeSending) {
  std::string good = server.url("/status/200");
  // Every request here is wrong before any byte is sent. The faults are an unsupported scheme, an
  // empty host, a port above 65535 and a missing scheme. Others are a space in the host, CR LF in
  // the method or in a header value, a space in a header name, and an empty proxy address.
  std::vector<HttpRequest> requests = {
      {.url = "ftp://127.0.0.1/x"},
      {.url = "http://"},
      {.url = "http://127.0.0.1:99999/"},
      {.url = "no scheme at all"},
      {.url = "http://bad host/"},
      {.method = "GET\r\nX: y", .url = good},
      {.url = good, .headers = {{"X-Injected", "a\r\nHost: elsewhere"}}},
      {.url = good, .headers = {{"Bad Name", "v"}}},
      {.url = good, .proxy = HttpProxy::through("")},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.url + " " + request.method);
    auto response = sendHttpRequest(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code(), make_error_code(HttpErrc::invalidRequest)) << response.error().text();
  }
  // The catch-all route saw no request.
  EXPECT_EQ(unmatched.load(), 0);
}

TEST_F(HttpClientTest, EscapesSpacesAndDropsTheFragment) {
  // The space has to be escaped and the fragment dropped. The server decodes the path, so the
  // catch-all echoes it with the space and ä restored.
  auto response = sendHttpRequest({.url = server.url("/no such/päth#frag")});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "no route for /no such/päth");
}

// A loopback server standing in for an HTTP proxy: it answers every request itself and
// reports the address the client asked it for.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every request, whatever its path, is answered with the Host header it carried, so the body
    // names the host the client asked for.
    proxy.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("via proxy for " + req.get_header_value("Host"), "text/plain");
    });
    proxy.start();
    // All six proxy variables are saved and cleared, so the host's own settings cannot steer a
    // test. TearDown then puts back each saved value and removes any variable that was absent
    // before.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "HTTPS_PROXY", "https_proxy"}) {
      saved.emplace_back(name, environmentVariable(name));
      unsetEnvironmentVariable(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) {
        setEnvironmentVariable(name, *value);
      } else {
        unsetEnvironmentVariable(name);
      }
    }
  }

  LoopbackServer proxy;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ProxyTest, ExplicitProxyCarriesTheRequest) {
  auto response = sendHttpRequest(
      {.url = "http://sub.example.invalid/list", .timeout = 10s, .proxy = HttpProxy::through(proxy.url(""))});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, "via proxy for sub.example.invalid");
}

TEST_F(ProxyTest, EnvironmentProxyIsUsedUnlessExcluded) {
  // The variable holds only host and port, without a scheme.
  setEnvironmentVariable("HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port()));
  auto viaEnvironment = sendHttpRequest({.url = "http://sub.example.invalid/list", .timeout = 10s});
  ASSERT_TRUE(viaEnvironment) << viaEnvironment.error().text();
  EXPECT_EQ(viaEnvironment->body, "via proxy for sub.example.invalid");

  auto direct =
      sendHttpRequest({.url = "http://sub.example.invalid/list", .timeout = 10s, .proxy = HttpProxy::direct()});
  EXPECT_FALSE(direct) << "a direct request cannot resolve .invalid";

  // NO_PROXY lists example.invalid, which covers sub.example.invalid, so the request goes direct.
  setEnvironmentVariable("NO_PROXY", "other.test,example.invalid");
  auto excluded = sendHttpRequest({.url = "http://sub.example.invalid/list", .timeout = 10s});
  EXPECT_FALSE(excluded) << "NO_PROXY sends the request direct, where .invalid does not resolve";
}

#if !defined(_WIN32)
// The TLS peer is openssl's own test server, run as a child: the server library of these
// tests speaks plain HTTP only.
class HttpsClientTest : public testing::SandboxedTest {};

// The port that `openssl s_server -accept 127.0.0.1:0` reports once it listens.
std::string acceptedPort(const std::string& output) {
  constexpr std::string_view kMarker = "ACCEPT 127.0.0.1:";
  auto at = output.find(kMarker);
  if (at == std::string::npos) return {};
  auto digits = at + kMarker.size();
  auto stop = output.find_first_not_of("0123456789", digits);
  if (stop == std::string::npos) return {};  // the line is not complete yet
  return output.substr(digits, stop - digits);
}

TEST_F(HttpsClientTest, RefusesACertificateNoAuthoritySigned) {
  auto openssl = findOnSearchPath("openssl");
  ASSERT_TRUE(openssl) << "the openssl program is needed (scripts/setup.sh installs it)";
  testing::ChildProcess server(
      {openssl->string(), "s_server", "-accept", "127.0.0.1:0", "-www", "-cert",
       TARNWICK_TEST_DATA_DIR "/self_signed.crt", "-key", TARNWICK_TEST_DATA_DIR "/self_signed.key"},
      home() / "s_server.log");
  ASSERT_TRUE(server.started());
  std::string port;
  // s_server reports its port only once it is listening, so the test polls the output for up to 30
  // s.
  ASSERT_TRUE(testing::waitFor([&] { return !(port = acceptedPort(server.output())).empty(); }, 30s))
      << server.output();

  // No authority vouches for the self-signed certificate, so the connection must fail as a
  // transfer error whose text mentions the certificate.
  auto response = sendHttpRequest({.url = "https://127.0.0.1:" + port + "/", .timeout = 10s});
  ASSERT_FALSE(response) << "body: " << response->body;
  EXPECT_EQ(response.error().code(), make_error_code(HttpErrc::transfer));
  EXPECT_NE(response.error().text().find("certificate"), std::string::npos) << response.error().text();
}
#endif

}  // namespace
}  // namespace tarnwick::platform
