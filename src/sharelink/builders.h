#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/url.h"

// The "tls" and "transport" objects of an outbound and the outbound-level "packet_encoding"
// and "flow", from the many spellings links and Clash definitions use. None of them fails:
// no TLS or no transport is expressed by returning nothing.
namespace tarnwick::sharelink {

// The values a "tls" object is made from, already extracted from their source.
struct TLSParams {
  std::string_view security{};  // "tls", "reality", "none", ... or empty
  std::string_view serverName{};
  std::string_view fingerprint{};  // "chrome" when empty
  std::string_view alpn{};         // protocols separated by "," or ";"
  bool insecure = false;
  std::string_view publicKey{};  // REALITY
  std::string_view shortId{};    // REALITY
  std::string_view spiderX{};    // accepted, not written
};

// Decides whether TLS is on and whether it is REALITY, and builds the "tls" object.
std::optional<base::Json> buildTLS(const TLSParams& params);

// Collects the TLS values from a link's query under every accepted spelling. The default
// security word ("" or "tls") applies when the link names none.
std::optional<base::Json> buildTLSFromQuery(const base::QueryMap& query, std::string_view defaultSecurity);

// The V2Ray-style "transport" for a network name ("ws", "grpc", "http", "httpupgrade",
// "quic", or "tcp" with an HTTP header); plain TCP and unknown networks give nothing.
std::optional<base::Json> buildV2RayTransport(std::string_view network, const base::QueryMap& query);

// Sets "packet_encoding" when the query names one other than "none".
void applyPacketEncoding(base::Json& outbound, const base::QueryMap& query);
// Sets "flow" when the query names one other than "none".
void applyFlow(base::Json& outbound, const base::QueryMap& query);

}  // namespace tarnwick::sharelink
