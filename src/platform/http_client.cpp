/*
 * Holds the platform-independent part of the HTTP client. It defines the error category behind
 * `HttpErrc`, checks addresses, and picks a proxy from environment variables, honouring loopback
 * hosts and NO_PROXY. It also provides the `http_internal` helpers: wire escaping, request
 * validation and the builders for each kind of error. Nothing here keeps state beyond the category
 * singleton.
 */
#include "platform/http_client.h"

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/environment.h"
#include "platform/http_internal.h"

namespace tarnwick::platform {
namespace {

class HttpCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "http"; }
  // Codes outside the enum, such as 0, fall through the switch to "http error".
  std::string message(int code) const override {
    switch (static_cast<HttpErrc>(code)) {
      case HttpErrc::invalidRequest: return "invalid request";
      case HttpErrc::transfer: return "request failed";
      case HttpErrc::body: return "reading the response body failed";
      case HttpErrc::stalled: return "transfer stalled";
    }
    return "http error";
  }
};

bool isLoopbackHost(std::string_view host) {
  std::string lower = base::toLowerAscii(host);
  if (lower == "localhost" || lower.ends_with(".localhost") || lower == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!lower.starts_with("127.")) return false;
  auto parts = base::split(lower, '.');
  if (parts.size() != 4) return false;
  for (auto part : parts) {
    auto number = base::parseInt64(part);
    if (!number || *number < 0 || *number > 255 || part.empty() || part[0] == '+' || part[0] == '-') return false;
  }
  return true;
}

// Any scheme other than https gets 80, which matches the two schemes `checkHttpUrl` accepts.
std::string_view defaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// One NO_PROXY entry against the request's host and port.
bool noProxyEntryMatches(std::string_view entry, std::string_view host, std::string_view port) {
  entry = base::trimSpace(entry);
  if (entry.empty()) return false;
  if (entry == "*") return true;
  std::string entryHost(entry);
  std::string entryPort;
  // "[::1]:80", "host:80"; a bare IPv6 address has several colons and no port.
  if (entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string_view::npos) return false;
    entryHost = std::string(entry.substr(1, close - 1));
    if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = std::string(entry.substr(close + 2));
  } else if (auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
    entryHost = std::string(entry.substr(0, colon));
    entryPort = std::string(entry.substr(colon + 1));
  }
  // Ports are compared as text, so an entry ending in ":080" never matches a request on port 80.
  if (!entryPort.empty() && entryPort != port) return false;
  entryHost = base::toLowerAscii(entryHost);
  std::string lowerHost = base::toLowerAscii(host);
  if (entryHost.starts_with(".")) entryHost.erase(0, 1);
  if (entryHost.starts_with("*.")) entryHost.erase(0, 2);
  if (entryHost.empty()) return false;
  if (lowerHost == entryHost) return true;
  // After the leading "." or "*." is stripped, "example.com" matches "example.com" and
  // "a.example.com". It does not match "badexample.com", because the character before the suffix
  // must be a dot.
  return lowerHost.size() > entryHost.size() && lowerHost.ends_with(entryHost) &&
         lowerHost[lowerHost.size() - entryHost.size() - 1] == '.';
}

std::optional<std::string> firstSet(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = lookup(name);
    // Blank or all-space values count as unset, so an empty HTTPS_PROXY falls through to
    // https_proxy.
    if (value && !base::trimSpace(*value).empty()) return std::string(base::trimSpace(*value));
  }
  return std::nullopt;
}

}  // namespace

const std::error_category& httpCategory() {
  // A single category object, so error codes built on separate calls compare equal.
  static const HttpCategory category;
  return category;
}

std::error_code make_error_code(HttpErrc code) { return {static_cast<int>(code), httpCategory()}; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (base::equalsIgnoreCaseAscii(entry.name, name)) return std::string_view(entry.value);
  }
  return std::nullopt;
}

base::Status checkHttpUrl(std::string_view url) {
  auto invalid = [](std::string text) {
    return base::fail(base::Error("invalid address: " + text, make_error_code(HttpErrc::invalidRequest)));
  };
  auto parsed = base::parseUrl(url);
  if (!parsed) return invalid(parsed.error().text());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return invalid(parsed->scheme.empty() ? "missing scheme" : base::format("unsupported scheme %q", parsed->scheme));
  }
  if (parsed->host.empty()) return invalid("missing host");
  if (parsed->hasExplicitPort()) {
    auto port = base::parseInt64(parsed->port);
    // Only an explicit port is checked: "0" and "70000" are rejected, and an address without a
    // port passes.
    if (!port || *port < 1 || *port > 65535) return invalid(base::format("port %q out of range", parsed->port));
  }
  return {};
}

std::optional<std::string> proxyFromEnvironment(std::string_view url, const EnvironmentLookup& lookup) {
  EnvironmentLookup read = lookup ? lookup : EnvironmentLookup(&environmentVariable);
  auto parsed = base::parseUrl(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  // Loopback hosts go direct before any variable is read, whatever NO_PROXY says.
  if (isLoopbackHost(parsed->host)) return std::nullopt;
  std::optional<std::string> proxy = parsed->scheme == "https" ? firstSet(read, {"HTTPS_PROXY", "https_proxy"})
                                                               : firstSet(read, {"HTTP_PROXY", "http_proxy"});
  if (!proxy) return std::nullopt;
  std::string port = parsed->hasExplicitPort() ? parsed->port : std::string(defaultPort(parsed->scheme));
  if (auto noProxy = firstSet(read, {"NO_PROXY", "no_proxy"})) {
    for (auto entry : base::split(*noProxy, ',')) {
      if (noProxyEntryMatches(entry, parsed->host, port)) return std::nullopt;
    }
  }
  if (proxy->find("://") == std::string::npos) proxy = "http://" + *proxy;
  return proxy;
}

namespace http_internal {

std::string wireUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '#') break;  // the fragment never goes on the wire
    // Space, control bytes, DEL and bytes above 0x7F are escaped, so a space becomes "%20" and
    // byte 0xC3 becomes "%C3". An existing "%" passes through unchanged, so sequences already
    // escaped stay as written.
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

base::Status validateRequest(const HttpRequest& request) {
  if (auto valid = checkHttpUrl(request.url); !valid) return valid;
  auto hasLineBreak = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
  // Methods with whitespace, line breaks or a colon are refused, so the method cannot split the
  // request line.
  if (request.method.empty() || request.method.find_first_of(" \t\r\n:") != std::string::npos) {
    return base::fail(invalidRequest("invalid request method"));
  }
  for (const auto& header : request.headers) {
    // A name may hold no colon or whitespace, and a value no CR or LF, so no header can add lines
    // to the request head.
    if (header.name.empty() || header.name.find_first_of(": \t\r\n") != std::string::npos ||
        hasLineBreak(header.value)) {
      return base::fail(invalidRequest(base::format("invalid header %q", header.name)));
    }
  }
  // Only an explicit proxy is checked; the other modes ignore `url`.
  if (request.proxy.mode == HttpProxy::Mode::explicitUrl &&
      (request.proxy.url.empty() || hasLineBreak(request.proxy.url))) {
    return base::fail(invalidRequest("invalid proxy address"));
  }
  return {};
}

base::Error invalidRequest(std::string text) {
  return base::Error(std::move(text), make_error_code(HttpErrc::invalidRequest));
}

base::Error transferError(std::string text) {
  return base::Error(std::move(text), make_error_code(HttpErrc::transfer));
}

base::Error bodyError(std::string text) { return base::Error("read body: " + text, make_error_code(HttpErrc::body)); }

base::Error stalledError(const HttpStallLimit& limit) {
  return base::Error(base::format("transfer stalled: less than %d bytes per second for %d s",
                                  limit.minimumBytesPerSecond, limit.window.count()),
                     make_error_code(HttpErrc::stalled));
}

}  // namespace http_internal
}  // namespace tarnwick::platform
