/*
 * Builds an outbound's TLS object and the query-driven extras that go with it. buildTLSFromQuery
 * reads each setting under several alias names and infers a security mode when none is given. It
 * then hands a TLSParams to buildTLS. buildTLS decides whether TLS is on at all, then writes the
 * server name, insecure flag, ALPN, a uTLS fingerprint and, for Reality, the key block.
 * applyPacketEncoding and applyFlow copy their query values onto the outbound unless they are
 * empty or "none".
 */
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"

namespace tarnwick::sharelink {
namespace {

// Compared against the trimmed, lowercased security value.
bool isOffWord(std::string_view word) { return word == "0" || word == "none" || word == "false"; }

bool isTLSWord(std::string_view word) { return word == "tls" || word == "xtls" || word == "1" || word == "true"; }

}  // namespace

std::optional<base::Json> buildTLS(const TLSParams& params) {
  std::string security = base::toLowerAscii(base::trimSpace(params.security));
  bool hasKey = !params.publicKey.empty();
  // Off words lose to a Reality key: "security=none&pbk=K" still gives Reality TLS.
  if (isOffWord(security) && !hasKey) return std::nullopt;
  // With no security word, no server name, no insecure flag and no key, there is nothing to
  // enable.
  if (security.empty() && !params.insecure && params.serverName.empty() && !hasKey) return std::nullopt;

  bool realityMode = hasKey || security == "reality";
  // An unrecognised word such as "foo" enables TLS only if a server name, insecure flag or ALPN is
  // also given. With "sni=a" and no security word, TLS is on.
  if (!realityMode && !isTLSWord(security) && params.serverName.empty() && !params.insecure && params.alpn.empty()) {
    return std::nullopt;
  }

  base::Json tls = objectWith("enabled", true);
  if (!params.serverName.empty()) tls["server_name"] = params.serverName;
  if (params.insecure) tls["insecure"] = true;
  if (auto alpn = parseALPN(params.alpn)) tls["alpn"] = std::move(*alpn);
  // uTLS is always enabled once TLS is, with "chrome" as the default fingerprint.
  base::Json& utls = tls["utls"] = objectWith("enabled", true);
  utls["fingerprint"] = params.fingerprint.empty() ? "chrome" : params.fingerprint;
  // Reality mode is set by a key or by the word "reality". In the second case public_key is
  // written as given, even when empty.
  if (realityMode) {
    base::Json& reality = tls["reality"] = objectWith("enabled", true);
    reality["public_key"] = params.publicKey;
    if (!params.shortId.empty()) reality["short_id"] = params.shortId;
  }
  return tls;
}

std::optional<base::Json> buildTLSFromQuery(const base::QueryMap& query, std::string_view defaultSecurity) {
  std::string_view security = queryFirst(query, {"security", "tls"});
  // A query value beats the default; trojan passes "tls" as its default and VLESS and URL-form
  // VMess pass "".
  if (security.empty()) security = defaultSecurity;
  TLSParams params{
      .security = security,
      .serverName = queryFirst(query, {"sni", "peer", "servername", "host"}),
      .fingerprint = queryFirst(query, {"fp", "fingerprint"}),
      .alpn = queryFirst(query, {"alpn"}),
      .insecure = queryBool(query, {"insecure", "allowInsecure", "allow_insecure", "skip-cert-verify"}),
      .publicKey = queryFirst(query, {"pbk", "publicKey", "public-key", "public_key"}),
      .shortId = queryFirst(query, {"sid", "shortId", "short_id", "short-id"}),
      .spiderX = queryFirst(query, {"spx", "spiderX"}),
  };
  // Inference order: "sni" or "peer" means tls, then a key means reality, then a tls flag word.
  // "sni=x&pbk=K" infers "tls", yet buildTLS still emits Reality because the key is set.
  if (params.security.empty() && (!query.first("sni").empty() || !query.first("peer").empty())) {
    params.security = "tls";
  }
  if (params.security.empty() && !params.publicKey.empty()) params.security = "reality";
  if (params.security.empty()) {
    std::string tlsWord = base::toLowerAscii(query.first("tls"));
    if (tlsWord == "1" || tlsWord == "true" || tlsWord == "tls") params.security = "tls";
  }
  return buildTLS(params);
}

void applyPacketEncoding(base::Json& outbound, const base::QueryMap& query) {
  // The value is lowercased; when it is absent or "none" the outbound keeps any value it already
  // has, such as the VLESS default "xudp".
  std::string encoding = base::toLowerAscii(queryFirst(query, {"packetEncoding", "packet_encoding", "packetencoding"}));
  if (encoding.empty() || encoding == "none") return;
  outbound["packet_encoding"] = std::move(encoding);
}

void applyFlow(base::Json& outbound, const base::QueryMap& query) {
  std::string_view flow = queryFirst(query, {"flow"});
  // "none" is matched in any case; any other value is copied as written.
  if (flow.empty() || base::equalsIgnoreCaseAscii(flow, "none")) return;
  outbound["flow"] = flow;
}

}  // namespace tarnwick::sharelink
