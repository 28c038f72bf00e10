/*
 * Serves a fake controller API from a background thread on a loopback port chosen by the OS. Every
 * request reaches handle, which records it under mutex_ and answers preflights with 204. It then
 * prefers a canned answer keyed by "METHOD target", then checks the bearer secret, then serves the
 * proxies list, per-node delays and group selection from proxies_ and delays_. The setters and
 * readers take the same mutex, so a test can change state while requests are being handled.
 */
#include "support/controller_stub.h"

#include <stdexcept>

#include "base/url.h"

namespace tarnwick::testing {
namespace {

// Added before any branch in handle, so canned, error and preflight answers all carry it.
void allowCrossOrigin(httplib::Response& response) {
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Allow-Methods", "GET, PUT, PATCH, POST, DELETE, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

void answerJson(httplib::Response& response, int status, const base::Json& body) {
  response.status = status;
  response.set_content(base::writeCompact(body), "application/json");
}

}  // namespace

ControllerStub::ControllerStub(std::string secret) : secret_(std::move(secret)) {
  // Browsers keep connections open; a short idle limit lets the stub stop quickly.
  server_.set_keep_alive_timeout(1);
  // Routes rather than the pre-routing hook, which runs before the body is read.
  auto route = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
  // ".*" sends every path of these methods to handle.
  server_.Get(".*", route).Put(".*", route).Post(".*", route).Delete(".*", route).Options(".*", route);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("controller stub: cannot listen on 127.0.0.1");
  // listen_after_bind blocks on this thread until server_.stop().
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a server whose accept loop is running.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ControllerStub::~ControllerStub() {
  // Stopping first makes listen_after_bind return; otherwise the join would never finish.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void ControllerStub::setProxies(base::Json proxies) {
  std::lock_guard lock(mutex_);
  proxies_ = std::move(proxies);
}

base::Json ControllerStub::proxies() const {
  std::lock_guard lock(mutex_);
  return proxies_;
}

// Example: cann("GET", "/proxies/a%2Fb/delay", …) matches only requests that send that escaped
// form.
void ControllerStub::cann(const std::string& method, const std::string& target, Canned answer) {
  std::lock_guard lock(mutex_);
  canned_[method + " " + target] = std::move(answer);
}

void ControllerStub::setDelay(const std::string& name, int milliseconds) {
  std::lock_guard lock(mutex_);
  delays_[name] = milliseconds;
}

std::vector<ControllerStub::Recorded> ControllerStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ControllerStub::Recorded> ControllerStub::requestsFor(const std::string& method) const {
  std::vector<Recorded> matching;
  // requests() returns a copy taken under the lock, so filtering here needs no lock.
  for (auto& request : requests()) {
    if (request.method == method) matching.push_back(request);
  }
  return matching;
}

void ControllerStub::handle(const httplib::Request& request, httplib::Response& response) {
  allowCrossOrigin(response);
  std::unique_lock lock(mutex_);
  // Recorded before the preflight, canned and secret checks, so rejected requests also appear in
  // requests().
  requests_.push_back({request.method, request.target, request.path, request.headers, request.body});
  if (request.method == "OPTIONS") {
    response.status = 204;
    return;
  }
  if (auto canned = canned_.find(request.method + " " + request.target); canned != canned_.end()) {
    // Copied so the lock can be dropped before sleeping; other requests are not blocked meanwhile.
    Canned answer = canned->second;
    lock.unlock();
    if (answer.trickle) {
      response.status = answer.status;
      // Shared so the provider, which runs after handle returns, still owns the body.
      auto body = std::make_shared<std::string>(answer.body);
      response.set_content_provider(body->size(), "application/json",
                                    [body](size_t offset, size_t, httplib::DataSink& sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                      // Writes one byte per call, and the library calls again with
                                      // the next offset; a two-byte body "{}" takes about 200 ms.
                                      return sink.write(body->data() + offset, 1);
                                    });
      return;
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    if (!answer.body.empty()) response.set_content(answer.body, "application/json");
    return;
  }
  // Checked after canned answers, so those are served without the secret.
  if (!secret_.empty() && request.get_header_value("Authorization") != "Bearer " + secret_) {
    answerJson(response, 401, {{"message", "Unauthorized"}});
    return;
  }

  const std::string prefix = "/proxies";
  if (request.method == "GET" && request.path == prefix) {
    answerJson(response, 200, {{"proxies", proxies_}});
    return;
  }
  // Any path outside "/proxies" and "/proxies/…" gets 404.
  if (request.path.rfind(prefix + "/", 0) != 0) {
    answerJson(response, 404, {{"message", "not found"}});
    return;
  }
  // The name is taken from the raw target so that an escaped "/" stays inside it.
  std::string rest = request.target.substr(prefix.size() + 1);
  // Drops any query string.
  rest = rest.substr(0, rest.find('?'));
  bool delayRequest = false;
  // Requires something before "/delay"; for example "a%2Fb/delay" leaves rest = "a%2Fb" with
  // delayRequest set, and that unescapes to "a/b".
  if (rest.size() > 6 && rest.ends_with("/delay")) {
    rest.resize(rest.size() - 6);
    delayRequest = true;
  }
  // If unescaping fails, the raw text is used as the name.
  auto name = base::unescapePath(rest).value_or(rest);

  if (request.method == "GET" && delayRequest) {
    auto delay = delays_.find(name);
    if (delay == delays_.end()) {
      answerJson(response, 504, {{"message", "timeout"}});
    } else {
      answerJson(response, 200, {{"delay", delay->second}});
    }
    return;
  }
  if (request.method == "PUT" && !delayRequest) {
    auto body = base::parseJson(request.body);
    auto group = proxies_.find(name);
    // Needs a JSON object with "name" and an existing group; otherwise 400 and proxies_ is left
    // unchanged.
    if (!body || !body->is_object() || !body->contains("name") || group == proxies_.end()) {
      answerJson(response, 400, {{"message", "bad request"}});
      return;
    }
    (*group)["now"] = (*body)["name"];
    response.status = 204;
    return;
  }
  // Any other combination, such as DELETE or PUT on a delay path.
  answerJson(response, 405, {{"message", "method not allowed"}});
}

// Leaves "now" out entirely when it is empty.
base::Json selectorGroup(const std::string& now, const std::vector<std::string>& all) {
  base::Json group = {{"type", "Selector"}, {"all", all}};
  if (!now.empty()) group["now"] = now;
  return group;
}

// The history array is always present and empty.
base::Json proxyEntry(const std::string& type) { return {{"type", type}, {"history", base::Json::array()}}; }

}  // namespace tarnwick::testing
