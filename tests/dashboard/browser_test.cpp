// The dashboard page in headless Chromium against a controller API on loopback.
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "clashapi/client.h"
#include "dashboard/server.h"
#include "support/controller_stub.h"
#include "support/sandbox.h"
#include "support/stand_in_engine.h"
#include "webdriver.h"

namespace tarnwick::dashboard {
namespace {

using testing::Browser;
using testing::ControllerStub;
using testing::proxyEntry;
using testing::selectorGroup;
// A browser driven through a driver process answers slowly on a loaded machine: these
// tests wait longer than the usual deadline.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  // Same as the shared helper but with a 20 s default. Calls that pass their own deadline are
  // unaffected.
  return testing::waitFor(predicate, deadline);
}

// A name made of HTML markup; the page must show it as literal text and never build elements from
// it.
const std::string kHostileName = "<img src=x onerror=alert(1)>";
const std::string kHostileGroup = "<b id=injected>x</b>";
// The secret holds characters that have meaning in a URL, so any escaping mistake on the way to
// the API shows up.
const std::string kSecret = "t&k#1%+ z";
// The delay request the page sends for one node; tests recognise delay requests by this suffix.
const std::string kDelayQuery = "/delay?timeout=2500&url=https%3A%2F%2Fwww.gstatic.com%2Fgenerate_204";

// Gives a proxy entry a history of two results. Only the later delay should be shown, so the 999
// in the first entry must never appear.
base::Json withHistory(const std::string& type, int delay) {
  auto entry = proxyEntry(type);
  entry["history"] = {{{"time", "2026-01-01T00:00:00Z"}, {"delay", 999}},
                      {{"time", "2026-01-01T00:01:00Z"}, {"delay", delay}}};
  return entry;
}

// What the page shows, read from its elements.
const char* kReadGroups = R"(
  return Array.from(document.querySelectorAll("main section.group")).map(function (section) {
    return {
      group: section.dataset.group,
      title: section.querySelector(".group-name").textContent,
      badge: section.querySelector(".badge").textContent,
      now: section.querySelector(".group-now").textContent,
      cards: Array.from(section.querySelectorAll(".card")).map(function (card) {
        var delay = card.querySelector(".card-delay");
        return {
          name: card.querySelector(".card-name").textContent,
          active: card.classList.contains("active"),
          check: card.querySelector(".card-check") !== null,
          type: card.querySelector(".card-type").textContent,
          delay: delay.textContent,
          speed: ["good", "medium", "slow"].filter(function (c) { return delay.classList.contains(c); }).join("")
        };
      })
    };
  });)";

class DashboardBrowserTest : public ::testing::Test {
 protected:
  // The browser is launched once for the whole suite. release hands ownership to the static
  // pointer, which TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    std::string why;
    browser_ = Browser::launch(why).release();
    // When the launch fails, its reason is kept so that every test can be skipped with it instead
    // of failing.
    if (browser_ == nullptr) skipReason_ = new std::string(why);
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
    delete skipReason_;
    skipReason_ = nullptr;
  }

  void SetUp() override {
    if (browser_ == nullptr) GTEST_SKIP() << *skipReason_;
    // The stub is reset for every test: three groups of different types, one node per type, plus
    // an empty GLOBAL selector.
    stub_.setProxies({
        {"proxy", selectorGroup("hk", {"hk", "jp", kHostileName, "DIRECT"})},
        {"auto", {{"type", "URLTest"}, {"now", "jp"}, {"all", {"hk", "jp"}}}},
        {kHostileGroup, {{"type", "Fallback"}, {"all", {"jp"}}}},
        {"hk", withHistory("Shadowsocks", 120)},
        {"jp", withHistory("Trojan", 0)},
        {kHostileName, withHistory("VMess", 250)},
        {"DIRECT", proxyEntry("Direct")},
        {"GLOBAL", {{"type", "Selector"}, {"all", base::Json::array()}}},
    });
  }
  void TearDown() override {
    // The driver log is printed only for failing tests, where it helps explain what the browser
    // did.
    if (HasFailure() && browser_ != nullptr) std::cerr << "chromedriver log:\n" << browser_->driverLog() << '\n';
  }

  void openPage(const std::string& query) {
    // Opens the page served by PageServer with a raw query, for tests that need addresses the
    // dashboard URL builder would not produce.
    ASSERT_TRUE(browser_->open("http://127.0.0.1:" + std::to_string(page_.EnsureServer()) + "/" + query))
        << browser_->lastError();
  }
  void openDashboard() {
    ASSERT_TRUE(browser_->open(page_.LocalDashboardURL(stub_.port(), kSecret))) << browser_->lastError();
  }
  base::Json groups() { return browser_->run(kReadGroups); }
  // Returns a null JSON value when the group or the card is missing; callers test for that with
  // is_null.
  base::Json cardOf(const base::Json& shown, const std::string& group, const std::string& name) {
    for (const auto& section : shown) {
      if (section["group"] != group) continue;
      for (const auto& card : section["cards"]) {
        if (card["name"] == name) return card;
      }
    }
    return nullptr;
  }
  std::string text(const std::string& selector) {
    auto value =
        browser_->run("var e = document.querySelector(arguments[0]); return e ? e.textContent : null;", {selector});
    // Gives "" when the element is missing or has no text, so a polling predicate can simply
    // compare strings.
    return value.is_string() ? value.get<std::string>() : "";
  }

  static Browser* browser_;
  static std::string* skipReason_;
  // The stub expects kSecret, so requests carrying another secret are refused.
  ControllerStub stub_{kSecret};
  PageServer page_{0};
};

Browser* DashboardBrowserTest::browser_ = nullptr;
std::string* DashboardBrowserTest::skipReason_ = nullptr;

TEST_F(DashboardBrowserTest, GroupsAndCardsRenderFromTheApi) {
  openDashboard();
  // Four sections are expected: every entry except the plain nodes.
  ASSERT_TRUE(waitFor([&] { return groups().size() == 4; }, std::chrono::seconds(10))) << groups().dump(2);
  auto shown = groups();

  // Sections in the API's key order: entries typed "Selector" or with members.
  std::vector<std::string> order;
  for (const auto& section : shown) order.push_back(section["group"]);
  // The expected list is in byte order of the names: '<' sorts before uppercase letters, and
  // uppercase before lowercase.
  EXPECT_EQ(order, (std::vector<std::string>{kHostileGroup, "GLOBAL", "auto", "proxy"}));

  // By that order, "proxy" is the last section.
  const auto& proxy = shown[3];
  EXPECT_EQ(proxy["title"], "分组: proxy");
  EXPECT_EQ(proxy["badge"], "4 个节点");
  EXPECT_EQ(proxy["now"], "当前: hk");
  ASSERT_EQ(proxy["cards"].size(), 4u);
  struct Card {
    std::string name;
    bool active;
    std::string type;
    std::string delay;
    std::string speed;
  };
  // Each delay comes from the last history entry: hk 120 shows as good, 250 as medium, and jp's 0
  // counts as a timeout marked slow. DIRECT has no history and shows neither a delay nor a speed
  // class.
  const Card expected[] = {
      {"hk", true, "Shadowsocks", "120 ms", "good"},
      {"jp", false, "Trojan", "超时", "slow"},
      {kHostileName, false, "VMess", "250 ms", "medium"},
      {"DIRECT", false, "Direct", "", ""},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const auto& card = proxy["cards"][i];
    EXPECT_EQ(card["name"], expected[i].name);
    EXPECT_EQ(card["active"], expected[i].active);
    // The check mark appears only on the active card.
    EXPECT_EQ(card["check"], expected[i].active);
    EXPECT_EQ(card["type"], expected[i].type);
    EXPECT_EQ(card["delay"], expected[i].delay);
    EXPECT_EQ(card["speed"], expected[i].speed);
  }
  // A group without "now" shows a dash and marks nothing; an empty selector still shows.
  EXPECT_EQ(shown[0]["now"], "当前: —");
  // jp is a member of this group, but with no "now" field no card is marked active.
  EXPECT_EQ(cardOf(shown, kHostileGroup, "jp")["active"], false);
  EXPECT_EQ(shown[1]["badge"], "0 个节点");

  // The secret, escaped in the page's address, reaches the API intact: as the bearer of
  // every API request and as the traffic feed's token.
  auto feedRequested = [&] {
    // requestsFor returns every request the stub received with that method, in order.
    for (const auto& request : stub_.requestsFor("GET")) {
      if (request.path == "/traffic") return true;
    }
    return false;
  };
  // The traffic feed starts after the first groups load, so it is awaited before the requests are
  // inspected.
  ASSERT_TRUE(waitFor(feedRequested)) << "no traffic feed";
  std::size_t apiRequests = 0;
  for (const auto& request : stub_.requestsFor("GET")) {
    if (request.path == "/proxies") {
      ++apiRequests;
      EXPECT_EQ(request.header("Authorization"), "Bearer " + kSecret);
    } else if (request.path == "/traffic") {
      // Each character of the secret that needs it is percent-encoded in the token: & as %26, # as
      // %23, % as %25, + as %2B and the space as %20.
      EXPECT_EQ(request.target, "/traffic?token=t%26k%231%25%2B%20z");
      EXPECT_EQ(request.header("Upgrade"), "websocket");
    }
  }
  EXPECT_GT(apiRequests, 0u);
}

TEST_F(DashboardBrowserTest, NamesAreShownAsText) {
  openDashboard();
  ASSERT_TRUE(waitFor([&] { return groups().size() == 4; }, std::chrono::seconds(10)));
  auto shown = groups();
  EXPECT_EQ(cardOf(shown, "proxy", kHostileName)["name"], kHostileName);
  EXPECT_EQ(shown[0]["title"], "分组: " + kHostileGroup);
  // No img element and no #injected element exist, so neither name was parsed as markup.
  EXPECT_EQ(browser_->run("return document.querySelectorAll('main img, #injected').length;"), 0);
  // The image's onerror handler never ran, since no alert dialog opened.
  EXPECT_FALSE(browser_->alertText().has_value());
}

TEST_F(DashboardBrowserTest, ClickingACardSwitchesTheGroupInTheEngine) {
  openDashboard();
  ASSERT_TRUE(waitFor([&] { return groups().size() == 4; }, std::chrono::seconds(10)));
  ASSERT_TRUE(browser_->click("section.group[data-group='proxy'] .card[data-name='jp']")) << browser_->lastError();

  // The switch request is sent after the click in its own time, so the test polls for it.
  ASSERT_TRUE(waitFor([&] { return !stub_.requestsFor("PUT").empty(); }));
  auto put = stub_.requestsFor("PUT").front();
  EXPECT_EQ(put.target, "/proxies/proxy");
  // The body names only the chosen node; the group is taken from the request path.
  EXPECT_EQ(put.body, R"({"name":"jp"})");
  EXPECT_EQ(put.header("Content-Type"), "application/json");
  // The stub applied the switch to its own state, which later reads of the groups reflect.
  EXPECT_EQ(stub_.proxies()["proxy"]["now"], "jp");

  // The toast shows for a short while only: look for its text and its shown state together.
  EXPECT_TRUE(waitFor([&] {
    return text("#toast") == "已切换至: jp" &&
           browser_->run("return document.getElementById('toast').classList.contains('shown');") == true;
  }));
  EXPECT_TRUE(waitFor([&] {
    auto card = cardOf(groups(), "proxy", "jp");
    return card["active"] == true && cardOf(groups(), "proxy", "hk")["active"] == false;
  }));
  EXPECT_EQ(text("section.group[data-group='proxy'] .group-now"), "当前: jp");
  // The toast goes away by itself.
  EXPECT_TRUE(waitFor(
      [&] { return browser_->run("return document.getElementById('toast').classList.contains('shown');") == false; },
      std::chrono::seconds(10)));

  // A refused switch is reported with its status.
  stub_.cann("PUT", "/proxies/auto", {503, "{}"});
  // Clicks a card in the auto group, whose switch request was set up on the line before to be
  // answered with 503.
  ASSERT_TRUE(browser_->click("section.group[data-group='auto'] .card[data-name='hk']"));
  EXPECT_TRUE(waitFor([&] { return text("#toast") == "切换失败: HTTP 503"; }));
  // The refused switch left the group's current node unchanged.
  EXPECT_EQ(stub_.proxies()["auto"]["now"], "jp");
}

TEST_F(DashboardBrowserTest, TestAllMeasuresEveryNodeOfTheMainGroup) {
  // hk's delay answer arrives only after 3 s, which leaves time to observe the busy button and the
  // waiting card.
  stub_.cann("GET", "/proxies/hk" + kDelayQuery, {200, R"({"delay":95})", std::chrono::milliseconds(3000)});
  // A 420 ms result falls in the slow class, unlike the 250 ms shown at load time as medium.
  stub_.setDelay(kHostileName, 420);  // jp has no result: the engine answers 504
  openDashboard();
  ASSERT_TRUE(waitFor([&] { return groups().size() == 4; }, std::chrono::seconds(10)));
  ASSERT_TRUE(browser_->click("#test-all"));

  // While the slow answer is pending the button is busy and the card waits.
  EXPECT_TRUE(waitFor([&] {
    return text("#test-all") == "正在测速…" &&
           browser_->run("return document.getElementById('test-all').disabled;") == true &&
           cardOf(groups(), "proxy", "hk")["delay"] == "…";
  }));
  // The button's label returns when every measurement has ended, including hk's slow one.
  ASSERT_TRUE(waitFor([&] { return text("#test-all") == "⚡ 测速全部"; }, std::chrono::seconds(10)));
  EXPECT_EQ(browser_->run("return document.getElementById('test-all').disabled;"), false);

  auto shown = groups();
  EXPECT_EQ(cardOf(shown, "proxy", "hk")["delay"], "95 ms");
  EXPECT_EQ(cardOf(shown, "proxy", "hk")["speed"], "good");
  EXPECT_EQ(cardOf(shown, "proxy", "jp")["delay"], "超时");
  EXPECT_EQ(cardOf(shown, "proxy", "jp")["speed"], "slow");
  EXPECT_EQ(cardOf(shown, "proxy", kHostileName)["delay"], "420 ms");
  EXPECT_EQ(cardOf(shown, "proxy", kHostileName)["speed"], "slow");
  // hk's new result also appears on its card in the auto group, though only members of proxy were
  // measured.
  EXPECT_EQ(cardOf(shown, "auto", "hk")["delay"], "95 ms");

  // Members of "proxy" only, and not the Direct one.
  std::set<std::string> measured;
  // Delay requests are picked out by their query suffix, whatever node name precedes it.
  for (const auto& request : stub_.requestsFor("GET")) {
    if (request.target.ends_with(kDelayQuery)) measured.insert(request.target);
  }
  // The markup name appears percent-encoded in the request path. DIRECT is missing from the set,
  // so Direct nodes are skipped.
  EXPECT_EQ(measured, (std::set<std::string>{"/proxies/hk" + kDelayQuery, "/proxies/jp" + kDelayQuery,
                                             "/proxies/%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E" + kDelayQuery}));
}

TEST_F(DashboardBrowserTest, UnreachableOrRefusingApiShowsTheFailure) {
  int deadPort = 0;
  {
    // The stub's port is noted and the stub destroyed at the end of the block, so the port stands
    // for an address where the case expects nothing to listen.
    ControllerStub gone;
    deadPort = gone.port();
  }
  struct Case {
    std::string name;
    std::string address;
    std::string base;
    std::string detail;
  };
  // One case with no listener and one with a wrong secret; each gives its own detail line under
  // the same title.
  const Case cases[] = {
      {"nothing listens", "?port=" + std::to_string(deadPort) + "&secret=x",
       "http://127.0.0.1:" + std::to_string(deadPort), "Failed to fetch"},
      {"wrong secret", "?port=" + std::to_string(stub_.port()) + "&secret=wrong",
       "http://127.0.0.1:" + std::to_string(stub_.port()), "HTTP 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openPage(c.address);
    EXPECT_TRUE(waitFor([&] { return text("main .notice .title") == "连接核心 API 失败"; }, std::chrono::seconds(10)));
    auto lines = browser_->run(
        "return Array.from(document.querySelectorAll('main .notice p')).map(function (p) { return p.textContent; });");
    // The notice has four lines: the title, the API base address tried, the failure detail and a
    // hint.
    EXPECT_EQ(lines, (base::Json{"连接核心 API 失败", c.base, c.detail, "请确认 Tarnwick 核心代理已正常启动运行。"}));
  }
}

TEST_F(DashboardBrowserTest, NoGroupsShowsTheEmptyNotice) {
  // Only Direct and Reject entries remain, so the page has no group to show.
  stub_.setProxies({{"DIRECT", proxyEntry("Direct")}, {"REJECT", proxyEntry("Reject")}});
  openDashboard();
  EXPECT_TRUE(waitFor([&] { return text("main .notice .title") == "当前暂无可选代理分组"; }, std::chrono::seconds(10)));
}

TEST_F(DashboardBrowserTest, AddressDefaultsAndApiHost) {
  struct Case {
    std::string query;
    std::string base;
    base::Json secret;
  };
  // An empty query gives port 9090 and the default secret, while an empty secret parameter gives
  // an empty secret. Port values that are not a plain number within range fall back to 9090, 70000
  // included.
  const Case cases[] = {
      {"", "http://127.0.0.1:9090", "quorvane"},
      {"?secret=", "http://127.0.0.1:9090", ""},
      {"?port=9091&secret=a%26b%23c", "http://127.0.0.1:9091", "a&b#c"},
      // The API always stays on this machine.
      {"?port=9090@evil.example", "http://127.0.0.1:9090", "quorvane"},
      {"?port=80/x", "http://127.0.0.1:9090", "quorvane"},
      {"?port=70000", "http://127.0.0.1:9090", "quorvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    openPage(c.query);
    // apiBase and secret are page variables, read directly to see how the query was parsed.
    EXPECT_EQ(browser_->run("return [apiBase, secret];"), (base::Json{c.base, c.secret}));
  }
}

TEST_F(DashboardBrowserTest, RatesAreShownInBytesKilobytesAndMegabytes) {
  openDashboard();
  struct Case {
    double bytes;
    std::string shown;
  };
  // Rates use steps of 1024 with one decimal. 1048575 is just under 1024 × 1024, so it rounds to
  // 1024.0 KB/s and stays in KB/s. 5767168 is 5.5 × 1048576.
  const Case cases[] = {
      {0, "0 B/s"},          {1023, "1023 B/s"},    {1024, "1.0 KB/s"}, {1536, "1.5 KB/s"}, {1048575, "1024.0 KB/s"},
      {1048576, "1.0 MB/s"}, {5767168, "5.5 MB/s"},
  };
  for (const auto& c : cases) {
    // formatRate is called on the page itself, so the cases run against its real code.
    EXPECT_EQ(browser_->run("return formatRate(arguments[0]);", {c.bytes}), c.shown) << c.bytes;
  }
  // Both rate fields read 0 B/s on the dashboard in this setup.
  EXPECT_EQ(text("#down"), "0 B/s");
  EXPECT_EQ(text("#up"), "0 B/s");
}

// The whole way with the stand-in engine as a real child: the page reads its groups and a
// click switches the group inside the engine.
TEST_F(DashboardBrowserTest, ClickSwitchesTheGroupOfARunningEngine) {
  auto folder =
      std::filesystem::temp_directory_path() / ("tarnwick-dashboard-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  {
    // Runs the engine program as a child in the temporary folder, with a runtime config whose
    // controller expects kSecret.
    auto engine = testing::startStandInEngine(TARNWICK_FAKE_ENGINE, testing::runtimeWithController(kSecret), folder);
    ASSERT_TRUE(engine->started());
    auto port = testing::controllerPort(*engine);
    // controllerPort gives no value when the engine has not reported a port; its output is printed
    // to explain why.
    ASSERT_TRUE(port) << engine->output();

    ASSERT_TRUE(browser_->open(page_.LocalDashboardURL(*port, kSecret))) << browser_->lastError();
    // Waits for the jp card in proxy, which means the page has read the engine's groups.
    ASSERT_TRUE(waitFor([&] { return !cardOf(groups(), "proxy", "jp").is_null(); }, std::chrono::seconds(10)))
        << groups().dump(2) << engine->output();
    ASSERT_TRUE(browser_->click("section.group[data-group='proxy'] .card[data-name='jp']")) << browser_->lastError();

    // The group is checked through the engine's own API with a separate client, not through the
    // page.
    clashapi::Client client{.BaseURL = "http://127.0.0.1:" + std::to_string(*port), .Secret = kSecret};
    EXPECT_TRUE(waitFor([&] {
      auto now = client.GroupNow("proxy");
      return now && now->now == "jp";
    })) << engine->output();
  }
  std::error_code ignored;
  // Removed after the block ends, once the engine object has gone out of scope.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tarnwick::dashboard
