/*
 * Turns a network name plus query parameters into an engine transport object, or into nothing when
 * no transport is needed. buildV2RayTransport maps aliases to one network name and reads the path,
 * host and header type once. It then builds a ws, http, grpc, quic or httpupgrade object. Plain
 * TCP yields a transport only when its header type is http, and unknown networks yield none. A
 * WebSocket path may carry an "ed" early-data size; it is moved out of the path into transport
 * fields.
 */
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"

namespace tarnwick::sharelink {
namespace {

// Written only together with a positive max_early_data.
constexpr std::string_view kEarlyDataHeader = "Sec-WebSocket-Protocol";

// The network's canonical name; "" for plain TCP.
std::string canonicalNetwork(std::string_view name) {
  std::string network = base::toLowerAscii(base::trimSpace(name));
  // Matching is trimmed and case-insensitive: " H2" gives "http", "splithttp" gives "httpupgrade",
  // and an empty name gives "tcp".
  if (network.empty() || network == "tcphttp" || network == "tcp-http") return "tcp";
  if (network == "h2" || network == "http2") return "http";
  if (network == "gun") return "grpc";
  if (network == "xhttp" || network == "splithttp") return "httpupgrade";
  if (network == "websocket") return "ws";
  return network;
}

// The "ed" parameter of a WebSocket path's own query ("/ray?ed=2048"); 0 when it is missing,
// not an integer, or the query does not decode.
std::int64_t earlyDataSize(std::string_view pathQuery) {
  // The first "ed" decides: "ed=abc&ed=2048" gives 0, because the bad value still counts as the
  // first. Any pair that fails to unescape makes the whole result 0.
  std::optional<std::int64_t> size;
  for (std::string_view pair : base::split(pathQuery, '&')) {
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    auto key = base::unescapeQueryComponent(pair.substr(0, equals));
    auto value =
        base::unescapeQueryComponent(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!key || !value) return 0;
    if (*key == "ed" && !size) size = base::parseInt64(*value).value_or(0);
  }
  return size.value_or(0);
}

base::Json webSocket(std::string_view path, std::string_view host) {
  base::Json transport = objectWith("type", "ws");
  std::int64_t earlyData = 0;
  // "/ray?ed=2048" becomes path "/ray" with max_early_data 2048. The path's query is always cut
  // off, whether or not it holds "ed".
  if (auto question = path.find('?'); question != std::string_view::npos) {
    earlyData = earlyDataSize(path.substr(question + 1));
    path = path.substr(0, question);
  }
  if (!path.empty()) transport["path"] = path;
  if (!host.empty()) transport["headers"] = objectWith("Host", host);
  // A size of 0 or below leaves early data off.
  if (earlyData > 0) {
    transport["max_early_data"] = earlyData;
    transport["early_data_header_name"] = kEarlyDataHeader;
  }
  return transport;
}

// Hosts are a comma list: " a, ,b" gives ["a","b"], and the key is left out when no host remains.
base::Json http(std::string_view path, std::string_view hosts, std::string_view method) {
  base::Json transport = objectWith("type", "http");
  if (!path.empty()) transport["path"] = path;
  base::Json hostList = base::Json::array();
  base::forEachPiece(hosts, ',', [&hostList](std::string_view host) {
    host = base::trimSpace(host);
    if (!host.empty()) hostList.push_back(host);
  });
  if (!hostList.empty()) transport["host"] = std::move(hostList);
  if (!method.empty()) transport["method"] = method;
  return transport;
}

}  // namespace

std::optional<base::Json> buildV2RayTransport(std::string_view network, const base::QueryMap& query) {
  std::string name = canonicalNetwork(network);
  // The header type is lowercased, so "HTTP" matches the check below.
  std::string headerType = base::toLowerAscii(queryFirst(query, {"headerType", "header_type"}));
  // The path falls back to "spx" and the host to "authority"; every network below reads the same
  // two values.
  std::string_view path = queryFirst(query, {"path", "spx"});
  std::string_view host = queryFirst(query, {"host", "authority"});

  if (name == "ws") return webSocket(path, host);
  if (name == "tcp" || name == "raw" || name == "none") {
    // Plain TCP with no http header needs no transport object. With one, the single host goes into
    // an array.
    if (headerType != "http") return std::nullopt;
    base::Json transport = objectWith("type", "http");
    if (!path.empty()) transport["path"] = path;
    if (!host.empty()) transport["host"].push_back(host);
    return transport;
  }
  if (name == "quic") return objectWith("type", "quic");
  if (name == "grpc") {
    base::Json transport = objectWith("type", "grpc");
    std::string_view serviceName = queryFirst(query, {"serviceName", "service_name", "servicename"});
    // gRPC with no service name takes the path minus one leading slash: "/svc" gives "svc".
    if (serviceName.empty() && !path.empty()) serviceName = path.starts_with('/') ? path.substr(1) : path;
    if (!serviceName.empty()) transport["service_name"] = serviceName;
    return transport;
  }
  if (name == "http") return http(path, host, queryFirst(query, {"method"}));
  if (name == "httpupgrade") {
    base::Json transport = objectWith("type", "httpupgrade");
    if (!path.empty()) transport["path"] = path;
    if (!host.empty()) transport["host"] = host;
    return transport;
  }
  // Any other network, such as "kcp", leaves the outbound without a transport.
  return std::nullopt;
}

}  // namespace tarnwick::sharelink
