/*
 * Implements Browser, a test helper that drives headless Chromium through chromedriver's WebDriver
 * HTTP interface. launch finds both programs and starts chromedriver as a child process on an
 * unused loopback port with a private work folder. It then polls /status until the driver answers
 * and opens a session. Every later request goes through call, which unwraps the WebDriver answer
 * and keeps the last failure text in lastError_. open, run, click and alertText put the session id
 * into their paths, so they work only on a Browser that launch returned; the destructor ends the
 * session, stops the driver and deletes the folder.
 */
#include "webdriver.h"

#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace tarnwick::testing {
namespace {

// The key under which a find-element answer carries the found element's id, as WebDriver defines
// it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Returns the first candidate the current user may execute, or an empty string when none
// qualifies.
std::string firstExisting(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

std::unique_ptr<Browser> Browser::launch(std::string& why) {
  auto driver = firstExisting({"/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver"});
  auto chromium = firstExisting({"/usr/lib/chromium/chromium", "/usr/bin/chromium"});
  if (driver.empty() || chromium.empty()) {
    why = "chromium and chromedriver are not installed (Debian packages chromium, chromium-driver)";
    return nullptr;
  }
  std::unique_ptr<Browser> browser(new Browser());
  std::random_device random;
  // A random suffix keeps concurrent test runs from sharing a work folder; create_directories
  // below also creates the folder itself.
  browser->workFolder_ = std::filesystem::temp_directory_path() / ("tarnwick-browser-" + std::to_string(random()));
  std::filesystem::create_directories(browser->workFolder_ / "profile");
  std::filesystem::create_directories(browser->workFolder_ / "tmp");
  // The same port goes on chromedriver's command line and to the HTTP client created below.
  browser->driverPort_ = unusedLoopbackPort();

  // The browser's own scratch folders go into the work folder too, which goes at the end.
  browser->driver_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/env", "TMPDIR=" + (browser->workFolder_ / "tmp").string(), driver,
                               "--port=" + std::to_string(browser->driverPort_), "--allowed-ips=127.0.0.1"},
      browser->workFolder_ / "chromedriver.log");
  if (!browser->driver_->started()) {
    why = "cannot start chromedriver";
    return nullptr;
  }
  browser->http_ = std::make_unique<httplib::Client>("127.0.0.1", browser->driverPort_);
  // A long read timeout, because a single WebDriver call can wait on the browser, for instance
  // while the session is being created.
  browser->http_->set_read_timeout(std::chrono::seconds(60));

  // Polls for up to 20 seconds. Until chromedriver is listening, Get fails and the lambda returns
  // false.
  bool ready = waitFor(
      [&] {
        auto status = browser->http_->Get("/status");
        return status && status->status == 200;
      },
      std::chrono::seconds(20));
  if (!ready) {
    why = "chromedriver did not come up: " + browser->driverLog();
    return nullptr;
  }

  // The user data directory inside the work folder gives each Browser a fresh profile, which the
  // destructor removes.
  base::Json args = {"--headless",
                     "--no-sandbox",
                     "--disable-gpu",
                     "--disable-quic",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--disable-dev-shm-usage",
                     "--window-size=1280,900",
                     "--user-data-dir=" + (browser->workFolder_ / "profile").string()};
  base::Json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", {{"binary", chromium}, {"args", args}}}}}}}};
  auto created = browser->call("POST", "/session", capabilities);
  // Returning nullptr destroys the half-built Browser: session_ is still empty, so no DELETE is
  // sent, but the driver is stopped and the folder removed.
  if (!created || !created->contains("sessionId")) {
    why = "no browser session: " + browser->lastError_ + "\n" + browser->driverLog();
    return nullptr;
  }
  browser->session_ = (*created)["sessionId"].get<std::string>();
  return browser;
}

Browser::~Browser() {
  // The session is deleted before driver_ is reset, because the request needs chromedriver still
  // running.
  if (!session_.empty()) call("DELETE", "/session/" + session_);
  driver_.reset();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(workFolder_, ignored);
}

std::optional<base::Json> Browser::call(const std::string& method, const std::string& path, const base::Json& body) {
  httplib::Request request;
  request.method = method;
  request.path = path;
  // Only POST carries a JSON body; GET and DELETE are sent without one.
  if (method == "POST") {
    request.body = body.dump();
    request.set_header("Content-Type", "application/json");
  }
  auto result = http_->send(request);
  if (!result) {
    lastError_ = "chromedriver: " + httplib::to_string(result.error());
    return std::nullopt;
  }
  auto answer = base::parseJson(result->body);
  // The shape is checked before the status, so a body that is not a WebDriver object is kept whole
  // in lastError_ whatever the status.
  if (!answer || !answer->is_object() || !answer->contains("value")) {
    lastError_ = "chromedriver answered " + result->body;
    return std::nullopt;
  }
  // A non-200 answer that still has a value holds the driver's error details; the whole body
  // becomes lastError_.
  if (result->status != 200) {
    lastError_ = result->body;
    return std::nullopt;
  }
  return (*answer)["value"];
}

bool Browser::open(const std::string& url) {
  return call("POST", "/session/" + session_ + "/url", {{"url", url}}).has_value();
}

base::Json Browser::run(const std::string& body, const base::Json& args) {
  auto value = call("POST", "/session/" + session_ + "/execute/sync", {{"script", body}, {"args", args}});
  // A failed call gives a default Json, the same as a script that returned null. lastError_ is not
  // cleared on success, so it tells the two apart only if checked right after.
  return value ? *value : base::Json();
}

bool Browser::click(const std::string& cssSelector) {
  // The page redraws its cards on every refresh and shows passing toasts: the element found
  // can be replaced or covered before the click lands. Find it again until the click takes.
  auto clickOnce = [&] {
    auto found = call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", cssSelector}});
    if (!found || !found->contains(kElementKey)) return false;
    auto id = (*found)[kElementKey].get<std::string>();
    return call("POST", "/session/" + session_ + "/element/" + id + "/click").has_value();
  };
  // Each try looks the element up again, so an id from a replaced element is never reused; the
  // tries stop at the first success or after 20 seconds.
  return waitFor(clickOnce, std::chrono::seconds(20));
}

std::optional<std::string> Browser::alertText() {
  // With no alert open, the driver answers with an error status, so call gives nothing and so does
  // this method.
  auto text = call("GET", "/session/" + session_ + "/alert/text");
  if (!text || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

// Empty when driver_ has not been created.
std::string Browser::driverLog() const { return driver_ ? driver_->output() : std::string(); }

}  // namespace tarnwick::testing
