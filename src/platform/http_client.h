#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// Which proxy carries a request.
struct HttpProxy {
  enum class Mode {
    // HTTP_PROXY / HTTPS_PROXY / NO_PROXY (either case) decide; loopback hosts always go
    // direct. The same rules on every system (see proxyFromEnvironment).
    environment,
    // The system's own setting: Windows' automatic or configured proxy; on Linux the same
    // as `environment`.
    system,
    // Always direct.
    none,
    // Always through `url` ("http://host:port"; Linux also takes socks5:// and socks5h://).
    explicitUrl,
  };
  Mode mode = Mode::environment;
  std::string url{};

  static HttpProxy fromEnvironment() { return {}; }
  static HttpProxy fromSystem() { return {Mode::system, {}}; }
  static HttpProxy direct() { return {Mode::none, {}}; }
  static HttpProxy through(std::string proxyUrl) { return {Mode::explicitUrl, std::move(proxyUrl)}; }
};

// Receives the body in pieces as it arrives, instead of collecting it in
// `HttpResponse::body`. Returning false stops the transfer with an error.
using HttpBodySink = std::function<bool(std::string_view chunk)>;

// A transfer that moves fewer than `minimumBytesPerSecond` body bytes per second, on
// average over `window`, is abandoned with HttpErrc::stalled. The time spent connecting
// and waiting for the response head counts as moving nothing. Off while `window` is zero.
struct HttpStallLimit {
  std::size_t minimumBytesPerSecond = 0;
  std::chrono::seconds window{0};

  bool enabled() const { return window.count() > 0; }
};

struct HttpRequest {
  std::string method = "GET";
  // An absolute http:// or https:// address.
  std::string url;
  std::vector<HttpHeader> headers{};
  std::optional<std::string> body{};
  // Limit for the whole exchange: name lookup, connecting, redirects and the body.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  HttpProxy proxy{};
  // Body bytes kept; the rest is dropped and `HttpResponse::truncated` is set.
  std::size_t maxBodyBytes = std::size_t{8} << 20;
  // At most ten redirects are followed, and only to http and https addresses.
  bool followRedirects = true;
  // Optional: the body goes here instead of into the response (the cap still applies).
  HttpBodySink bodySink{};
  HttpStallLimit stallLimit{};
};

struct HttpResponse {
  // Of the final response, after redirects.
  int status = 0;
  // The reason phrase ("OK", "Not Found"); empty for HTTP/2, which has none.
  std::string reason{};
  std::vector<HttpHeader> headers{};
  std::string body{};
  // The server sent more than `maxBodyBytes`; `body` holds the first `maxBodyBytes` bytes.
  bool truncated = false;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Where a failed request stopped, carried as the error's code so that callers can tell a
// request that never reached a server from a body that broke off.
enum class HttpErrc {
  // The address or the request could not be used (nothing was sent).
  invalidRequest = 1,
  // Name lookup, connection, TLS, sending or waiting for the response head failed.
  transfer,
  // The response head arrived but reading the body failed.
  body,
  // The transfer moved too little for too long (HttpRequest::stallLimit).
  stalled,
};
const std::error_category& httpCategory();
std::error_code make_error_code(HttpErrc code);

// Sends one request and waits for the whole response. TLS certificates and host names are
// always checked. A response with any status code is a success; only a request that did
// not complete is an error. Error texts name the host but never the path or query of the
// address, which may carry secrets. Safe to call from several threads at once.
base::Result<HttpResponse> sendHttpRequest(const HttpRequest& request);

// Whether `url` can be sent: an absolute http:// or https:// address with a host. The
// error carries HttpErrc::invalidRequest.
base::Status checkHttpUrl(std::string_view url);

// The proxy that the environment variables give for `url`: HTTPS_PROXY for https
// addresses, HTTP_PROXY for http ones (upper case first, then lower case), a proxy written
// without a scheme read as "http://"; nothing when the variable is unset, when the host is
// loopback ("localhost", 127.0.0.0/8, ::1) or when NO_PROXY matches. NO_PROXY is a
// comma-separated list of "*", host names (also matching their sub-domains, with or
// without a leading "."), IP addresses, and any of those followed by ":port".
// `lookup` reads one variable; the default reads the process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> proxyFromEnvironment(std::string_view url, const EnvironmentLookup& lookup = {});

}  // namespace tarnwick::platform

template <>
struct std::is_error_code_enum<tarnwick::platform::HttpErrc> : std::true_type {};
