/*
 * Talks to the engine's Clash-style controller over plain HTTP and turns its answers into a proxy
 * map and group member lists. Every public call goes through doRequest. doRequest parses BaseURL
 * again, builds one request with an optional compact JSON body and bearer header, and sends it on
 * a fresh connection with keep-alive off. A deadline watch bounds the whole exchange, and failures
 * are sorted into timeouts, transport errors and HTTP statuses. Proxies decodes the body, and
 * GroupNow and the command line read single entries of that map through membersOf.
 */
#include "clashapi/client.h"

#include <system_error>
#include <utility>

#include <httplib.h>

#include "base/deadline.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "engines/engines.h"

namespace tarnwick::clashapi {
namespace {

// Gives short phrases for the transport errors a caller most often meets; any other error keeps
// the library's own name in parentheses.
std::string describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection: return "could not connect";
    case httplib::Error::ConnectionTimeout: return "connection timed out";
    case httplib::Error::Read: return "reading the answer failed";
    case httplib::Error::Write: return "sending the request failed";
    case httplib::Error::Canceled: return "request canceled";
    default: return "request failed (" + httplib::to_string(error) + ")";
  }
}

// Gives "404 Not Found" when the server sent a reason phrase and a bare "404" when it sent none.
std::string statusText(const httplib::Response& response) {
  if (response.reason.empty()) return std::to_string(response.status);
  return base::format("%d %s", response.status, response.reason);
}

struct Endpoint {
  std::string host;
  int port = 80;
  std::string pathPrefix;
};

base::Result<Endpoint> parseBaseUrl(std::string_view baseUrl) {
  auto url = base::parseUrl(baseUrl);
  if (!url) return base::fail(base::errorf("clash api base address %q: %w", baseUrl, url.error()));
  if (url->scheme != "http" || url->host.empty()) {
    return base::fail(base::format("clash api base address %q: not an http:// address with a host", baseUrl));
  }
  // Port 80, the http default, stays when the address names no port.
  Endpoint endpoint{url->host, 80, url->path};
  if (url->hasExplicitPort()) {
    auto port = base::parseInt64(url->port);
    if (!port || *port < 1 || *port > 65535) {
      return base::fail(base::format("clash api base address %q: bad port", baseUrl));
    }
    endpoint.port = static_cast<int>(*port);
  }
  while (!endpoint.pathPrefix.empty() && endpoint.pathPrefix.back() == '/') endpoint.pathPrefix.pop_back();
  return endpoint;
}

}  // namespace

base::Result<std::string> Client::doRequest(std::string_view method, std::string_view path,
                                            const base::Json* body) const {
  // BaseURL is parsed on every request, so a bad address surfaces as this request's error and not
  // when the Client is built.
  auto endpoint = parseBaseUrl(BaseURL);
  if (!endpoint) return base::fail(endpoint.error());

  httplib::Request request;
  request.method = std::string(method);
  // Callers pass paths that start with "/", so they join the slash-free prefix directly.
  request.path = endpoint->pathPrefix + std::string(path);
  if (body != nullptr) {
    request.body = base::writeCompact(*body);
    request.set_header("Content-Type", "application/json");
  }
  if (!Secret.empty()) request.set_header("Authorization", "Bearer " + Secret);

  // A new client for each request, with keep-alive off below, so no connection outlives the call.
  httplib::Client http(endpoint->host, endpoint->port);
  // The path is escaped already; the library must send it as it is.
  http.set_url_encode(false);
  http.set_connection_timeout(HTTPClient.timeout);
  http.set_read_timeout(HTTPClient.timeout);
  http.set_write_timeout(HTTPClient.timeout);
  http.set_keep_alive(false);

  // Set once the library has the status line and headers; it separates a body that was cut short
  // from a request that got no answer at all.
  bool headRead = false;
  request.response_handler = [&headRead](const httplib::Response&) {
    headRead = true;
    return true;
  };

  httplib::Response response;
  auto error = httplib::Error::Success;
  bool sent = false;
  bool expired = false;
  // Taken before sending, so the watch's deadline and the outOfTime check below measure from the
  // same moment.
  auto started = std::chrono::steady_clock::now();
  {
    // cpp-httplib limits each wait on the socket, not the exchange as a whole; the watch
    // stops the request when the whole time is up, so an engine that trickles its answer
    // cannot hold the caller longer than the limit.
    base::DeadlineWatch deadline(started + HTTPClient.timeout, [&http] { http.stop(); });
    sent = http.send(request, response, error);
    expired = deadline.finish();
  }
  if (!sent || error != httplib::Error::Success) {
    // A socket wait that ran out shows as a read error; by then the whole time is up too.
    bool outOfTime = std::chrono::steady_clock::now() - started >= HTTPClient.timeout;
    // Any of three signs counts as timing out, and each gives std::errc::timed_out so callers can
    // tell it from other failures. The signs are: the watch fired, the full limit has passed, or
    // the library reports a connection timeout.
    if (expired || outOfTime || error == httplib::Error::ConnectionTimeout) {
      return base::fail(
          base::Error(base::format("clash api %s %s: timed out after %d ms", method, path, HTTPClient.timeout.count()),
                      std::make_error_code(std::errc::timed_out)));
    }
    // A body that broke off after the whole head (shorter than announced, the connection
    // closed early) is used as far as it came: an engine that switched the member and
    // then dropped the connection has still switched it.
    if (!(headRead && error == httplib::Error::Read)) {
      return base::fail(base::format("clash api %s %s: %s", method, path, describe(error)));
    }
  }
  // Checked even for a body that broke off, so a partial 4xx or 5xx answer is still an error; any
  // status from 300 up fails.
  if (response.status >= 300) {
    return base::fail(base::format("clash api %s %s: %s", method, path, statusText(response)));
  }
  return std::move(response.body);
}

// Example: {"proxies": {"GLOBAL": {...}}} gives a one-entry map. A missing or null "proxies" gives
// an empty map without error, while any other non-object fails. The std::map keeps entries sorted
// by name.
base::Result<std::map<std::string, base::Json>> Client::Proxies() const {
  auto body = doRequest("GET", "/proxies");
  if (!body) return base::fail(body.error());
  auto document = base::parseJson(*body);
  if (!document) return base::fail(base::errorf("decode proxies: %w", document.error()));
  if (!document->is_object()) return base::fail("decode proxies: answer is not a JSON object");

  std::map<std::string, base::Json> proxies;
  auto member = document->find("proxies");
  if (member == document->end() || member->is_null()) return proxies;
  if (!member->is_object()) return base::fail("decode proxies: \"proxies\" is not an object");
  for (auto& [name, value] : member->items()) proxies.emplace(name, value);
  return proxies;
}

base::Status Client::Select(std::string_view group, std::string_view name) const {
  base::Json body = {{"name", std::string(name)}};
  // The group is escaped as one path segment, so a name holding "/" or spaces stays a single
  // segment; this is why doRequest turns the library's URL encoding off.
  auto answer = doRequest("PUT", "/proxies/" + base::escapePathSegment(group), &body);
  if (!answer) return base::fail(answer.error());
  return {};
}

base::Result<GroupMembers> Client::GroupNow(std::string_view group) const {
  auto proxies = Proxies();
  if (!proxies) return base::fail(proxies.error());
  // The whole map is fetched to read one entry. A missing group is an error here, unlike in
  // membersOf, which tolerates bad input.
  auto entry = proxies->find(std::string(group));
  if (entry == proxies->end()) return base::fail(base::format("group %q not found", group));
  const base::Json& payload = entry->second;
  if (!payload.is_object()) return base::fail("bad group payload");

  return membersOf(payload);
}

// Lenient by design. Example: {"now": 3, "all": ["a", 1, "b"]} gives now "" and all ["a", "b"]; an
// entry that is not an object gives both empty.
GroupMembers membersOf(const base::Json& entry) {
  GroupMembers members;
  if (!entry.is_object()) return members;
  if (auto now = entry.find("now"); now != entry.end() && now->is_string()) members.now = now->get<std::string>();
  if (auto all = entry.find("all"); all != entry.end() && all->is_array()) {
    for (const auto& member : *all) {
      if (member.is_string()) members.all.push_back(member.get<std::string>());
    }
  }
  return members;
}

// Uses the fixed local controller address and the default five-second limit.
Client newClient(std::string secret) {
  return Client{std::string(engines::kControllerBaseUrl), std::move(secret), HttpClient{}};
}

}  // namespace tarnwick::clashapi
