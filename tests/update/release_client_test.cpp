/*
 * Tests ReleaseClient against loopback servers. It covers httpGet's headers and error texts,
 * decoding of release JSON, VersionLess, single and retried downloads with mirrors, size limits,
 * stall detection, choice of download proxy, and runCmd. Each fixture owns a FakeReleaseService
 * whose options send requests only to it and record pauses instead of sleeping. Extra
 * LoopbackServers stand in for foreign hosts, mirrors and proxies. Many checks count requests and
 * hits to show how often, and where, the client retried.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/text.h"
#include "fake_release_service.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"
#include "update/release.h"
#include "update/release_client_internal.h"
#include "update/run_command_internal.h"

namespace tarnwick::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeReleaseService;
using testing::filler;

class ReleaseClientTest : public tarnwick::testing::SandboxedTest {
 protected:
  FakeReleaseService service;
};

TEST_F(ReleaseClientTest, HttpGetSendsHeadersAndReportsFailuresWithTheirTexts) {
  std::string seenAgent;
  std::string seenAccept;
  tarnwick::testing::LoopbackServer echo;
  echo.server().Get("/ok", [&](const httplib::Request& request, httplib::Response& response) {
    seenAgent = request.get_header_value("User-Agent");
    seenAccept = request.get_header_value("Accept");
    response.set_content("{}", "application/json");
  });
  echo.start();
  ReleaseClient client(service.options());
  ASSERT_EQ(client.httpGet(echo.url("/ok")).value(), "{}");
  EXPECT_EQ(seenAgent, "Tarnwick/0.2.48");
  EXPECT_EQ(seenAccept, "application/vnd.github+json");

  // The body has surrounding whitespace and is over 500 bytes. The expected text uses the trimmed
  // body cut to 200 characters.
  std::string longBody = "  " + filler(500, "{\"message\":\"Not Found\"") + "\n";
  service.set("/api/missing", {404, longBody});
  // A 200 reply with an empty body is an error too.
  service.set("/api/empty", {200, ""});
  // The error body is all whitespace, so the text falls back to the HTTP status line.
  service.set("/api/blank-error", {503, "   \n"});
  struct Case {
    const char* path;
    std::string text;
  };
  const Case cases[] = {
      {"/api/missing", "github api http 404: " + std::string(base::trimSpace(longBody).substr(0, 200))},
      {"/api/empty", "github api empty body"},
      {"/api/blank-error", "github api http 503: 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    auto body = client.httpGet(service.url(c.path));
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error().text(), c.text) << c.path;
  }
}

TEST_F(ReleaseClientTest, FetchDecodesReleasesAndPassesDecodingErrorsOn) {
  ReleaseClient client(service.options());
  base::Json list = base::Json::array();
  list.push_back(FakeReleaseService::release("v1.2.0-beta.1", {service.asset("v1", "a.zip", "x")}, true));
  list.push_back(FakeReleaseService::release("v1.1.0", {}, false, true));
  service.setJson("/api/list", list);
  service.setJson("/api/one", FakeReleaseService::release("v2.0.0", {service.asset("v2", "b.tar.gz", "y", false)}));
  // Truncated JSON that fails to parse.
  service.set("/api/broken", {200, "{\"tag_name\": "});
  // A single object where a list is expected.
  service.set("/api/wrong-kind", {200, "{\"tag_name\": \"v1\"}"});

  auto releases = client.fetchJSONList(service.url("/api/list"));
  ASSERT_TRUE(releases) << releases.error().text();
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].TagName, "v1.2.0-beta.1");
  EXPECT_TRUE((*releases)[0].Prerelease);
  ASSERT_EQ((*releases)[0].Assets.size(), 1u);
  EXPECT_EQ((*releases)[0].Assets[0].Name, "a.zip");
  EXPECT_TRUE((*releases)[0].Assets[0].Digest.starts_with("sha256:"));
  EXPECT_TRUE((*releases)[1].Draft);

  auto one = client.fetchJSON(service.url("/api/one"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Assets.at(0).BrowserDownloadURL, service.url("/dl/v2/b.tar.gz"));
  // A missing digest decodes as an empty string.
  EXPECT_EQ(one->Assets.at(0).Digest, "");

  EXPECT_FALSE(client.fetchJSON(service.url("/api/broken")));
  EXPECT_FALSE(client.fetchJSONList(service.url("/api/wrong-kind")));
}

TEST(VersionLessTest, ComparesTheFirstThreeNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"v1.10.0", "1.9.9", false},    {"1.9.9", "v1.10.0", true},     {"1.2", "1.2.1", true},
      {"1.2.1", "1.2", false},        {"1.2.0-beta", "1.2.0", false}, {"1.2.0", "1.2.0-beta", false},
      {"1.2.0+build", "1.2.1", true}, {"0.2.48", "v0.3.0", true},     {"1.2.3.9", "1.2.3.1", false},
      {"x.1", "0.1", false},          {"1rc.2", "1.3", true},         {"", "0.0.1", true},
      {"vv1", "0.0.1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(ReleaseClientTest, DownloadNeedsAtLeast1024BytesAndLeavesNoFileOtherwise) {
  service.set("/dl/small", {200, filler(1023)});
  service.set("/dl/exact", {200, filler(1024)});
  ReleaseClient client(service.options());
  auto target = home() / "file.bin";

  // 1023 bytes is one byte short of the minimum. The partial file is removed.
  auto small = client.downloadFileOnce(service.url("/dl/small"), target);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(), "download too small (1023 bytes)");
  EXPECT_FALSE(std::filesystem::exists(target));

  auto missing = client.downloadFileOnce(service.url("/dl/none"), target);
  ASSERT_FALSE(missing);
  // A single attempt adds no network hint to the error text.
  EXPECT_EQ(missing.error().text(), "download http 404");
  EXPECT_FALSE(std::filesystem::exists(target));

  // Exactly 1024 bytes is accepted.
  ASSERT_TRUE(client.downloadFileOnce(service.url("/dl/exact"), target));
  EXPECT_EQ(tarnwick::testing::readFile(target), filler(1024));
}

TEST_F(ReleaseClientTest, ForeignHostIsTriedTwiceWithAPauseAndNoMirror) {
  tarnwick::testing::LoopbackServer foreign;
  std::atomic<int> attempts{0};
  foreign.server().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
    ++attempts;
    response.status = 500;
  });
  foreign.start();
  Options options = service.options();
  // The release host is set to another name, so the foreign server's URL is not on it and gets no
  // mirror candidates.
  options.endpoints.releaseHost = "releases.invalid";
  options.endpoints.mirrors = {service.url("/m1/"), service.url("/m2/"), service.url("/m3/")};
  ReleaseClient client(options);
  std::string url = foreign.url("/file");
  EXPECT_EQ(client.downloadURLCandidates(url), std::vector<std::string>{url});

  auto target = home() / "file.bin";
  auto result = client.downloadFile(url, target);
  ASSERT_FALSE(result);
  // downloadFile adds a hint to the last attempt's error and keeps that error as the cause.
  EXPECT_EQ(result.error().text(), "download http 500 (network slow/blocked? try proxy or manual install of sing-box)");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->text(), "download http 500");
  EXPECT_EQ(attempts.load(), 2);
  // One 2-second pause between the two attempts at the same URL.
  EXPECT_EQ(service.pauses(), std::vector<std::chrono::milliseconds>{2s});
  EXPECT_TRUE(service.requests().empty()) << "a mirror was asked";
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ReleaseClientTest, MirrorServesWhatTheReleaseHostCannot) {
  tarnwick::testing::LoopbackServer mirror;
  std::vector<std::string> mirrorPaths;
  std::string content = filler(4096, "mirrored");
  mirror.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    mirrorPaths.push_back(request.path);
    if (request.path.starts_with("/second/")) {
      response.set_content(content, "application/octet-stream");
    } else {
      response.status = 502;
    }
  });
  mirror.start();
  Options options = service.options();
  options.endpoints.mirrors = {mirror.url("/first/"), mirror.url("/second/"), mirror.url("/third/")};
  ReleaseClient client(options);
  // No reply is set for this path, so the service answers 404.
  std::string original = service.url("/dl/v1/engine.zip");  // the service answers 404

  auto candidates = client.downloadURLCandidates(original);
  // The original URL plus one candidate per mirror. Each mirror candidate is the mirror prefix
  // followed by the full original URL.
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], original);
  EXPECT_EQ(candidates[2], mirror.url("/second/") + original);
  std::string raw = options.endpoints.rawContentBase + "/SagerNet/x.srs";
  // Raw-content URLs get mirror candidates as well.
  EXPECT_EQ(client.downloadURLCandidates(raw).size(), 4u);

  auto target = home() / "engine.zip";
  ASSERT_TRUE(client.downloadFile(original, target));
  EXPECT_EQ(tarnwick::testing::readFile(target), content);
  EXPECT_EQ(service.hits("/dl/v1/engine.zip"), 2);
  // Original twice, first mirror twice, second mirror once; pauses only within a candidate.
  EXPECT_EQ(mirrorPaths.size(), 3u);
  EXPECT_EQ(service.pauses().size(), 2u);
}

TEST_F(ReleaseClientTest, DownloadStopsAtItsSizeLimitWithoutAskingAgain) {
  Options options = service.options();
  // The limit is inclusive: 4096 bytes fit, 4097 bytes do not.
  options.limits.programBytes = 4096;
  options.endpoints.mirrors = {service.url("/m1/"), service.url("/m2/")};
  ReleaseClient client(options);
  service.set("/dl/v1/fits.zip", {200, filler(4096)});
  service.set("/dl/v1/large.zip", {200, filler(4097)});
  auto target = home() / "engine.zip";

  ASSERT_TRUE(client.downloadFile(service.url("/dl/v1/fits.zip"), target));
  EXPECT_EQ(tarnwick::testing::readFile(target), filler(4096));

  auto large = client.downloadFile(service.url("/dl/v1/large.zip"), target);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), "download exceeds the 4 KiB limit");
  // The error code lets callers tell a size failure apart from network failures.
  EXPECT_TRUE(large.error().is(std::errc::file_too_large));
  EXPECT_FALSE(std::filesystem::exists(target));
  // Neither a second attempt nor a mirror would bring a smaller file.
  EXPECT_EQ(service.hits("/dl/v1/large.zip"), 1);
  // One request for fits.zip and one for large.zip: no retry and no mirror after a size failure.
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_TRUE(service.pauses().empty());

  // A smaller limit for one call, as rule sets have.
  auto capped = client.downloadFileOnce(service.url("/dl/v1/fits.zip"), target, 2048);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().text(), "download exceeds the 2 KiB limit");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ReleaseClientTest, StalledDownloadIsGivenUpLongBeforeItsTimeLimit) {
  Options options = service.options();
  // A transfer is stalled when fewer than 1024 bytes per second arrive for 1 second.
  options.limits.stall = {1024, 1s};
  ReleaseClient client(options);
  // The first 512 bytes arrive, then nothing.
  service.set("/dl/v1/stalls.zip", {200, filler(8192), 512});
  auto target = home() / "engine.zip";

  auto started = std::chrono::steady_clock::now();
  auto result = client.downloadFile(service.url("/dl/v1/stalls.zip"), target);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "transfer stalled: less than 1024 bytes per second for 1 s (network slow/blocked? try proxy or manual "
            "install of sing-box)");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->code(), make_error_code(platform::HttpErrc::stalled));
  // Unlike a size failure, a stall is retried once.
  EXPECT_EQ(service.hits("/dl/v1/stalls.zip"), 2);
  EXPECT_FALSE(std::filesystem::exists(target));
  // Two attempts of about a second each; the whole-download limit is ten minutes.
  EXPECT_LT(took, 60s);
}

TEST(DownloadLimitsTest, DefaultsAreTheProgramsLimits) {
  DownloadLimits limits;
  EXPECT_EQ(limits.programBytes, 256u << 20);
  EXPECT_EQ(limits.ruleSetBytes, 32u << 20);
  EXPECT_EQ(limits.archiveEntryBytes, 512u << 20);
  EXPECT_EQ(limits.stall.minimumBytesPerSecond, 1024u);
  EXPECT_EQ(limits.stall.window, 30s);
  // 256 << 20 bytes print as 256 MiB. 3072 is exactly 3 KiB, while 1025 is not a whole number of
  // KiB and 1000 is less than one, so both print in bytes.
  EXPECT_EQ(sizeText(256u << 20), "256 MiB");
  EXPECT_EQ(sizeText(3072), "3 KiB");
  EXPECT_EQ(sizeText(1000), "1000 bytes");
  EXPECT_EQ(sizeText(1025), "1025 bytes");
}

class ProxyChoiceTest : public ReleaseClientTest {
 protected:
  std::chrono::steady_clock::time_point clockNow = std::chrono::steady_clock::now();
  std::optional<std::string> environmentProxy;

  Options probingOptions(int port) {
    Options options = service.options();
    // The listener's port is the first local candidate. Port 9 comes second and has nothing
    // listening.
    options.localProxyCandidates = {"http://127.0.0.1:" + std::to_string(port), "http://127.0.0.1:9"};
    // A clock the test moves by hand, to step across the cache lifetime of a probe.
    options.clock = [this] { return clockNow; };
    // Only the two proxy variables are visible, and both return whatever the test sets.
    options.environment = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "HTTPS_PROXY" || name == "HTTP_PROXY") return environmentProxy;
      return std::nullopt;
    };
    return options;
  }
};

TEST_F(ProxyChoiceTest, LoopbackRequestsNeverUseAProxy) {
  tarnwick::testing::LoopbackServer listener;
  listener.start();
  environmentProxy = "http://127.0.0.1:3128";
  ReleaseClient client(probingOptions(listener.port()));
  // Loopback hosts are never proxied, in any case or form, including an IPv6 address, and they
  // cost no probe.
  for (const char* url : {"http://127.0.0.1:8080/x", "https://LOCALHOST/x", "http://[::1]:80/x", "http://localhost"}) {
    EXPECT_EQ(client.downloadProxy(url), std::nullopt) << url;
  }
  EXPECT_EQ(client.probeCount(), 0);
}

TEST_F(ProxyChoiceTest, AListeningLocalProxyCarriesOtherRequests) {
  // A plain HTTP proxy receives the whole address in the request line.
  tarnwick::testing::LoopbackServer proxy;
  std::vector<std::string> targets;
  proxy.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    targets.push_back(request.target);
    response.set_content(filler(2048), "application/octet-stream");
  });
  proxy.start();
  // The environment proxy points at port 9, where nothing listens. The listening local candidate
  // is chosen ahead of it.
  environmentProxy = "http://127.0.0.1:9";
  ReleaseClient client(probingOptions(proxy.port()));
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(client.downloadProxy("https://example.com/file"), proxyUrl);
  EXPECT_EQ(client.liveLocalMixedProxy(), proxyUrl);

  // The host does not exist, so the download only succeeds if it went through the proxy.
  ASSERT_TRUE(client.downloadFileOnce("http://downloads.example/engine.zip", home() / "engine.zip"));
  ASSERT_EQ(targets.size(), 1u);
  // WinHTTP writes the default port into the request line; both forms name the same file.
  EXPECT_TRUE(targets[0] == "http://downloads.example/engine.zip" ||
              targets[0] == "http://downloads.example:80/engine.zip")
      << targets[0];
}

TEST_F(ProxyChoiceTest, ProbesAreCachedForTwoSecondsAndTheEnvironmentDecidesMeanwhile) {
  // Reserve a port, then free it: nothing listens there until the listener below.
  int port = 0;
  {
    tarnwick::testing::LoopbackServer reserve;
    reserve.start();
    port = reserve.port();
  }
  environmentProxy = "http://proxy.example:3128";
  ReleaseClient client(probingOptions(port));
  // Nothing listens on the reserved port yet, so the probe fails and the environment proxy is
  // used.
  EXPECT_EQ(client.downloadProxy("https://example.com/a"), "http://proxy.example:3128");
  EXPECT_EQ(client.probeCount(), 1);

  httplib::Server late;
  ASSERT_TRUE(late.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { late.listen_after_bind(); });
  ASSERT_TRUE(tarnwick::testing::waitFor([&] { return late.is_running(); }));

  // 1999 ms after the probe its failed result is still cached: there is no new probe, and no live
  // local proxy is reported.
  clockNow += 1999ms;
  EXPECT_EQ(client.downloadProxy("https://example.com/b"), "http://proxy.example:3128");
  EXPECT_EQ(client.liveLocalMixedProxy(), std::nullopt);
  EXPECT_EQ(client.probeCount(), 1);

  // At exactly 2 seconds the cache has expired. A new probe finds the late listener.
  clockNow += 1ms;
  EXPECT_EQ(client.downloadProxy("https://example.com/c"), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(client.probeCount(), 2);
  late.stop();
  serving.join();

  // With the listener stopped and the environment cleared, the next probe after 2 seconds finds
  // nothing, so no proxy is used.
  environmentProxy.reset();
  clockNow += 2s;
  EXPECT_EQ(client.downloadProxy("https://example.com/d"), std::nullopt);
  EXPECT_EQ(client.probeCount(), 3);
}

TEST_F(ReleaseClientTest, RunCmdCollectsOutputAndReportsExitStatus) {
#ifdef _WIN32
  auto ok = runCmd("cmd.exe", {"/c", "echo hello & echo oops 1>&2"});
  auto bad = runCmd("cmd.exe", {"/c", "exit 3"});
#else
  // Output collects both stdout and stderr.
  auto ok = runCmd("/bin/sh", {"-c", "echo hello; echo oops >&2"});
  auto bad = runCmd("/bin/sh", {"-c", "echo partial; exit 3"});
  // The 200 ms limit ends the 5-second sleep with a timed_out error. This case runs only outside
  // Windows.
  auto slow = runCmd("/bin/sh", {"-c", "sleep 5"}, 200ms);
  EXPECT_FALSE(slow.status);
  EXPECT_TRUE(slow.status.error().is(std::errc::timed_out));
#endif
  EXPECT_TRUE(ok.status);
  EXPECT_NE(ok.output.find("hello"), std::string::npos);
  EXPECT_NE(ok.output.find("oops"), std::string::npos);
  ASSERT_FALSE(bad.status);
  EXPECT_EQ(bad.status.error().text(), "exit status 3");
  // A program that does not exist gives a failed status.
  auto missing = runCmd(home() / "no-such-program", {});
  EXPECT_FALSE(missing.status);
}

}  // namespace
}  // namespace tarnwick::update
